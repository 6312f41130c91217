// The home page: news slider, game folder, play button and game status, the server check,
// and the header controls that only work once an account is signed in.
import {byId, invoke, showMessage} from './launcher.js';
import {UPDATE_CHECK_ENABLED} from './state.js';

const SLIDE_CHANGE_MS = 1500;
const SLIDE_DELAY_MS = 5000;

export const homeMethods = {
  newsSlider: null,
  headerControlsWired: false,
  userPanelOpen: false,

  async initHome() {
    this.startNewsSlider();

    this.launchGameBtn = byId('launch-game-btn');
    this.statusEl = byId('game-status');
    byId('userName').textContent = localStorage.getItem('userName') || '';

    this.launchGameBtn.addEventListener('click', () => this.launchGame());
    this.wireHeaderControls();

    await this.loadGameFolder();

    this.wireSettingsWindow();

    try {
      this.updateUIForGameStatus((await invoke('get_game_status')) === true);
    } catch (error) {
      console.error('could not read the game status:', error);
      this.statusEl.textContent = this.t('GAME_STATUS_ERROR');
    }

    this.updateUIBasedOnPrivileges();
    this.updateUI();

    await this.showBackendGameStatus();
  },

  startNewsSlider() {
    if (this.newsSlider) {
      this.newsSlider.destroy(true, false);
      this.newsSlider = null;
    }
    const frame = byId('news-slider');
    this.newsSlider = new Swiper(frame, {
      effect: 'fade',
      fadeEffect: {crossFade: true},
      speed: SLIDE_CHANGE_MS,
      loop: true,
      autoplay: {delay: SLIDE_DELAY_MS, disableOnInteraction: false},
      navigation: {
        nextEl: frame.querySelector('.swiper-button-next'),
        prevEl: frame.querySelector('.swiper-button-prev')
      },
      on: {
        slideChangeTransitionStart: () => frame.classList.add('pulse'),
        slideChangeTransitionEnd: () => frame.classList.remove('pulse'),
      },
    });
  },

  // The header outlives the home page, so its controls are wired once, however often the
  // home page is shown.
  wireHeaderControls() {
    if (this.headerControlsWired) return;
    this.headerControlsWired = true;

    byId('logout-link').addEventListener('click', (event) => {
      event.preventDefault();
      this.logout();
    });
    byId('generate-hash-file').addEventListener('click', () => {
      if (this.checkPrivilegeLevel()) this.generateHashFile();
    });
    byId('app-quit').addEventListener('click', (event) => {
      event.preventDefault();
      this.appQuit();
    });
    byId('openModal').addEventListener('click', (event) => {
      event.preventDefault();
      this.openSettingsWindow();
    });
    this.activateUserPanel();
  },

  activateUserPanel() {
    const avatar = byId('avatar-button');
    const dropdown = byId('user-dropdown');
    gsap.set(dropdown, {y: -10, opacity: 0, visibility: 'hidden'});
    const open = () => {
      this.userPanelOpen = true;
      gsap.to(
          dropdown, {y: 0, opacity: 1, visibility: 'visible', duration: 0.3, ease: 'power2.out'});
    };
    const close = () => {
      this.userPanelOpen = false;
      gsap.to(dropdown, {
        y: -10,
        opacity: 0,
        duration: 0.3,
        ease: 'power2.out',
        onComplete: () => {
          if (!this.userPanelOpen) gsap.set(dropdown, {visibility: 'hidden'});
        },
      });
    };
    avatar.addEventListener('click', (event) => {
      event.stopPropagation();
      if (this.userPanelOpen)
        close();
      else
        open();
    });
    document.addEventListener('click', () => {
      if (this.userPanelOpen) close();
    });
  },

  // --- game folder --------------------------------------------------------------------------

  async loadGameFolder() {
    const field = byId('gameFolder');
    try {
      field.value = await invoke('get_game_path_from_config');
    } catch (rejection) {
      const reason = String(rejection);
      const text = reason.toLowerCase().includes('kelvora_config.ini') ?
          this.t('CONFIG_INI_MISSING') :
          `${this.t('GAME_PATH_LOAD_ERROR')} ${reason}`;
      if (await showMessage(text, this.t('ERROR'), 'error')) this.appQuit();
    }
  },

  wireSettingsWindow() {
    const modal = byId('modal');
    const field = byId('gameFolder');
    byId('modal-close').addEventListener('click', () => this.closeSettingsWindow());
    modal.addEventListener('click', (event) => {
      if (event.target === modal) this.closeSettingsWindow();
    });
    field.addEventListener('click', () => this.chooseGameFolder());
    // Typing in the field saves nothing; leaving it after an edit only hints at the choice.
    field.addEventListener('change', () => {
      if (field.value.toLowerCase().includes('kelvora')) {
        this.showNotification(this.t('FOLDER_FOUND_SUCCESS'), 'success');
      } else {
        this.showNotification(this.t('FOLDER_NOT_FOUND'), 'error');
      }
    });
  },

  openSettingsWindow() {
    const modal = byId('modal');
    if (!modal) return;
    gsap.killTweensOf(modal);
    modal.style.display = 'block';
    gsap.to(modal, {opacity: 1, duration: 0.5, ease: 'power2.inOut'});
  },

  closeSettingsWindow() {
    const modal = byId('modal');
    if (!modal) return;
    gsap.killTweensOf(modal);
    gsap.to(modal, {
      opacity: 0,
      duration: 0.5,
      ease: 'power2.inOut',
      onComplete: () => {
        modal.style.display = 'none';
      },
    });
  },

  async chooseGameFolder() {
    const field = byId('gameFolder');
    try {
      const path = await invoke('select_game_folder');
      if (!path) return;
      field.value = path;
      await this.saveGamePath(path);
      this.showNotification(this.t('FOLDER_SAVED_SUCCESS'), 'success');
    } catch (error) {
      console.error('folder selection failed:', error);
      this.showNotification(this.t('FOLDER_SELECTION_ERROR'), 'error');
    }
  },

  async saveGamePath(path) {
    try {
      await invoke('save_game_path_to_config', {path});
    } catch (error) {
      this.showCustomNotification(this.t('GAME_PATH_SAVE_ERROR'), 'error');
      throw error;
    }
    if (this.state.isFirstLaunch) {
      localStorage.setItem('isFirstLaunch', 'false');
      this.state.isFirstLaunch = false;
      this.checkServerConnection().then((reachable) => {
        if (reachable) this.checkForUpdates();
      });
      this.showCustomNotification(this.t('GAME_PATH_SET_FIRST_LAUNCH'), 'success');
    } else {
      this.showCustomNotification(this.t('GAME_PATH_UPDATED'), 'success');
    }
  },

  // --- play flow and game status ------------------------------------------------------------

  updateUIForGameStatus(running) {
    this.state.isGameRunning = running;
    if (this.statusEl) {
      this.statusEl.textContent =
          this.t(running ? 'GAME_STATUS_RUNNING' : 'GAME_STATUS_NOT_RUNNING');
    }
    if (this.launchGameBtn) {
      this.launchGameBtn.disabled = running;
      this.launchGameBtn.classList.toggle('disabled', running);
    }
    this.setLanguageSelectionEnabled(!running);
  },

  // Asks the backend whether the game runs and shows its answer; a failed question counts
  // as not running.
  async showBackendGameStatus() {
    let running = false;
    try {
      running = (await invoke('get_game_status')) === true;
    } catch (error) {
      console.error('could not read the game status:', error);
    }
    this.updateUIForGameStatus(running);
  },

  async launchGame() {
    if (UPDATE_CHECK_ENABLED && this.state.isUpdateAvailable) return;
    if (this.state.isGameLaunching) return;
    this.state.isGameLaunching = true;
    try {
      this.updateUIForGameStatus(true);
      this.statusEl.textContent = this.t('LAUNCHING_GAME');
      this.prepareLogConsole();
      try {
        await invoke('handle_launch_game');
      } catch (rejection) {
        const text = this.t('GAME_LAUNCH_ERROR') + String(rejection);
        await showMessage(text, this.t('ERROR'), 'error');
        this.statusEl.textContent = text;
        try {
          await invoke('reset_launch_state');
        } catch (error) {
          console.error('could not reset the launch state:', error);
        }
        this.updateUIForGameStatus(false);
      }
    } finally {
      this.state.isGameLaunching = false;
    }
  },

  // --- server check -------------------------------------------------------------------------

  async checkServerConnection() {
    this.showLoadingModal(this.t('CHECKING_SERVER_CONNECTION'));
    try {
      const reachable = (await invoke('check_server_connection')) === true;
      this.hideLoadingModal();
      return reachable;
    } catch (error) {
      console.error('server check failed:', error);
      this.showLoadingError(this.t('SERVER_CONNECTION_ERROR'));
      return false;
    }
  },

  async retryServerCheck() {
    const reachable = await this.checkServerConnection();
    if (reachable && this.state.isAuthenticated) this.checkForUpdates();
  },
};
