// The service's endpoints as the pages' tests need them, on loopback: the account backend
// (sign-in form and account info, HTTP) and the file server (HTTPS, for the connection
// check). Each sign-in answer is picked by the user name, so one service serves every case.
import {execFileSync} from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import path from 'node:path';

export const ACCOUNTS = {
  // name: [status, body] or a function(form) -> [status, body]
  aldric: () => [200, successAnswer({UserName: 'Aldric', UserNo: 12345, Privilege: 1})],
  warden: () => [200, successAnswer({UserName: 'Warden', UserNo: 777, Privilege: 3})],
  refused: () => [200, JSON.stringify({Return: false})],
  suspended: () => [200, JSON.stringify({Return: false, Msg: 'Account suspended'})],
  casing: () => [200, JSON.stringify({Return: 1, Msg: 'Success', AuthKey: 'k'})],
  plain: () => [500, 'Internal error: the account database is down'],
  nothing: () => [200, 'null'],
  lacking: () =>
      [200, JSON.stringify({Return: true, Msg: 'success', AuthKey: 'k', UserName: 'Lacking'})],
};

export function successAnswer(fields) {
  return JSON.stringify({
    Return: 1,
    Msg: 'success',
    AuthKey: 'session-key-0123456789',
    UserName: 'Player',
    UserNo: 1,
    CharacterCount: '2800|2800,2,2801,0',
    Permission: 0,
    Privilege: 0,
    ...fields,
  });
}

function readBody(request) {
  return new Promise((resolve) => {
    const chunks = [];
    request.on('data', (chunk) => chunks.push(chunk));
    request.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
  });
}

// A self-signed certificate for 127.0.0.1; the launcher trusts it through SSL_CERT_FILE.
function makeCertificate(folder) {
  const key = path.join(folder, 'file-server.key');
  const certificate = path.join(folder, 'file-server.pem');
  execFileSync(
      'openssl',
      [
        'req',
        '-x509',
        '-newkey',
        'rsa:2048',
        '-nodes',
        '-days',
        '2',
        '-keyout',
        key,
        '-out',
        certificate,
        '-subj',
        '/CN=127.0.0.1',
        '-addext',
        'subjectAltName=IP:127.0.0.1,DNS:localhost',
        '-addext',
        'basicConstraints=critical,CA:TRUE',
      ],
      {stdio: 'ignore'});
  return {key, certificate};
}

function listen(server, port) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve(server.address().port));
  });
}

export class TestService {
  constructor() {
    this.logins = [];
    this.held = [];
    this.holdLogins = false;
    this.dropLogins = false;
    this.dropFileServer = false;
    this.fileServerStatus = 200;
  }

  // The compiled-in test configuration names fixed ports; each test run has its own network
  // namespace, so they are free.
  async start({httpPort, httpsPort, folder}) {
    this.certificate = makeCertificate(folder);
    this.backend = http.createServer((request, response) => this.handleBackend(request, response));
    this.fileServer = https.createServer(
        {
          key: fs.readFileSync(this.certificate.key),
          cert: fs.readFileSync(this.certificate.certificate)
        },
        (request, response) => {
          if (this.dropFileServer) {
            request.socket.destroy();
            return;
          }
          response.writeHead(this.fileServerStatus, {'Content-Type': 'text/plain'});
          response.end('file server');
        });
    await listen(this.backend, httpPort);
    await listen(this.fileServer, httpsPort);
  }

  async handleBackend(request, response) {
    const url = new URL(request.url, 'http://127.0.0.1');
    const body = await readBody(request);
    if (url.pathname === '/launcher/LoginAction') {
      const form = new URLSearchParams(body);
      this.logins.push({login: form.get('login'), password: form.get('password')});
      if (this.dropLogins) {
        request.socket.destroy();
        return;
      }
      const answer = () => {
        const account = ACCOUNTS[form.get('login')];
        const [status, text] = account ?
            account(form) :
            [200, JSON.stringify({Return: false, Msg: 'Unknown account'})];
        response.writeHead(
            status, {'Content-Type': status === 200 ? 'application/json' : 'text/plain'});
        response.end(text);
      };
      if (this.holdLogins)
        this.held.push(answer);
      else
        answer();
      return;
    }
    if (url.pathname === '/launcher/GetAccountInfoAction') {
      response.writeHead(200, {'Content-Type': 'application/json'});
      response.end(JSON.stringify({accountDBID: url.searchParams.get('accountDBID')}));
      return;
    }
    response.writeHead(404, {'Content-Type': 'text/plain'});
    response.end('not found');
  }

  releaseHeldLogins() {
    const held = this.held;
    this.held = [];
    this.holdLogins = false;
    for (const answer of held) answer();
  }

  reset() {
    this.releaseHeldLogins();
    this.logins = [];
    this.dropLogins = false;
    this.dropFileServer = false;
    this.fileServerStatus = 200;
  }

  async stop() {
    this.releaseHeldLogins();
    for (const server of [this.backend, this.fileServer]) {
      if (!server) continue;
      server.closeAllConnections?.();
      await new Promise((resolve) => server.close(() => resolve()));
    }
  }
}
