// The log console, the hash-file tool and the update views.
import {byId, invoke, listen} from './launcher.js';
import {REQUIRED_PRIVILEGE_LEVEL, UPDATE_CHECK_ENABLED} from './state.js';

const DUPLICATE_WINDOW_MS = 100;
const LEVEL_WORDS = ['INFO', 'DEBUG', 'WARN', 'ERROR', 'CRITICAL'];
const HASH_SUCCESS_LINGER_MS = 5000;

// Splits a backend log line ("WARN - text") into its level and message. A leading
// "WORD: " is dropped first and leaves the level at info.
export function parseLogLine(line) {
  let text = String(line);
  let level = 'info';
  const colonPrefix = LEVEL_WORDS.find((word) => text.startsWith(`${word}: `));
  if (colonPrefix) text = text.slice(colonPrefix.length + 2);
  let message = text;
  const dashPrefix = LEVEL_WORDS.find((word) => text.startsWith(`${word} -`));
  if (dashPrefix) {
    level = dashPrefix.toLowerCase();
    message = text.slice(dashPrefix.length + 2).trim();
  }
  return {level, message};
}

function span(className, text) {
  const element = document.createElement('span');
  element.className = className;
  element.textContent = text;
  return element;
}

export const toolMethods = {
  lastLogMessage: null,
  lastLogTime: null,
  stopLogSubscription: null,
  stopHashProgress: null,
  hashWindowTimer: null,

  // --- log console --------------------------------------------------------------------------

  // Runs at every click on the play button. One subscription serves every launch: the
  // backend's relay sends each line once, and so must the page.
  prepareLogConsole() {
    if (!this.stopLogSubscription) {
      this.stopLogSubscription =
          listen('log_message', (event) => this.appendLogMessage(event.payload));
    }
    if (!byId('log-modal')) this.createLogModal();
    byId('log-modal').classList.add('show');
  },

  createLogModal() {
    const modal = document.createElement('div');
    modal.className = 'log-modal';
    modal.id = 'log-modal';
    const box = document.createElement('div');
    box.className = 'log-box';
    const header = document.createElement('div');
    header.className = 'log-header';
    header.appendChild(span('log-title', this.t('GAME_LOGS')));
    const close = span('log-close', '\u00d7');
    close.addEventListener('click', () => this.hideLogModal());
    header.appendChild(close);
    const logConsole = document.createElement('div');
    logConsole.className = 'log-console';
    logConsole.id = 'log-console';
    box.append(header, logConsole);
    modal.appendChild(box);
    document.body.appendChild(modal);
    return modal;
  },

  hideLogModal() {
    const modal = byId('log-modal');
    if (modal) modal.classList.remove('show');
  },

  appendLogMessage(line) {
    const text = String(line);
    const now = Date.now();
    if (text === this.lastLogMessage && now - this.lastLogTime < DUPLICATE_WINDOW_MS) return;
    this.lastLogMessage = text;
    this.lastLogTime = now;

    const logConsole = byId('log-console');
    if (!logConsole) return;
    const {level, message} = parseLogLine(text);
    const entry = document.createElement('div');
    entry.className = 'log-entry';
    entry.append(
        span('log-time', `[${new Date().toLocaleTimeString()}]`), ' ',
        span(`log-level log-level-${level}`, `${level.toUpperCase()}:`), ' ',
        span('log-message', message));
    logConsole.appendChild(entry);
    logConsole.scrollTop = logConsole.scrollHeight;
  },

  // --- hash-file tool -----------------------------------------------------------------------

  checkPrivilegeLevel() {
    const privilege = parseInt(localStorage.getItem('privilege') ?? '', 10);
    return !Number.isNaN(privilege) && privilege >= REQUIRED_PRIVILEGE_LEVEL;
  },

  setHashFileButtonVisible(
      visible) { byId('generate-hash-file').style.display = visible ? 'inline-block' : 'none';},

  updateUIBasedOnPrivileges() { this.setHashFileButtonVisible(this.checkPrivilegeLevel());},

  async generateHashFile() {
    if (this.state.isGeneratingHashFile) return;
    this.setState({
      isGeneratingHashFile: true,
      hashFileProgress: 0,
      currentProcessingFile: '',
      processedFiles: 0,
      totalFiles: 0,
    });
    const button = byId('generate-hash-file');
    button.disabled = true;
    this.showHashFileWindow();

    const stop =
        listen('hash_file_progress', (event) => this.handleHashFileProgress(event.payload));
    try {
      await invoke('generate_hash_file');
      const success = document.createElement('div');
      success.className = 'hash-file-success';
      success.id = 'hash-file-success';
      success.textContent = this.t('HASH_FILE_GENERATION_COMPLETE');
      byId('hash-file-progress-box').after(success);
      // The settings window's notification line is hidden while the progress window covers
      // the frame, so the tool's outcome is told by a toast.
      this.showCustomNotification(this.t('HASH_FILE_GENERATED'), 'success');
      this.hashWindowTimer = setTimeout(() => this.closeHashFileWindow(), HASH_SUCCESS_LINGER_MS);
    } catch (error) {
      console.error('hash-file generation failed:', error);
      this.showCustomNotification(this.t('HASH_FILE_GENERATION_ERROR'), 'error');
      this.closeHashFileWindow();
    } finally {
      this.setState({
        isGeneratingHashFile: false,
        hashFileProgress: 0,
        currentProcessingFile: '',
        processedFiles: 0,
        totalFiles: 0,
      });
      button.disabled = false;
      stop();
    }
  },

  showHashFileWindow() {
    clearTimeout(this.hashWindowTimer);
    this.hashWindowTimer = null;
    const modal = byId('hash-file-progress-modal');
    const box = byId('hash-file-progress-box');
    byId('hash-file-success')?.remove();
    anime.remove([modal, box]);
    modal.style.opacity = '1';
    byId('hash-file-title').textContent = this.t('GENERATING_HASH_FILE');
    byId('hash-file-progress-bar').style.width = '0%';
    byId('hash-file-progress-label').textContent = '0%';
    byId('hash-file-current-file').textContent = '';
    byId('hash-file-progress-text').textContent = this.t('INITIALIZING_HASH_GENERATION');
    modal.style.display = 'block';
    anime({
      targets: box,
      translateY: [-20, 0],
      opacity: [0, 1],
      duration: 300,
      easing: 'easeOutQuad'
    });
  },

  closeHashFileWindow() {
    this.hashWindowTimer = null;
    const modal = byId('hash-file-progress-modal');
    anime({
      targets: modal,
      opacity: [1, 0],
      duration: 500,
      easing: 'easeOutQuad',
      complete: () => {
        modal.style.display = 'none';
        modal.style.opacity = '1';
        byId('hash-file-success')?.remove();
      },
    });
  },

  handleHashFileProgress(payload) {
    const data = payload && typeof payload === 'object' ? payload : {};
    const progress = Number(data.progress) || 0;
    const processed = Number(data.processed_files) || 0;
    const total = Number(data.total_files) || 0;
    const file = data.current_file == null ? '' : String(data.current_file);
    Object.assign(this.state, {
      hashFileProgress: progress,
      currentProcessingFile: file,
      processedFiles: processed,
      totalFiles: total,
    });
    if (byId('hash-file-progress-modal').style.display !== 'block') return;
    byId('hash-file-progress-bar').style.width = `${progress}%`;
    byId('hash-file-progress-label').textContent = `${Math.round(progress)}%`;
    byId('hash-file-current-file').textContent = `${this.t('PROCESSING_FILE')}: ${file}`;
    byId('hash-file-progress-text').textContent =
        `${this.t('PROGRESS_TEXT')} ${processed}/${total} (${progress.toFixed(2)}%)`;
    byId('hash-file-title').textContent = this.t('GENERATING_HASH_FILE');
  },

  // --- update views -------------------------------------------------------------------------

  // With the update check off, every check request ends at once in "up to date".
  checkForUpdates() {
    if (UPDATE_CHECK_ENABLED) return;
    this.setState({
      isCheckingForUpdates: false,
      isUpdateAvailable: false,
      isFileCheckComplete: true,
      isDownloadComplete: true,
      currentProgress: 100,
      updateCheckPerformed: true,
    });
  },

  clearUpdateCheckMarkers() {
    this.state.updateCheckPerformed = false;
    this.state.isCheckingForUpdates = false;
  },

  handleUpdateEvent(name, payload) {
    // The update events only feed the update flow, which stays off.
    if (!UPDATE_CHECK_ENABLED) return;
    console.debug(name, payload);
  },

  drawProgressViews() {
    const status = byId('dl-status-string');
    if (!status) return;
    status.textContent = this.t('NO_UPDATE_REQUIRED');
    byId('progress-percentage').textContent = '(100%)';
    byId('progress-percentage-div').style.width = '100%';
    for (const id
             of ['current-file', 'download-file-count', 'download-size', 'download-speed',
                 'time-remaining']) {
      byId(id).style.display = 'none';
    }
  },
};
