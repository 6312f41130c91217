// The real local development service (tools/dev-service), started for one test run with a
// data folder of its own, and the trust bundle that lets the launcher reach its file server.
import {spawn} from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const SYSTEM_AUTHORITIES = '/etc/ssl/certs/ca-certificates.crt';

export class DevService {
  constructor({binary, folder, gameFolder, httpPort, httpsPort}) {
    this.binary = binary;
    this.folder = folder;
    this.gameFolder = gameFolder;
    this.httpPort = httpPort;
    this.httpsPort = httpsPort;
    this.logFile = path.join(folder, 'dev-service.log');
    this.process = null;
  }

  log() { return fs.existsSync(this.logFile) ? fs.readFileSync(this.logFile, 'utf8') : ''; }

  // Starts the service and waits for its "Ready" line; fails with its output otherwise.
  async start(timeout = 30000) {
    const output = fs.openSync(this.logFile, 'a');
    this.process = spawn(
        this.binary,
        [
          '--http-port', String(this.httpPort), '--https-port', String(this.httpsPort), '--data',
          path.join(this.folder, 'service-data'), '--game', this.gameFolder
        ],
        {stdio: ['ignore', output, output]});
    fs.closeSync(output);
    const deadline = performance.now() + timeout;
    while (!/^Ready;/m.test(this.log())) {
      if (this.process.exitCode !== null || performance.now() > deadline) {
        throw new Error(`the development service did not start:\n${this.log()}`);
      }
      await sleep(50);
    }
    const authority = /^CA certificate: (.+)$/m.exec(this.log());
    if (!authority) throw new Error(`the service named no CA certificate:\n${this.log()}`);
    this.authority = authority[1];
  }

  // The system's authorities and the service's own, as the launcher's SSL_CERT_FILE.
  writeTrustBundle() {
    const bundle = path.join(this.folder, 'trust-bundle.pem');
    const system = fs.existsSync(SYSTEM_AUTHORITIES) ? fs.readFileSync(SYSTEM_AUTHORITIES) : '';
    fs.writeFileSync(bundle, Buffer.concat([Buffer.from(system), fs.readFileSync(this.authority)]));
    return bundle;
  }

  // A document of the account backend, as JSON.
  getJson(pathname) {
    return new Promise((resolve, reject) => {
      http.get({host: '127.0.0.1', port: this.httpPort, path: pathname}, (response) => {
            const chunks = [];
            response.on('data', (chunk) => chunks.push(chunk));
            response.on('end', () => {
              const text = Buffer.concat(chunks).toString('utf8');
              if (response.statusCode !== 200) {
                reject(new Error(`GET ${pathname}: ${response.statusCode} ${text}`));
                return;
              }
              try {
                resolve(JSON.parse(text));
              } catch (error) {
                reject(error);
              }
            });
          }).on('error', reject);
    });
  }

  async stop() {
    const child = this.process;
    if (!child || child.exitCode !== null) return;
    child.kill('SIGTERM');
    await new Promise((resolve) => {
      const timer = setTimeout(() => {
        child.kill('SIGKILL');
        resolve();
      }, 5000);
      child.once('exit', () => {
        clearTimeout(timer);
        resolve();
      });
    });
  }
}
