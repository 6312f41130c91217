// The launcher's pages in the real window: sign-in, router, languages, home page, play flow,
// hash-file tool and log console, against loopback test services.
//
// Environment: WRENFALL_LAUNCHER (the automation build of the launcher), WRENFALL_CONFIG_JSON
// (the service configuration compiled into it), WRENFALL_ARTIFACTS (where screenshots go),
// WRENFALL_GAME_CLIENT (the stand-in game client).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {after, before, beforeEach, describe, test} from 'node:test';

import {LauncherHarness} from './launcher.mjs';
import {TestService} from './test_service.mjs';
import {KEY_ENTER} from './webdriver.mjs';

const launcherBinary = process.env.WRENFALL_LAUNCHER;
const gameClient = process.env.WRENFALL_GAME_CLIENT;
const configFile = process.env.WRENFALL_CONFIG_JSON;
const artifacts = process.env.WRENFALL_ARTIFACTS || path.resolve('artifacts');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Waits until `done()` holds, checking again after each turn of the event loop.
async function until(done, what, timeout = 20000) {
  const deadline = performance.now() + timeout;
  while (!done()) {
    if (performance.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(20);
  }
}

// The home page's first slide shows its caption once the caption's rise has ended.
const captionRisen = () => session.waitFor(
    'const caption = document.querySelector(\'.swiper-slide-active .slide-caption\');' +
        'if (!caption || caption.getAnimations().length > 0) return false;' +
        'const shift = getComputedStyle(caption).transform;' +
        'return shift === \'none\' || shift === \'matrix(1, 0, 0, 1, 0, 0)\';',
    {what: 'the first slide\'s caption to rise'});

function servicePorts() {
  const config = JSON.parse(fs.readFileSync(configFile, 'utf8'));
  const backend = new URL(config.LOGIN_ACTION_URL);
  const files = new URL(config.FILE_SERVER_URL);
  const local = (url) => url.hostname === '127.0.0.1' || url.hostname === 'localhost';
  if (!local(backend) || !local(files)) return null;
  return {httpPort: Number(backend.port || 80), httpsPort: Number(files.port || 443)};
}

const EN = {
  serverError:
      'Server connection issue. Please try again later. We\'re working to resolve the problem.',
  noUpdate: 'No update required. Your game is up to date.',
};

const SIGNED_IN = {
  authKey: 'stored-key',
  userName: 'Aldric',
  userNo: '12345',
  characterCount: '2800|2800,2',
  permission: '0',
  privilege: '1',
};

let harness;
let service;
let session;

async function typeInto(css, text) {
  await session.clear(css);
  await session.type(css, text);
}

async function signIn(name, password = 'secret') {
  await typeInto('#login', name);
  await typeInto('#password', password);
  await session.click('#login-button');
}

async function errorLineAfterSignIn() {
  return session.waitFor(
      'const line = document.getElementById(\'login-error-msg\');' +
          'const button = document.getElementById(\'login-button\');' +
          'return getComputedStyle(line).display === \'block\' && !button.disabled' +
          ' && [line.textContent, button.textContent.trim()];',
      {what: 'the sign-in error line'});
}

const displayOf = (css) => session.execute(
    'const e = document.querySelector(arguments[0]); return e && getComputedStyle(e).display;',
    css);

// Keeps every text the header's game-status element shows, in order.
const recordStatusTexts = () => session.execute(
    'window.__statusTexts = [];' +
    'new MutationObserver(() => __statusTexts.push(document.getElementById(\'game-status\').textContent))' +
    '.observe(document.getElementById(\'game-status\'), {childList: true, characterData: true, subtree: true});');

// A game folder whose game runs until the returned function is called.
function gameThatWaits(name) {
  const folder = harness.gameFolderFor(name);
  fs.mkdirSync(path.join(folder, 'Binaries'));
  const endMarker = path.join(folder, 'end-game');
  fs.writeFileSync(
      path.join(folder, 'Binaries', 'Kelvora.exe'),
      `#!/bin/sh\nwhile [ ! -e "${endMarker}" ]; do sleep 0.1; done\nexit 0\n`, {mode: 0o755});
  return () => fs.writeFileSync(endMarker, '');
}

// The header's status text and whether the language choice is locked (wrapper and select).
const statusAndLock = () => session.execute(
    'return [document.getElementById(\'game-status\').textContent,' +
    ' document.getElementById(\'language-dropdown\').classList.contains(\'disabled\'),' +
    ' document.getElementById(\'language-selector\').disabled];');

const ports = configFile && launcherBinary ? servicePorts() : null;

describe(
    'launcher pages', {skip: ports ? false : 'needs a launcher built against a loopback service'},
    () => {
      before(async () => {
        harness = new LauncherHarness({binary: launcherBinary, artifacts, caFile: ''});
        service = new TestService();
        await service.start({...ports, folder: harness.folder});
        harness.caFile = service.certificate.certificate;
        await harness.start();
      });

      after(async () => {
        if (harness) await harness.stop();
        if (service) await service.stop();
      });

      beforeEach(async () => {
        service.reset();
        harness.writeSettings(['[game]', `path=${harness.gameFolder}`, 'lang=EUR']);
        session = await harness.open();
      });

      test(
          'a sign-in stores the session and shows the home page (Enter in the password field)',
          async () => {
            await harness.waitForRoute('login');
            assert.equal(await harness.text('.auth-title'), 'Login');
            await harness.saveScreenshot('sign-in-EUR.png');

            await typeInto('#login', 'aldric');
            await typeInto('#password', 'p&ss=w+rd %1');
            await session.type('#password', KEY_ENTER);
            await harness.waitForRoute('home');

            assert.deepEqual(service.logins, [{login: 'aldric', password: 'p&ss=w+rd %1'}]);
            const stored = await session.execute(
                'return [\'authKey\',\'userName\',\'userNo\',\'characterCount\',\'permission\',\'privilege\'].map(k => localStorage.getItem(k));');
            assert.deepEqual(
                stored,
                ['session-key-0123456789', 'Aldric', '12345', '2800|2800,2,2801,0', '0', '1']);
            assert.equal(await harness.text('#userName'), 'Aldric');
            assert.equal(await harness.text('#game-status'), 'Game is not running');
            assert.equal(await harness.text('#launch-game-btn'), 'LAUNCH GAME');
            assert.equal(await harness.text('#dl-status-string'), EN.noUpdate);
            assert.equal(await harness.text('#progress-percentage'), '(100%)');
            assert.equal(
                await session.execute(
                    'return document.getElementById(\'progress-percentage-div\').style.width;'),
                '100%');
            assert.equal(await displayOf('#generate-hash-file'), 'none');
            assert.equal(await session.execute('return document.title;'), 'Home');
            await captionRisen();
            await harness.saveScreenshot('home-EUR.png');
          });

      test('each failed sign-in shows its text and gives the button back', async () => {
        await harness.waitForRoute('login');
        const cases = [
          ['refused', 'Invalid Password'],
          ['suspended', 'Account suspended'],
          ['casing', 'Success'],
          ['nothing', 'Invalid Password'],
          ['lacking', 'Cannot read UserNo of the sign-in answer'],
        ];
        for (const [name, expected] of cases) {
          await signIn(name);
          assert.deepEqual(await errorLineAfterSignIn(), [expected, 'LOGIN'], name);
        }

        // A body that is not JSON shows the parser's own description.
        await signIn('plain');
        const [parserText] = await errorLineAfterSignIn();
        assert.match(parserText, /JSON/);

        // The backend cannot be reached: the page's own text, never the transport error.
        service.dropLogins = true;
        await signIn('aldric');
        assert.deepEqual(await errorLineAfterSignIn(), [EN.serverError, 'LOGIN']);

        assert.equal(await session.execute('return localStorage.getItem(\'authKey\');'), null);
        assert.equal(await session.execute('return App.Router.currentRoute;'), 'login');
      });

      test('a double click signs in once, the button waiting disabled meanwhile', async () => {
        await harness.waitForRoute('login');
        service.holdLogins = true;
        await typeInto('#login', 'aldric');
        await typeInto('#password', 'secret');
        // A dropped request ends at once, while the first one waits for its held answer.
        assert.equal(
            await session.executeAsync(
                'const done = arguments[arguments.length - 1];' +
                'const b = document.getElementById(\'login-button\'); b.click(); b.click();' +
                'App.login(\'aldric\', \'secret\').then(() => done(App.state.isLoggingIn));'),
            true);
        await session.click('#login-button').catch(() => {});  // disabled: no effect
        await session.waitFor('return document.getElementById(\'login-button\').disabled;');
        assert.equal(await harness.text('#login-button'), 'Login in progress...');
        await until(() => service.logins.length > 0, 'the sign-in request');
        assert.equal(service.logins.length, 1);

        service.releaseHeldLogins();
        await harness.waitForRoute('home');
        assert.equal(service.logins.length, 1);
      });

      test('signing out removes the session and shows the sign-in page', async () => {
        await harness.restartPages({...SIGNED_IN, privilege: '3'}, '#home');
        await harness.waitForRoute('home');
        assert.notEqual(await displayOf('#generate-hash-file'), 'none');

        await session.click('#avatar-button');
        await session.waitFor(
            'return getComputedStyle(document.getElementById(\'user-dropdown\')).opacity === \'1\';');
        await session.execute(
            'const l = document.getElementById(\'logout-link\'); l.click(); l.click();');
        await harness.waitForRoute('login');

        const stored = await session.execute(
            'return [\'authKey\',\'userName\',\'userNo\',\'characterCount\',\'permission\',\'privilege\'].filter(k => localStorage.getItem(k) !== null);');
        assert.deepEqual(stored, []);
        assert.equal(await displayOf('#generate-hash-file'), 'none');
        assert.equal(await session.execute('return location.hash;'), '#login');
      });

      test('the router guards pages, shows 404, runs one of two navigations; sign-up fails', async () => {
        await harness.restartPages({}, '#home');
        await harness.waitForRoute('login');

        await session.execute('location.hash = \'#settings\';');
        await session.waitFor('return document.querySelector(\'#app h1\') !== null;');
        assert.equal(await harness.text('#app h1'), '404 Page not found');
        assert.equal(await session.execute('return App.Router.currentRoute;'), 'login');

        await harness.restartPages(SIGNED_IN, '#login');
        await harness.waitForRoute('home');

        // Two requests in a row fetch one fragment; the route already shown is not reloaded.
        assert.equal(
            await session.executeAsync(
                'const done = arguments[arguments.length - 1];' +
                'window.__fetched = []; const fetch0 = window.fetch;' +
                'window.fetch = (url, ...rest) => { __fetched.push(String(url)); return fetch0(url, ...rest); };' +
                'document.querySelector(\'#app .page\').dataset.marker = \'kept\';' +
                'App.Router.navigate(\'home\').then(() =>' +
                ' done(document.querySelector(\'#app .page\').dataset.marker));'),
            'kept');
        await session.execute(
            'localStorage.removeItem(\'authKey\'); App.Router.navigate(\'register\'); App.Router.navigate(\'login\');');
        await harness.waitForRoute('register');
        assert.deepEqual(await session.execute('return __fetched;'), ['register.html']);

        // The backend offers no sign-up: every attempt shows the connection text.
        await typeInto('#username', 'newcomer');
        await typeInto('#email', 'newcomer@example.org');
        await typeInto('#password', 'Secret-123');
        await session.click('#register-button');
        assert.deepEqual(
            await session.waitFor(
                'const line = document.getElementById(\'register-error-msg\');' +
                'const button = document.getElementById(\'register-button\');' +
                'return getComputedStyle(line).display === \'block\' && !button.disabled' +
                ' && [line.textContent, button.textContent.trim()];'),
            [EN.serverError, 'SUBMIT']);
      });

      test('a language change redraws every text and saves the language', async () => {
        await harness.waitForRoute('login');
        await session.click('#language-box');
        await session.waitFor(
            'return getComputedStyle(document.getElementById(\'language-list\')).opacity === \'1\';');
        await session.click('#language-list [data-code=\'FRA\']');
        await session.waitFor(
            'return document.getElementById(\'login-button\').textContent === \'CONNEXION\';');

        assert.equal(await harness.text('.auth-title'), 'Connexion');
        assert.equal(
            await session.execute('return document.getElementById(\'login\').placeholder;'),
            'Nom d\'utilisateur');
        assert.equal(await harness.text('#language-box'), 'FRENCH');
        assert.equal(await harness.text('#game-status'), 'Le jeu n\'est pas lancé');
        assert.match(harness.readSettings(), /^lang=FRA$/m);
        await session.waitFor(
            'return getComputedStyle(document.getElementById(\'language-list\')).display === \'none\';');
        await harness.saveScreenshot('sign-in-FRA.png');

        await signIn('aldric');
        await harness.waitForRoute('home');
        assert.equal(await harness.text('#launch-game-btn'), 'LANCER LE JEU');
        assert.equal(
            await harness.text('#dl-status-string'),
            'Aucune mise à jour nécessaire. Votre jeu est à jour.');
        await captionRisen();
        await harness.saveScreenshot('home-FRA.png');

        // A stored code outside the four: the box shows the code, every text its key.
        harness.writeSettings(['[game]', `path=${harness.gameFolder}`, 'lang=JPN']);
        await harness.restartPages({}, '#login');
        assert.equal(await harness.text('#language-box'), 'JPN');
        assert.equal(await harness.text('#login-button'), 'LOGIN_BUTTON');
      });
      test('a rejected launch shows the error dialog, resets, and leaves the hidden log console', async () => {
        await harness.restartPages(SIGNED_IN, '#home');
        await recordStatusTexts();
        await session.click('#launch-game-btn');

        const box = await harness.findWindow('KelvoraLauncher Error');
        assert.ok(box, 'the error dialog opened');
        assert.deepEqual(
            await session.execute(
                'const b = document.getElementById(\'launch-game-btn\');' +
                'return [b.disabled, b.classList.contains(\'disabled\'),' +
                ' document.getElementById(\'language-dropdown\').classList.contains(\'disabled\')];'),
            [true, true, true]);
        await harness.answerMessageBox('KelvoraLauncher Error', 'Return');
        await session.waitFor('return !document.getElementById(\'launch-game-btn\').disabled;');

        const expected = 'Error launching game: Game executable not found at: ' +
            path.join(harness.gameFolder, 'Binaries', 'Kelvora.exe');
        const texts = await session.execute('return __statusTexts;');
        assert.equal(texts[0], 'LAUNCHING_GAME');
        assert.ok(texts.includes(expected), JSON.stringify(texts));
        assert.equal(texts.at(-1), 'Game is not running');
        assert.equal(
            await session.execute(
                'return document.getElementById(\'language-dropdown\').classList.contains(\'disabled\');'),
            false);

        // The console exists from the first launch on, is filled, and is never displayed.
        assert.equal(await displayOf('#log-modal'), 'none');
        const before = await session.execute(
            'return document.querySelectorAll(\'#log-console .log-entry\').length;');
        await session.execute(
            'for (let i = 0; i < 3; i++) App.appendLogMessage(\'WARN - disk almost full\');');
        // The same line shows again once the page's window for repeats has passed.
        await session.waitFor('return Date.now() - App.lastLogTime > 100;');
        await session.execute(
            'App.appendLogMessage(\'WARN - disk almost full\');' +
            'App.appendLogMessage(\'a line without level\');' +
            'App.appendLogMessage(\'ERROR: prefixed\');' +
            'App.appendLogMessage(\'INFO - <b>bold</b> & <img src=x onerror="window.__hit=1">\');');
        const entries = await session.execute(
            'return [...document.querySelectorAll(\'#log-console .log-entry\')].slice(arguments[0]).map(e =>' +
                ' [e.querySelector(\'.log-time\').textContent.startsWith(\'[\'),' +
                ' e.querySelector(\'.log-level\').textContent, e.querySelector(\'.log-message\').textContent,' +
                ' e.querySelectorAll(\'b, img\').length]);',
            before);
        assert.deepEqual(entries, [
          [true, 'WARN:', 'disk almost full', 0],
          [true, 'WARN:', 'disk almost full', 0],
          [true, 'INFO:', 'a line without level', 0],
          [true, 'INFO:', 'prefixed', 0],
          [true, 'INFO:', '<b>bold</b> & <img src=x onerror="window.__hit=1">', 0],
        ]);
        assert.equal(await displayOf('#log-modal'), 'none');
      });

      test('a running game keeps play and language locked across pages until it ends', async () => {
        const endGame = gameThatWaits('running');
        try {
          await harness.restartPages(SIGNED_IN, '#home');
          await session.click('#launch-game-btn');
          await session.waitFor(
              'return document.getElementById(\'game-status\').textContent === \'Game is running\';',
              {what: 'the running status'});
          const locked = 'const b = document.getElementById(\'launch-game-btn\');' +
              'return [b.disabled, document.getElementById(\'language-dropdown\').classList.contains(\'disabled\')];';
          assert.deepEqual(await session.execute(locked), [true, true]);
          // The backend's log lines of the launch reach the (hidden) console.
          await session.waitFor(
              'return [...document.querySelectorAll(\'#log-console .log-message\')]' +
                  '.some(e => e.textContent === \'Entering message loop\');',
              {what: 'log lines of the launch'});

          // Signing out leaves the game running; signing in again finds it running.
          await session.execute('document.getElementById(\'logout-link\').click();');
          await harness.waitForRoute('login');
          assert.equal(
              await session.executeAsync(
                  'launcher.invoke(\'get_game_status\').then(arguments[0]);'),
              true);
          assert.equal(
              await session.execute(
                  'return document.getElementById(\'language-dropdown\').classList.contains(\'disabled\');'),
              true);
          await signIn('aldric');
          await harness.waitForRoute('home');
          assert.deepEqual(await session.execute(locked), [true, true]);
          assert.equal(await harness.text('#game-status'), 'Game is running');

          endGame();
          await session.waitFor(
              'return document.getElementById(\'game-status\').textContent === \'Game is not running\'' +
                  ' && !document.getElementById(\'launch-game-btn\').disabled;',
              {what: 'the game to end'});
          assert.deepEqual(await session.execute(locked), [false, false]);
        } finally {
          endGame();
        }
      });

      test('signed out while the game runs, the header shows it running, locked, until it ends', async () => {
        const endGame = gameThatWaits('signed-out');
        try {
          await harness.waitForRoute('login');
          await signIn('aldric');
          await harness.waitForRoute('home');
          await session.click('#launch-game-btn');
          await session.waitFor(
              'return document.getElementById(\'game-status\').textContent === \'Game is running\';',
              {what: 'the running status'});

          await recordStatusTexts();
          await session.click('#avatar-button');
          await session.waitFor(
              'return getComputedStyle(document.getElementById(\'user-dropdown\')).opacity === \'1\';');
          await session.click('#logout-link');
          await harness.waitForRoute('login');
          assert.deepEqual(await statusAndLock(), ['Game is running', true, true]);
          // Not even for a moment does the header claim that the game has stopped.
          const shown = await session.execute('return __statusTexts;');
          assert.ok(!shown.includes('Game is not running'), JSON.stringify(shown));
          await harness.saveScreenshot('signed-out-game-running.png');

          endGame();
          await session.waitFor(
              'return document.getElementById(\'game-status\').textContent === \'Game is not running\';',
              {what: 'the game to end'});
          assert.deepEqual(await statusAndLock(), ['Game is not running', false, false]);
          await session.click('#language-box');
          await session.waitFor(
              'return getComputedStyle(document.getElementById(\'language-list\')).opacity === \'1\';',
              {what: 'the language list to open'});
          await harness.saveScreenshot('signed-out-game-ended.png');
        } finally {
          endGame();
        }
      });

      test('the hash-file button follows the stored privilege', async () => {
        const cases = [['3', true], ['3.9', true], ['2', false], ['abc', false], [null, false]];
        for (const [privilege, shown] of cases) {
          const storage = {...SIGNED_IN};
          if (privilege === null)
            delete storage.privilege;
          else
            storage.privilege = privilege;
          await harness.restartPages(storage, '#home');
          assert.equal(
              (await displayOf('#generate-hash-file')) !== 'none', shown, `privilege ${privilege}`);
        }
      });

      test('hash-file generation shows its progress and closes its window after the answer', async () => {
        const folder = harness.gameFolderFor('reference');
        fs.mkdirSync(path.join(folder, 'Data'));
        for (let i = 0; i < 30; i++)
          fs.writeFileSync(path.join(folder, 'Data', `part-${i}.pak`), `part ${i}`);
        await harness.restartPages({...SIGNED_IN, privilege: '3'}, '#home');

        await session.click('#generate-hash-file');
        await session.waitFor(
            'return document.getElementById(\'hash-file-success\') !== null;',
            {what: 'the success box'});
        assert.equal(await harness.text('#hash-file-success'), 'Hash file generation complete');
        assert.equal(await displayOf('#hash-file-progress-modal'), 'block');
        assert.equal(await harness.text('#hash-file-title'), 'Generating Hash File...');
        assert.match(
            await harness.text('#hash-file-progress-text'),
            /^Progress\.\.\. \d+\/30 \(\d+\.\d\d%\)$/);
        assert.deepEqual(
            await session.execute(
                'return [...document.querySelectorAll(\'.custom-notification\')].map(e => e.textContent);'),
            [
              'Hash file generated successfully, hash-file.json file is located at the root of the game client',
            ]);
        assert.ok(
            fs.readFileSync(path.join(folder, 'hash-file.json'), 'utf8').includes('part-29.pak'));

        // The window's lines, as one progress event of a larger run draws them.
        await session.execute(
            'App.handleHashFileProgress({current_file: \'Binaries/Kelvora.exe\', progress: 12 / 345 * 100,' +
            ' processed_files: 12, total_files: 345, total_size: 1});');
        assert.equal(await harness.text('#hash-file-progress-text'), 'Progress... 12/345 (3.48%)');
        assert.equal(
            await harness.text('#hash-file-current-file'),
            'Processing file...: Binaries/Kelvora.exe');
        assert.equal(await harness.text('#hash-file-progress-label'), '3%');
        // The bar is drawn at its label's value at once (the run before left it full).
        assert.equal(
            await session.execute(
                'const bar = document.getElementById(\'hash-file-progress-bar\');' +
                'return Math.round(100 * bar.getBoundingClientRect().width /' +
                ' bar.parentElement.getBoundingClientRect().width);'),
            3);

        await session.waitFor(
            'return getComputedStyle(document.getElementById(\'hash-file-progress-modal\')).display === \'none\';',
            {timeout: 15000, what: 'the progress window to close'});
        assert.equal(
            await session.execute('return document.getElementById(\'hash-file-success\');'), null);
        assert.equal(
            await session.execute(
                'return document.getElementById(\'generate-hash-file\').disabled;'),
            false);

        // A generation that fails closes the window at once with the error notice.
        harness.writeSettings(
            ['[game]', `path=${path.join(harness.folder, 'missing')}`, 'lang=EUR']);
        await session.click('#generate-hash-file');
        await session.waitFor(
            'return [...document.querySelectorAll(\'.custom-notification\')]' +
                '.some(e => e.textContent === \'Error generating hash file\');',
            {what: 'the error notice'});
        await session.waitFor(
            'return getComputedStyle(document.getElementById(\'hash-file-progress-modal\')).display === \'none\';',
            {timeout: 4000, what: 'the progress window to close at once'});
      });

      test('the first folder choice checks the server; later ones only save; cancel shows the key', async () => {
        const chosen = harness.gameFolderFor('chosen-kelvora');
        harness.writeSettings(['[game]', `path=${harness.gameFolder}`, 'lang=EUR']);
        await harness.restartPages(SIGNED_IN, '#home');
        assert.equal(
            await session.execute('return document.getElementById(\'gameFolder\').value;'),
            harness.gameFolder);
        await session.click('#avatar-button');
        await session.waitFor(
            'return getComputedStyle(document.getElementById(\'user-dropdown\')).opacity === \'1\';');
        await session.click('#openModal');
        await session.waitFor(
            'return getComputedStyle(document.getElementById(\'modal\')).opacity === \'1\';');

        // The file server drops the check: the modal stays with the error and its two buttons.
        service.dropFileServer = true;
        await session.click('#gameFolder');
        await harness.chooseFolder(chosen);
        await session.waitFor(
            'return getComputedStyle(document.getElementById(\'loading-error\')).display === \'block\';',
            {what: 'the server check error'});
        assert.equal(await harness.text('#loading-message'), 'Checking server connection...');
        assert.equal(await harness.text('#loading-error'), EN.serverError);
        assert.equal(await harness.text('#refresh-button'), 'REFRESH');
        assert.equal(await harness.text('#quit-button'), 'EXIT');
        assert.deepEqual(
            await session.execute(
                'return [...document.querySelectorAll(\'.custom-notification\')].map(e => e.textContent);'),
            ['Game path successfully configured. We will now check for updates.']);
        assert.match(harness.readSettings(), new RegExp(`^path=${chosen}$`, 'm'));

        service.dropFileServer = false;
        await session.click('#refresh-button');
        // Until its fade has ended, the closing modal still takes the clicks meant for the page.
        await session.waitFor(
            'return getComputedStyle(document.getElementById(\'loading-modal\')).visibility === \'hidden\';',
            {what: 'the modal to close after Refresh'});
        assert.equal(await harness.text('#dl-status-string'), EN.noUpdate);

        // A second choice only saves.
        // The settings window's notification line goes with the toast; the window's content,
        // centred, moves up as the line goes, so a click before then can miss the field.
        await session.waitFor(
            'return document.querySelectorAll(\'.custom-notification\').length === 0 &&' +
                ' getComputedStyle(document.getElementById(\'notification\')).display === \'none\';',
            {what: 'the first toast and notification line to go'});
        await session.click('#gameFolder');
        await harness.chooseFolder(harness.gameFolder);
        await session.waitFor(
            'return [...document.querySelectorAll(\'.custom-notification\')]' +
                '.some(e => e.textContent === \'Game path successfully updated.\');',
            {what: 'the update toast'});
        assert.equal(
            await session.execute(
                'return document.getElementById(\'loading-modal\').classList.contains(\'show\');'),
            false);
        assert.equal(await harness.text('#notification'), 'Folder saved successfully!');

        await session.click('#gameFolder');
        await harness.cancelFolderPicker();
        await session.waitFor(
            'return document.getElementById(\'notification\').textContent === \'FOLDER_SELECTION_ERROR\';');
        assert.equal(
            await session.execute('return document.getElementById(\'notification\').className;'),
            'notification error');
      });

      test(
          'a settings file without a game folder asks, and Escape keeps the launcher open',
          async () => {
            harness.writeSettings(['[game]', 'lang=EUR']);
            await session.execute(
                'localStorage.clear(); for (const [k, v] of Object.entries(arguments[0])) localStorage.setItem(k, v);',
                SIGNED_IN);
            await session.navigate('app://localhost/index.html?start=missing#home');
            await harness.answerMessageBox('KelvoraLauncher Error', 'Escape');
            await harness.waitForRoute('home');
            assert.equal(
                await session.execute('return document.getElementById(\'gameFolder\').value;'), '');
            assert.equal(await harness.text('#launch-game-btn'), 'LAUNCH GAME');
          });
      test(
          'the session reaches the game: handed over at sign-in and back at start, unless userNo is 0',
          {skip: gameClient ? false : 'needs WRENFALL_GAME_CLIENT'}, async () => {
            const folder = harness.gameFolderFor('with-client');
            fs.mkdirSync(path.join(folder, 'Binaries'));
            const transcript = path.join(folder, 'client.out');
            // The game asks for its account name only, and reports what it got.
            fs.writeFileSync(
                path.join(folder, 'Binaries', 'Kelvora.exe'),
                `#!/bin/sh\nKELVORA_CLIENT_REQUESTS=1 exec "${gameClient}" "$@" > "${
                    transcript}" 2>&1\n`,
                {mode: 0o755});
            const play = async () => {
              fs.rmSync(transcript, {force: true});
              await session.waitFor(
                  'return !document.getElementById(\'launch-game-btn\').disabled;');
              await session.click('#launch-game-btn');
              await session.waitFor(
                  'return App.state.isGameRunning === false && !App.state.isGameLaunching' +
                      ' && !document.getElementById(\'launch-game-btn\').disabled' +
                      ' && document.getElementById(\'game-status\').textContent === \'Game is not running\';',
                  {what: 'the game to run and end'});
              await until(
                  () => fs.existsSync(transcript) &&
                      /^Exiting with code/m.test(fs.readFileSync(transcript, 'utf8')),
                  'the game client\'s last line');
              return fs.readFileSync(transcript, 'utf8');
            };

            await signIn('aldric');
            await harness.waitForRoute('home');
            let output = await play();
            assert.match(output, /^Kelvora game client, language EUR$/m);
            assert.match(output, /^Account name: 12345$/m);

            await harness.restartPages({...SIGNED_IN, userNo: '777'}, '#home');
            assert.match(await play(), /^Account name: 777$/m);

            // A new launcher keeps no session; a stored userNo of 0 is not handed back.
            session = await harness.open();
            await harness.restartPages({...SIGNED_IN, userNo: '0'}, '#home');
            output = await play();
            assert.match(output, /^Account name: 0$/m);
          });
    });
