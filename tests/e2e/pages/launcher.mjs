// Runs the real launcher (its automation twin) on a private Xvfb display, driven through
// WebKitWebDriver, in a working folder of its own that holds its settings file.
import {execFile, spawn} from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

import {Session} from './webdriver.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const {port} = server.address();
      server.close(() => resolve(port));
    });
  });
}

function waitForPort(port, timeout) {
  const deadline = performance.now() + timeout;
  return new Promise((resolve, reject) => {
    const attempt = () => {
      const socket = net.connect(port, '127.0.0.1');
      socket.once('connect', () => {
        socket.destroy();
        resolve();
      });
      socket.once('error', () => {
        socket.destroy();
        if (performance.now() > deadline)
          reject(new Error(`nothing listens on port ${port}`));
        else
          setTimeout(attempt, 50);
      });
    };
    attempt();
  });
}

export function run(command, args, env) {
  return new Promise((resolve) => {
    execFile(
        command, args, {env, timeout: 20000},
        (error, stdout, stderr) =>
            resolve({ok: !error, stdout: String(stdout), stderr: String(stderr)}));
  });
}

// An X server of our own; -displayfd tells which display number it took.
async function startXvfb(logFile) {
  const xvfb = spawn(
      'Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp', '-noreset'],
      {stdio: ['ignore', logFile, logFile, 'pipe']});
  const display = await new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error('Xvfb did not start')), 15000);
    xvfb.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) {
        clearTimeout(timer);
        resolve(`:${text.trim()}`);
      }
    });
    xvfb.once('exit', (code) => reject(new Error(`Xvfb exited with ${code}`)));
  });
  return {xvfb, display};
}

export class LauncherHarness {
  // `name` tells this harness's temporary folder and kept log from another's. The launcher
  // starts in `workingFolder` (by default the temporary folder), where it finds its settings
  // file; with `outputFile` set, the launcher's standard output, which the game inherits,
  // goes there instead of into the process log.
  constructor({binary, artifacts, caFile, name = 'pages'}) {
    this.binary = binary;
    this.artifacts = artifacts;
    this.caFile = caFile;
    this.name = name;
    this.folder = fs.mkdtempSync(path.join(os.tmpdir(), `wrenfall-${name}-`));
    this.workingFolder = this.folder;
    this.outputFile = null;
    this.gameFolder = path.join(this.folder, 'Kelvora');
    fs.mkdirSync(this.gameFolder, {recursive: true});
    this.session = null;
  }

  async start() {
    this.log = fs.openSync(path.join(this.folder, 'processes.log'), 'a');
    const {xvfb, display} = await startXvfb(this.log);
    this.xvfb = xvfb;
    this.env = {
      ...process.env,
      DISPLAY: display,
      // Software GL under Xvfb renders composited frames at a few per second, which stalls
      // every animation frame the pages wait for; the plain renderer keeps up.
      WEBKIT_DISABLE_COMPOSITING_MODE: '1',
      SSL_CERT_FILE: this.caFile,
      NO_PROXY: '127.0.0.1,localhost',
      no_proxy: '127.0.0.1,localhost',
      GTK_A11Y: 'none',
      NO_AT_BRIDGE: '1',
    };
    for (const name
             of ['http_proxy', 'https_proxy', 'HTTP_PROXY', 'HTTPS_PROXY', 'ALL_PROXY',
                 'all_proxy']) {
      delete this.env[name];
    }
    this.driverPort = await freePort();
    this.output = this.outputFile ? fs.openSync(this.outputFile, 'a') : this.log;
    this.driver = spawn('WebKitWebDriver', [`--port=${this.driverPort}`], {
      cwd: this.workingFolder,
      env: this.env,
      stdio: ['ignore', this.output, this.log],
    });
    await waitForPort(this.driverPort, 15000);
  }

  writeSettings(lines) {
    fs.writeFileSync(path.join(this.folder, 'kelvora_config.ini'), lines.join('\n') + '\n');
  }

  readSettings() { return fs.readFileSync(path.join(this.folder, 'kelvora_config.ini'), 'utf8'); }

  // A fresh launcher process: the automation view keeps no data, so local storage starts
  // empty with every session.
  async open() {
    await this.close();
    const capabilities = {
      'webkitgtk:browserOptions': {binary: this.binary, args: ['--automation']}
    };
    try {
      this.session = await Session.create(this.driverPort, capabilities);
    } catch (error) {
      // The previous launcher may still be on its way out; one more try.
      await sleep(1000);
      this.session = await Session.create(this.driverPort, capabilities);
    }
    await this.waitForIdle();
    return this.session;
  }

  async close() {
    if (!this.session) return;
    const session = this.session;
    this.session = null;
    await session.delete();
  }

  // Until the router has shown a page and no navigation runs.
  async waitForIdle(timeout = 30000) {
    await this.session.waitFor(
        'return !!(window.App && App.Router && App.Router.currentRoute && !App.Router.isTransitioning' +
            ' && document.querySelector(\'#app .page\'));',
        {timeout, what: 'the router to settle'});
  }

  async waitForRoute(route, timeout = 30000) {
    await this.session.waitFor(
        'return App.Router.currentRoute === arguments[0] && !App.Router.isTransitioning;',
        {timeout, what: `route ${route}`}, route);
  }

  // Sets stored keys and starts the pages again, as a new start of the launcher would.
  async restartPages(storage = {}, hash = '') {
    await this.session.execute(
        'localStorage.clear(); for (const [k, v] of Object.entries(arguments[0])) localStorage.setItem(k, v);',
        storage);
    // A new query makes it a full load even when only the fragment would differ.
    this.starts = (this.starts || 0) + 1;
    await this.session.navigate(`app://localhost/index.html?start=${this.starts}${hash}`);
    await this.waitForIdle();
  }

  text(css) {
    return this.session.execute(
        'const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : null;',
        css);
  }

  async saveScreenshot(name) {
    fs.mkdirSync(this.artifacts, {recursive: true});
    const file = path.join(this.artifacts, name);
    fs.writeFileSync(file, await this.session.screenshot());
    return file;
  }

  // Native dialogs belong to GTK, not to the page: they are found by title and answered
  // with key presses, as a player would.
  async findWindow(title, timeout = 20000) {
    const deadline = performance.now() + timeout;
    for (;;) {
      const found = await run('xdotool', ['search', '--name', `^${title}$`], this.env);
      const ids = found.stdout.split('\n').filter(Boolean);
      if (ids.length > 0) return ids[ids.length - 1];
      if (performance.now() > deadline) return null;
      await sleep(100);
    }
  }

  async windowGone(id, timeout = 15000) {
    const deadline = performance.now() + timeout;
    for (;;) {
      const result = await run('xdotool', ['getwindowname', id], this.env);
      if (!result.ok) return true;
      if (performance.now() > deadline) return false;
      await sleep(100);
    }
  }

  async pressKey(windowId, key) {
    await run('xdotool', ['windowfocus', '--sync', windowId], this.env);
    await sleep(150);
    return run('xdotool', ['key', '--clearmodifiers', key], this.env);
  }

  // Answers the native folder picker by typing the folder's path into its location field.
  async chooseFolder(folder) {
    const picker = await this.findWindow('Select Kelvora Game Folder');
    if (!picker) throw new Error('the folder picker did not open');
    await this.pressKey(picker, 'ctrl+l');
    await sleep(300);
    await run('xdotool', ['type', '--delay', '20', `${folder}/`], this.env);
    await sleep(300);
    await run('xdotool', ['key', 'Return'], this.env);
    if (!(await this.windowGone(picker))) throw new Error('the folder picker stayed open');
  }

  async cancelFolderPicker() {
    const picker = await this.findWindow('Select Kelvora Game Folder');
    if (!picker) throw new Error('the folder picker did not open');
    await this.pressKey(picker, 'Escape');
    if (!(await this.windowGone(picker))) throw new Error('the folder picker stayed open');
  }

  // Answers the native message box titled `title` with a key, after checking it opened.
  async answerMessageBox(title, key) {
    const box = await this.findWindow(title);
    if (!box) throw new Error(`no message box titled ${title}`);
    await this.pressKey(box, key);
    if (!(await this.windowGone(box))) throw new Error(`the message box ${title} stayed open`);
  }

  // A game folder of its own for one test, named in the settings file.
  gameFolderFor(name, language = 'EUR') {
    const folder = path.join(this.folder, name);
    fs.mkdirSync(folder, {recursive: true});
    this.writeSettings(['[game]', `path=${folder}`, `lang=${language}`]);
    return folder;
  }

  async stop() {
    await this.close();
    for (const child of [this.driver, this.xvfb]) {
      if (child && child.exitCode === null) {
        child.kill('SIGTERM');
        await new Promise((resolve) => {
          const timer = setTimeout(resolve, 3000);
          child.once('exit', () => {
            clearTimeout(timer);
            resolve();
          });
        });
      }
    }
    if (this.output !== undefined && this.output !== this.log) fs.closeSync(this.output);
    if (this.log !== undefined) fs.closeSync(this.log);
    // The launcher's and the driver's own output, kept for a failed run.
    fs.mkdirSync(this.artifacts, {recursive: true});
    fs.copyFileSync(
        path.join(this.folder, 'processes.log'),
        path.join(this.artifacts, `${this.name}-processes.log`));
    fs.rmSync(this.folder, {recursive: true, force: true});
  }
}
