// The launcher's pages in the real window: sign-in, router, languages, home page, play flow,
// hash-file tool and log console, against loopback test services.
//
// Environment: WRENFALL_LAUNCHER (the automation build of the launcher), WRENFALL_CONFIG_JSON
// (the service configuration compiled into it), WRENFALL_ARTIFACTS (where screenshots go).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {after, before, beforeEach, describe, test} from 'node:test';

import {LauncherHarness} from './launcher.mjs';
import {TestService} from './test_service.mjs';
import {KEY_ENTER} from './webdriver.mjs';

const launcherBinary = process.env.WRENFALL_LAUNCHER;
const configFile = process.env.WRENFALL_CONFIG_JSON;
const artifacts = process.env.WRENFALL_ARTIFACTS || path.resolve('artifacts');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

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
            await sleep(1600);  // let the first slide's caption rise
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
        await session.execute(
            'const b = document.getElementById(\'login-button\'); b.click(); b.click(); App.login(\'aldric\', \'secret\');');
        await session.click('#login-button').catch(() => {});  // disabled: no effect
        await session.waitFor('return document.getElementById(\'login-button\').disabled;');
        assert.equal(await harness.text('#login-button'), 'Login in progress...');
        await sleep(300);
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

      test('the router guards protected pages, shows 404 and drops overlapping navigations', async () => {
        await harness.restartPages({}, '#home');
        await harness.waitForRoute('login');

        await session.execute('location.hash = \'#settings\';');
        await session.waitFor('return document.querySelector(\'#app h1\') !== null;');
        assert.equal(await harness.text('#app h1'), '404 Page not found');
        assert.equal(await session.execute('return App.Router.currentRoute;'), 'login');

        await harness.restartPages(SIGNED_IN, '#login');
        await harness.waitForRoute('home');

        // Two requests in a row fetch one fragment; the route already shown is not reloaded.
        await session.execute(
            'window.__fetched = []; const fetch0 = window.fetch;' +
            'window.fetch = (url, ...rest) => { __fetched.push(String(url)); return fetch0(url, ...rest); };' +
            'document.querySelector(\'#app .page\').dataset.marker = \'kept\';' +
            'App.Router.navigate(\'home\');');
        await sleep(300);
        assert.equal(
            await session.execute('return document.querySelector(\'#app .page\').dataset.marker;'),
            'kept');
        await session.execute(
            'localStorage.removeItem(\'authKey\'); App.Router.navigate(\'register\'); App.Router.navigate(\'login\');');
        await harness.waitForRoute('register');
        assert.deepEqual(await session.execute('return __fetched;'), ['register.html']);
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
        await sleep(1600);
        await harness.saveScreenshot('home-FRA.png');

        // A stored code outside the four: the box shows the code, every text its key.
        harness.writeSettings(['[game]', `path=${harness.gameFolder}`, 'lang=JPN']);
        await harness.restartPages({}, '#login');
        assert.equal(await harness.text('#language-box'), 'JPN');
        assert.equal(await harness.text('#login-button'), 'LOGIN_BUTTON');
      });
    });
