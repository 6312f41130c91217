// Sign-in, sign-up and sign-out on the page side, and the two public pages that run them.
import {byId, invoke} from './launcher.js';
import {initialProgressState, SESSION_KEYS} from './state.js';

const isPlainObject = (value) =>
    value !== null && typeof value === 'object' && !Array.isArray(value);

// A failure whose text is shown as it is.
class ShownFailure extends Error {}

function showErrorLine(element, text) {
  if (!element) return;
  element.textContent = text;
  element.style.display = 'block';
  // Let the display change land before the fade starts.
  requestAnimationFrame(() => {
    element.style.opacity = '1';
  });
}

function hideErrorLine(element) {
  if (!element) return;
  element.style.display = 'none';
  element.style.opacity = '0';
}

// The stored session values are text; a member that the answer lacks makes the whole
// sign-in fail before anything is stored, so that no half session is left behind.
function sessionFromAnswer(answer) {
  const members = {
    authKey: 'AuthKey',
    userName: 'UserName',
    userNo: 'UserNo',
    characterCount: 'CharacterCount',
    permission: 'Permission',
    privilege: 'Privilege',
  };
  const session = {};
  for (const [key, member] of Object.entries(members)) {
    const value = answer[member];
    if (value === undefined || value === null) {
      throw new ShownFailure(`Cannot read ${member} of the sign-in answer`);
    }
    session[key] = String(value);
  }
  return session;
}

// Enter in any field acts as a click on the page's button; the form itself never submits.
function wireForm(form, button) {
  form.addEventListener('submit', (event) => event.preventDefault());
  for (const field of form.querySelectorAll('input')) {
    field.addEventListener('keydown', (event) => {
      if (event.key !== 'Enter') return;
      event.preventDefault();
      button.click();
    });
  }
}

export const sessionMethods = {
  initLogin() {
    const button = byId('login-button');
    wireForm(byId('login-form'), button);
    button.addEventListener('click', () => this.login(byId('login').value, byId('password').value));
    byId('register-link').addEventListener('click', (event) => {
      event.preventDefault();
      this.Router.navigate('register');
    });
  },

  initRegister() {
    const button = byId('register-button');
    wireForm(byId('register-form'), button);
    button.addEventListener(
        'click',
        () => this.signup(byId('username').value, byId('email').value, byId('password').value));
    byId('login-link').addEventListener('click', (event) => {
      event.preventDefault();
      this.Router.navigate('login');
    });
  },

  async login(username, password) {
    if (this.state.isLoggingIn) return;
    this.state.isLoggingIn = true;
    // Looked up once: on the sign-up page (a sign-up that signs in) neither exists.
    const button = byId('login-button');
    const errorLine = byId('login-error-msg');
    if (button) {
      button.disabled = true;
      button.textContent = this.t('LOGIN_IN_PROGRESS');
    }
    hideErrorLine(errorLine);
    try {
      let answer;
      try {
        answer = await invoke('login', {username, password});
      } catch (rejection) {
        // The backend's own text (an HTTP failure) is not for the player.
        console.error('sign-in call rejected:', rejection);
        throw new ShownFailure(this.t('SERVER_CONNECTION_ERROR'));
      }
      const data = JSON.parse(answer);
      if (isPlainObject(data) && data.Return && data.Msg === 'success') {
        const session = sessionFromAnswer(data);
        for (const key of SESSION_KEYS) localStorage.setItem(key, session[key]);
        invoke('set_auth_info', {
          authKey: data.AuthKey,
          userName: data.UserName,
          userNo: data.UserNo,
          characterCount: data.CharacterCount,
        }).catch((error) => console.error('could not hand the session over:', error));
        this.checkAuthentication();
        byId('userName').textContent = session.userName;
        this.checkForUpdates();
        await this.Router.navigate('home');
      } else {
        throw new ShownFailure(
            isPlainObject(data) && data.Msg ? String(data.Msg) : this.t('LOGIN_ERROR'));
      }
    } catch (failure) {
      if (!(failure instanceof ShownFailure)) console.error('sign-in failed:', failure);
      showErrorLine(errorLine, failure instanceof Error ? failure.message : String(failure));
    } finally {
      this.state.isLoggingIn = false;
      if (button) {
        button.disabled = false;
        button.textContent = this.t('LOGIN_BUTTON');
      }
    }
  },

  async signup(username, email, password) {
    if (this.state.isSigningUp) return;
    this.state.isSigningUp = true;
    const button = byId('register-button');
    const errorLine = byId('register-error-msg');
    if (button) {
      button.disabled = true;
      button.textContent = this.t('SIGNUP_IN_PROGRESS');
    }
    hideErrorLine(errorLine);
    try {
      let answer;
      try {
        answer = await invoke('signup', {username, email, password});
      } catch (rejection) {
        console.error('sign-up call rejected:', rejection);
        throw new ShownFailure(this.t('SERVER_CONNECTION_ERROR'));
      }
      const data = JSON.parse(answer);
      if (isPlainObject(data) && data.Return && data.Msg === 'success') {
        await this.login(username, password);
      } else if (isPlainObject(data) && !data.Return) {
        throw new ShownFailure(this.t(String(data.Msg ?? '').toUpperCase()));
      }
    } catch (failure) {
      if (!(failure instanceof ShownFailure)) console.error('sign-up failed:', failure);
      showErrorLine(errorLine, failure instanceof Error ? failure.message : String(failure));
    } finally {
      this.state.isSigningUp = false;
      if (button) {
        button.disabled = false;
        button.textContent = this.t('SIGNUP_BUTTON');
      }
    }
  },

  async logout() {
    if (this.state.isLoggingOut) return;
    this.state.isLoggingOut = true;
    try {
      await invoke('handle_logout');
      for (const key of SESSION_KEYS) localStorage.removeItem(key);
      this.clearUpdateCheckMarkers();
      this.setHashFileButtonVisible(false);
      this.Router.navigate('login');
      Object.assign(this.state, initialProgressState(), {
        isLoggingIn: false,
        isLoggingOut: false,
        isGameRunning: false,
        isGeneratingHashFile: false,
      });
      this.checkAuthentication();
      // Signing out stops no game: the header's status and the language lock must go on
      // showing a game that still runs, as the backend knows it.
      this.showBackendGameStatus();
    } catch (error) {
      console.error('sign-out failed:', error);
    } finally {
      this.state.isLoggingOut = false;
    }
  },
};
