// The page state's shape and the constants that every flow shares. It imports nothing, so
// that app.js and the flows in app/ can all import it without importing one another.

export const REQUIRED_PRIVILEGE_LEVEL = 3;
// The update check and download flow is kept off: the pages treat every installation as up
// to date and never invoke the update commands.
export const UPDATE_CHECK_ENABLED = false;

export const SESSION_KEYS =
    ['authKey', 'userName', 'userNo', 'characterCount', 'permission', 'privilege'];

export function initialProgressState() {
  return {
    isGeneratingHashFile: false,
    hashFileProgress: 0,
    currentProcessingFile: '',
    processedFiles: 0,
    totalFiles: 0,
    isUpdateAvailable: false,
    isFileCheckComplete: false,
    isDownloadComplete: false,
    currentUpdateMode: null,
    currentProgress: 0,
    currentFileName: '',
    currentFileIndex: 0,
    downloadedSize: 0,
    totalSize: 0,
    currentSpeed: 0,
    timeRemaining: 0,
    speedHistory: [],
    speedHistoryMaxLength: 10,
    isCheckingForUpdates: false,
    updateCheckPerformed: false,
  };
}

export function initialState() {
  return {
    isAuthenticated: false,
    isLoggingIn: false,
    isLoggingOut: false,
    isSigningUp: false,
    isGameLaunching: false,
    isGameRunning: false,
    isFirstLaunch: true,
    ...initialProgressState(),
  };
}
