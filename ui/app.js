// The pages' one script object: page state, translations, redraws, start-up, the language
// choice and the frame's controls. The sign-in, home and tool flows live in app/*.js and are
// mixed into the same object, so that every flow shares one `App` and one `state`.
import {homeMethods} from './app/home.js';
import {byId, invoke, listen} from './app/launcher.js';
import {notificationMethods} from './app/notifications.js';
import {sessionMethods} from './app/session.js';
import {initialState} from './app/state.js';
import {toolMethods} from './app/tools.js';

const LANGUAGES = [
  {code: 'EUR', name: 'ENGLISH'},
  {code: 'FRA', name: 'FRENCH'},
  {code: 'RUS', name: 'RUSSIAN'},
  {code: 'GER', name: 'GERMAN'},
];

const hasOwn = (object, key) => Object.prototype.hasOwnProperty.call(object, key);
const isPlainObject = (value) =>
    value !== null && typeof value === 'object' && !Array.isArray(value);

const App = {
  translations: {},
  currentLanguage: 'EUR',
  languages: LANGUAGES,
  launchGameBtn: null,
  statusEl: null,
  loadingModal: null,
  loadingError: null,
  refreshButton: null,
  quitTheApp: null,
  deferredUpdate: null,
  navigationOverlay: null,
  state: initialState(),
  Router: null,

  async init() {
    try {
      document.addEventListener('contextmenu', (event) => event.preventDefault());
      document.addEventListener('selectstart', (event) => event.preventDefault());

      this.subscribeToBackendEvents();
      // The one listener to fragment changes: each starts a navigation to the named route.
      window.addEventListener('hashchange', () => this.Router.navigate());

      byId('app-minimize').addEventListener('click', () => this.minimizeWindow());
      byId('app-close').addEventListener('click', () => this.appQuit());

      this.setupLanguageDropdown();

      this.loadingModal = byId('loading-modal');
      this.loadingError = byId('loading-error');
      this.refreshButton = byId('refresh-button');
      this.quitTheApp = byId('quit-button');
      this.refreshButton.addEventListener('click', () => this.retryServerCheck());
      this.quitTheApp.addEventListener('click', () => this.appQuit());

      await this.loadLanguage();

      await this.Router.navigate();

      this.handBackSession();
      this.checkAuthentication();
      if (this.state.isAuthenticated && this.Router.currentRoute === 'home') this.checkForUpdates();
    } catch (error) {
      console.error('start-up failed:', error);
    }
  },

  subscribeToBackendEvents() {
    listen(
        'game_status',
        (event) => this.updateUIForGameStatus(event.payload === 'GAME_STATUS_RUNNING'));
    listen('game_status_changed', (event) => this.updateUIForGameStatus(event.payload === true));
    listen('game_ended', () => {
      this.updateUIForGameStatus(false);
      this.hideLogModal();
    });
    listen(
        'download_progress', (event) => this.handleUpdateEvent('download_progress', event.payload));
    listen(
        'file_check_progress',
        (event) => this.handleUpdateEvent('file_check_progress', event.payload));
    listen(
        'file_check_completed',
        (event) => this.handleUpdateEvent('file_check_completed', event.payload));
    listen(
        'download_complete', (event) => this.handleUpdateEvent('download_complete', event.payload));
    // Nothing emits `error` and the pages have no place to show it.
    listen('error', (event) => console.error('backend error event:', event.payload));
  },

  // The backend keeps the account session in memory only, so every start hands the stored
  // one back. Not awaited: its failure leaves the page signed in and changes nothing else.
  handBackSession() {
    const authKey = localStorage.getItem('authKey') || '';
    const userName = localStorage.getItem('userName') || '';
    const characterCount = localStorage.getItem('characterCount') || '';
    const userNo = parseInt(localStorage.getItem('userNo') ?? '', 10);
    if (!authKey || !userName || !characterCount || !userNo) return;
    invoke('set_auth_info', {authKey, userName, userNo, characterCount})
        .catch((error) => console.error('could not hand the session back:', error));
  },

  // --- state and redraws -------------------------------------------------------------------

  setState(fields) {
    Object.assign(this.state, fields);
    this.updateUI();
  },

  updateUI() {
    if (this.deferredUpdate !== null) return;
    this.deferredUpdate = requestAnimationFrame(() => {
      this.deferredUpdate = null;
      this.drawProgressViews();
    });
  },

  checkAuthentication() { this.state.isAuthenticated = localStorage.getItem('authKey') !== null; },

  // --- translations -------------------------------------------------------------------------

  t(key, ...args) {
    const table =
        isPlainObject(this.translations) && isPlainObject(this.translations[this.currentLanguage]) ?
        this.translations[this.currentLanguage] :
        {};
    let text = hasOwn(table, key) ? table[key] : undefined;
    if (typeof text !== 'string' || text === '') text = String(key);
    return text.replace(/\{(\d+)\}/g, (_, index) => {
      const argument = args[Number(index)];
      return argument ? String(argument) : '';
    });
  },

  updateAllTranslations() {
    for (const element of document.querySelectorAll('[data-translate]')) {
      element.textContent = this.t(element.getAttribute('data-translate'));
    }
    for (const element of document.querySelectorAll('[data-translate-placeholder]')) {
      element.placeholder = this.t(element.getAttribute('data-translate-placeholder'));
    }
    if (this.statusEl && this.launchGameBtn) {
      this.statusEl.textContent =
          this.t(this.state.isGameRunning ? 'GAME_STATUS_RUNNING' : 'GAME_STATUS_NOT_RUNNING');
      this.launchGameBtn.textContent = this.t('LAUNCH_GAME');
    }
  },

  async loadTranslations() {
    try {
      const response = await fetch('translations.json');
      if (!response.ok) throw new Error(`translations.json: status ${response.status}`);
      const table = await response.json();
      if (!isPlainObject(table)) throw new Error('translations.json does not hold an object');
      this.translations = table;
    } catch (error) {
      console.error('could not load the translations:', error);
      this.translations = {[this.currentLanguage]: {}};
    }
  },

  // --- language -----------------------------------------------------------------------------

  async loadLanguage() {
    let code;
    try {
      code = await invoke('get_language_from_config');
    } catch (error) {
      console.error('could not read the language:', error);
      this.currentLanguage = 'EUR';
      await this.loadTranslations();
      this.updateAllTranslations();
      return;
    }
    this.currentLanguage = String(code);
    this.buildLanguageList();
    await this.loadTranslations();
    this.updateAllTranslations();
  },

  languageName(code) {
    const language = this.languages.find((entry) => entry.code === code);
    return language ? language.name : code;
  },

  buildLanguageList() {
    const list = byId('language-list');
    const selector = byId('language-selector');
    const box = byId('language-box');
    list.replaceChildren();
    selector.replaceChildren();
    for (const {code, name} of this.languages) {
      const item = document.createElement('li');
      item.className = 'dropdown-item';
      item.dataset.code = code;
      item.textContent = name;
      item.addEventListener('click', () => this.chooseLanguage(code, name));
      list.appendChild(item);
      const option = document.createElement('option');
      option.value = code;
      option.textContent = name;
      selector.appendChild(option);
    }
    box.textContent = this.languageName(this.currentLanguage);
    selector.value = this.currentLanguage;
  },

  async chooseLanguage(code, name) {
    if (code === this.currentLanguage) return;
    try {
      await this.changeLanguage(code);
      byId('language-box').textContent = name;
      byId('language-selector').value = code;
    } catch (error) {
      console.error('could not change the language:', error);
    }
  },

  async changeLanguage(code) {
    if (code === this.currentLanguage) return;
    this.currentLanguage = code;
    await invoke('save_language_to_config', {language: code});
    await this.loadTranslations();
    this.updateAllTranslations();
    this.updateUI();
    try {
      this.state.isGameRunning = (await invoke('get_game_status')) === true;
    } catch (error) {
      console.error('could not read the game status:', error);
    }
  },

  setupLanguageDropdown() {
    const box = byId('language-box');
    const list = byId('language-list');
    box.addEventListener('click', (event) => {
      event.stopPropagation();
      if (box.classList.toggle('active'))
        this.showLanguageList();
      else
        this.hideLanguageList();
    });
    document.addEventListener('click', () => {
      box.classList.remove('active');
      this.hideLanguageList();
    });
    // Until the stored language has been read, the items only show the choice; the rebuilt
    // list replaces them with items that change the language.
    for (const item of list.querySelectorAll('.dropdown-item')) {
      item.addEventListener('click', () => {
        box.textContent = item.textContent;
        byId('language-selector').value = item.dataset.code;
        anime({targets: box, scale: [1, 1.05, 1], duration: 300, easing: 'easeInOutQuad'});
      });
    }
  },

  showLanguageList() {
    const list = byId('language-list');
    anime.remove(list);
    list.style.display = 'block';
    anime({
      targets: list,
      opacity: [0, 1],
      translateY: [-10, 0],
      duration: 300,
      easing: 'easeOutQuad'
    });
  },

  hideLanguageList() {
    const list = byId('language-list');
    if (list.style.display !== 'block') return;
    anime.remove(list);
    anime({
      targets: list,
      opacity: [1, 0],
      translateY: [0, -10],
      duration: 300,
      easing: 'easeOutQuad',
      complete: () => {
        list.style.display = 'none';
      },
    });
  },

  setLanguageSelectionEnabled(enabled) {
    byId('language-dropdown').classList.toggle('disabled', !enabled);
    byId('language-selector').disabled = !enabled;
  },

  // --- frame controls -----------------------------------------------------------------------

  minimizeWindow() {
    Promise.resolve(window.launcher.window.minimize())
        .catch((error) => console.error('minimize failed:', error));
  },

  appQuit() {
    Promise.resolve(window.launcher.window.close())
        .catch((error) => console.error('close failed:', error));
  },

  showLoadingModal(text) {
    byId('loading-message').textContent = text;
    this.loadingError.textContent = '';
    this.loadingError.style.display = 'none';
    this.refreshButton.style.display = 'none';
    this.quitTheApp.style.display = 'none';
    this.loadingModal.classList.add('show');
  },

  hideLoadingModal() { this.loadingModal.classList.remove('show'); },

  showLoadingError(text) {
    this.loadingError.textContent = text;
    this.loadingError.style.display = 'block';
    this.refreshButton.style.display = 'inline-block';
    this.quitTheApp.style.display = 'inline-block';
  },

  toggleModal(id, show) {
    const element = byId(id);
    if (!element) return;
    element.classList.toggle('show', show);
    element.style.display = show ? 'block' : 'none';
  },

  showLoadingIndicator() {
    if (!this.navigationOverlay) {
      const overlay = document.createElement('div');
      overlay.className = 'navigation-overlay';
      const spinner = document.createElement('div');
      spinner.className = 'navigation-spinner';
      overlay.appendChild(spinner);
      document.body.appendChild(overlay);
      this.navigationOverlay = overlay;
    }
    this.navigationOverlay.style.display = 'flex';
  },

  hideLoadingIndicator() {
    if (this.navigationOverlay) this.navigationOverlay.style.display = 'none';
  },
};

Object.assign(App, sessionMethods, homeMethods, notificationMethods, toolMethods);
App.Router = createRouter(App);
window.App = App;

// The video is read whole and played from a blob: the web view's media player cannot read
// the page's own scheme.
async function startBackgroundVideo() {
  const video = byId('background-video');
  try {
    const response = await fetch('assets/video.mp4');
    if (!response.ok) throw new Error(`video: status ${response.status}`);
    const blob = new Blob([await response.arrayBuffer()], {type: 'video/mp4'});
    video.src = URL.createObjectURL(blob);
    await video.play();
  } catch (error) {
    console.error('background video unavailable:', error);
  }
}

function start() {
  startBackgroundVideo();
  App.init();
}

if (document.readyState === 'loading')
  document.addEventListener('DOMContentLoaded', start, {once: true});
else
  start();

export default App;
