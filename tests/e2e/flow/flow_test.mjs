// The whole flow in the real launcher window, against the real development service and the
// demo installation of scripts/make-demo: sign in, play (the demo game client reports what
// the launcher handed it), and the hash-file tool of a privileged account.
//
// Environment: WRENFALL_LAUNCHER (the automation build of the launcher), WRENFALL_DEV_SERVICE,
// WRENFALL_GAME_CLIENT, WRENFALL_SOURCE_DIR (for scripts/make-demo), WRENFALL_CONFIG_JSON
// (the service configuration compiled into the launcher), WRENFALL_ARTIFACTS (screenshots).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {after, before, describe, test} from 'node:test';

import {LauncherHarness} from '../pages/launcher.mjs';

import {listFiles, makeDemo, sha256sumDigests} from './demo_installation.mjs';
import {DevService} from './dev_service.mjs';

const launcherBinary = process.env.WRENFALL_LAUNCHER;
const serviceBinary = process.env.WRENFALL_DEV_SERVICE;
const gameClient = process.env.WRENFALL_GAME_CLIENT;
const sourceDir = process.env.WRENFALL_SOURCE_DIR;
const configFile = process.env.WRENFALL_CONFIG_JSON;
const artifacts = process.env.WRENFALL_ARTIFACTS || path.resolve('artifacts');

// How long the demo game stays after its requests: long enough to see it running.
const GAME_STAYS_MS = 8000;
// The installation's files that belong to one machine, which a hash file leaves out.
const LOCAL_ONLY = ['KVGame/Config/KVEngine.ini', 'KVGame/Logs/Launch.log', 'version.ini'];

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function serviceConfiguration() {
  const config = JSON.parse(fs.readFileSync(configFile, 'utf8'));
  const backend = new URL(config.LOGIN_ACTION_URL);
  const files = new URL(config.FILE_SERVER_URL);
  const local = (url) => url.hostname === '127.0.0.1' || url.hostname === 'localhost';
  if (!local(backend) || !local(files)) return null;
  return {
    httpPort: Number(backend.port || 80),
    httpsPort: Number(files.port || 443),
    fileServerUrl: config.FILE_SERVER_URL.replace(/\/$/, ''),
  };
}

const configuration = launcherBinary && serviceBinary && gameClient && sourceDir && configFile ?
    serviceConfiguration() :
    null;

let harness;
let service;
let demo;
let session;

async function typeInto(css, text) {
  await session.clear(css);
  await session.type(css, text);
}

async function signIn(login, password) {
  await harness.waitForRoute('login');
  await typeInto('#login', login);
  await typeInto('#password', password);
  await session.click('#login-button');
  await harness.waitForRoute('home', 60000);
}

const displayOf = (css) => session.execute(
    'const e = document.querySelector(arguments[0]); return e && getComputedStyle(e).display;',
    css);

// Fonts and pictures in place, so that a screenshot shows the page as a player sees it.
const waitForPaint = () => session.waitFor(
    'return document.fonts.status === \'loaded\' && [...document.images].every(i => i.complete);',
    {timeout: 30000, what: 'fonts and pictures'});

// Until the elements' transitions (a caption rising, a bar filling) have come to rest.
const waitForTransitions = (css) => session.waitFor(
    'const all = [...document.querySelectorAll(arguments[0])];' +
        'return all.length > 0 && all.every(e => e.getAnimations().every(a => a.playState !== \'running\'));',
    {timeout: 20000, what: `the transitions of ${css}`}, css);

const launcherOutput = () =>
    fs.existsSync(harness.outputFile) ? fs.readFileSync(harness.outputFile, 'utf8') : '';

async function waitForOutput(pattern, what, timeout = 60000) {
  const deadline = performance.now() + timeout;
  while (!pattern.test(launcherOutput())) {
    if (performance.now() > deadline) {
      throw new Error(`timed out waiting for ${what}; the launcher wrote:\n${launcherOutput()}`);
    }
    await sleep(100);
  }
}

async function waitForServiceLog(pattern, what, timeout = 30000) {
  const deadline = performance.now() + timeout;
  while (!pattern.test(service.log())) {
    if (performance.now() > deadline) {
      throw new Error(`timed out waiting for ${what}; the service wrote:\n${service.log()}`);
    }
    await sleep(100);
  }
}

// A test whose failure leaves a picture of the window as it then was.
function flowTest(name, body) {
  test(name, async () => {
    try {
      await body();
    } catch (error) {
      if (session) {
        const file = `flow-failure-${name.split(' ').slice(0, 3).join('-')}.png`;
        await harness.saveScreenshot(file).catch(() => {});
      }
      throw error;
    }
  });
}

describe(
    'the whole flow against the development service', {
      skip: configuration ? false :
                            'needs the launcher, service, game client and a loopback configuration'
    },
    () => {
      before(async () => {
        harness =
            new LauncherHarness({binary: launcherBinary, artifacts, caFile: '', name: 'flow'});
        demo = makeDemo({sourceDir, gameClient, folder: harness.folder});
        service = new DevService({
          binary: serviceBinary,
          folder: harness.folder,
          gameFolder: demo.game,
          httpPort: configuration.httpPort,
          httpsPort: configuration.httpsPort,
        });
        await service.start();
        harness.caFile = service.writeTrustBundle();
        // Started where make-demo wrote the settings file, as scripts/run starts it.
        harness.workingFolder = demo.demo;
        harness.outputFile = path.join(harness.folder, 'launcher-output.log');
        // A desktop of its own: no other launcher's window answers this run's game client.
        const desktop = path.join(harness.folder, 'runtime');
        fs.mkdirSync(desktop, {mode: 0o700});
        process.env.XDG_RUNTIME_DIR = desktop;
        process.env.KELVORA_CLIENT_DELAY_MS = String(GAME_STAYS_MS);
        await harness.start();
      });

      after(async () => {
        if (harness && harness.outputFile && fs.existsSync(harness.outputFile)) {
          fs.mkdirSync(artifacts, {recursive: true});
          fs.copyFileSync(harness.outputFile, path.join(artifacts, 'flow-launcher-output.log'));
        }
        if (service) {
          await service.stop();
          fs.mkdirSync(artifacts, {recursive: true});
          fs.writeFileSync(path.join(artifacts, 'flow-dev-service.log'), service.log());
        }
        // A harness that never started has no process log to keep.
        if (harness && harness.log !== undefined)
          await harness.stop();
        else if (harness)
          fs.rmSync(harness.folder, {recursive: true, force: true});
      });

      flowTest(
          'the demo account signs in, plays, and the game gets its account, ticket and servers',
          async () => {
            session = await harness.open();
            await harness.waitForRoute('login');
            await waitForPaint();
            await harness.saveScreenshot('flow-sign-in.png');
            await signIn('demo', 'demo-pass-1');

            assert.equal(await harness.text('#userName'), 'Demo Player');
            assert.equal(
                await session.execute('return document.getElementById(\'gameFolder\').value;'),
                demo.game);
            assert.equal(await displayOf('#generate-hash-file'), 'none');
            await session.waitFor(
                'return document.getElementById(\'game-status\').textContent === \'Game is not running\'' +
                    ' && !document.getElementById(\'launch-game-btn\').disabled;',
                {what: 'the play button'});
            const authKey = await session.execute('return localStorage.getItem(\'authKey\');');
            assert.match(authKey, /^[0-9a-f]{64}$/);

            // The first folder choice checks the file server over HTTPS, whose certificate only
            // the service's own authority vouches for.
            await session.click('#avatar-button');
            await session.waitFor(
                'return getComputedStyle(document.getElementById(\'user-dropdown\')).opacity === \'1\';',
                {what: 'the user menu'});
            await session.click('#openModal');
            await session.waitFor(
                'return getComputedStyle(document.getElementById(\'modal\')).opacity === \'1\';',
                {what: 'the settings window'});
            await session.click('#gameFolder');
            await harness.chooseFolder(demo.game);
            await waitForServiceLog(/^https GET \/ 200$/m, 'the server check');
            await session.waitFor(
                'return getComputedStyle(document.getElementById(\'loading-modal\')).visibility === \'hidden\';',
                {what: 'the server check to pass'});
            assert.equal(await displayOf('#loading-error'), 'none');
            assert.match(
                fs.readFileSync(path.join(demo.demo, 'kelvora_config.ini'), 'utf8'),
                new RegExp(`^path=${demo.game}\r?$`, 'm'));
            await session.click('#modal-close');
            await session.waitFor(
                'return getComputedStyle(document.getElementById(\'modal\')).display === \'none\';',
                {what: 'the settings window to close'});

            await session.execute(
                'window.__statusTexts = [];' +
                'new MutationObserver(() => __statusTexts.push(document.getElementById(\'game-status\').textContent))' +
                '.observe(document.getElementById(\'game-status\'), {childList: true, characterData: true, subtree: true});');
            await session.click('#launch-game-btn');
            await waitForOutput(/^ {2}Server 4003:/m, 'the game client to print the server list');
            assert.equal(await harness.text('#game-status'), 'Game is running');
            await waitForPaint();
            await waitForTransitions('.swiper-slide-active .slide-caption');
            await harness.saveScreenshot('flow-home-game-running.png');

            await session.waitFor(
                'return document.getElementById(\'game-status\').textContent === \'Game is not running\'' +
                    ' && !document.getElementById(\'launch-game-btn\').disabled;',
                {timeout: GAME_STAYS_MS + 60000, what: 'the game to end'});
            const texts = await session.execute('return __statusTexts;');
            assert.ok(texts.includes('Game is running'), JSON.stringify(texts));
            assert.equal(texts.at(-1), 'Game is not running');

            // The status came back only once the game had ended.
            const output = launcherOutput();
            const game = output.slice(output.indexOf('Kelvora game client'));
            const lines = game.split('\n');
            const line = (prefix) => lines.find((l) => l.startsWith(prefix));
            assert.equal(line('Kelvora game client'), 'Kelvora game client, language EUR');
            assert.equal(line('Account name:'), 'Account name: 10001');
            assert.equal(
                line('Session ticket:'), `Session ticket: received, ${authKey.length} bytes`);
            // The service's three servers with the account's character counts
            // ("4001|4001,3,4002,1"), the last one offline.
            assert.equal(
                line('Server list:'),
                'Server list: 3 servers, last server id 4001, sort criterion 2');
            assert.deepEqual(lines.filter((l) => l.startsWith('  Server ')), [
              '  Server 4001: name "Wrenfall Vale(3)", category "Recommended", title "PvE(3)",' +
                  ' queue "", population "Low", address 127.0.0.1, port 7801, always_one 1,' +
                  ' unavailable message "", host ""',
              '  Server 4002: name "Ashen Reach(1)", category "Open world", title "PvP(1)",' +
                  ' queue "No queue", population "High", address 0.0.0.0, port 7802, always_one 1,' +
                  ' unavailable message "", host "localhost"',
              '  Server 4003: name "Old Harbor(0)", category "Legacy", title "Classic(0)",' +
                  ' queue "", population "<b><font color="#FF0000">Offline</font></b>",' +
                  ' address 127.0.0.1, port 7803, always_one 1,' +
                  ' unavailable message "Old Harbor is closed for maintenance.", host ""',
            ]);
            assert.equal(line('Exiting with code'), 'Exiting with code 0');
            // Nothing of the session key reaches the output.
            assert.equal(output.includes(authKey), false);
          });

      flowTest('the curator generates a hash file that matches sha256sum', async () => {
        session = await harness.open();
        await signIn('curator', 'curator-pass-3');
        assert.equal(await harness.text('#userName'), 'Curator');
        assert.notEqual(await displayOf('#generate-hash-file'), 'none');
        const written = path.join(demo.game, 'hash-file.json');
        fs.rmSync(written, {force: true});

        const files = listFiles(demo.game);
        for (const local of LOCAL_ONLY) assert.ok(files.includes(local), local);
        const expected = files.filter((file) => !LOCAL_ONLY.includes(file));

        await session.click('#generate-hash-file');
        await session.waitFor(
            'return document.getElementById(\'hash-file-success\') !== null;',
            {timeout: 90000, what: 'the hash file to be generated'});
        assert.equal(await harness.text('#hash-file-success'), 'Hash file generation complete');
        assert.equal(
            await harness.text('#hash-file-progress-text'),
            `Progress... ${expected.length}/${expected.length} (100.00%)`);
        await waitForTransitions('#hash-file-progress-bar');
        assert.equal(await displayOf('#hash-file-progress-modal'), 'block');
        await harness.saveScreenshot('flow-hash-file-progress.png');

        const document = JSON.parse(fs.readFileSync(written, 'utf8'));
        const entries = [...document.files].sort((a, b) => (a.path < b.path ? -1 : 1));
        const digests = sha256sumDigests(demo.game, expected);
        assert.deepEqual(
            entries, expected.map((file) => ({
                                    path: file,
                                    hash: digests[file][0],
                                    size: digests[file][1],
                                    url: `${configuration.fileServerUrl}/files/${file}`,
                                  })));

        // The service publishes the same list for the same installation.
        const published = await service.getJson('/public/files/hash-file.json');
        assert.deepEqual([...published.files].sort((a, b) => (a.path < b.path ? -1 : 1)), entries);
      });
    });
