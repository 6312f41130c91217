// Thin access to the shell's page API (`window.launcher`) and the document.

export function byId(id) { return document.getElementById(id); }

// Resolves with the command's JSON answer; rejects with the backend's error text.
export function invoke(command, args = {}) {
  return Promise.resolve().then(() => window.launcher.invoke(command, args));
}

// Subscribes for as long as the returned function has not been called.
export function listen(event, handler) {
  const unlisten = window.launcher.listen(event, (record) => {
    try {
      handler(record || {});
    } catch (error) {
      console.error(`handler of ${event} failed:`, error);
    }
  });
  return () => {
    Promise.resolve(unlisten).then((stop) => {
      if (typeof stop === 'function') stop();
    });
  };
}

// The shell's native message box; answers true only when the user confirmed it.
export async function showMessage(text, title, kind) {
  try {
    return (await window.launcher.message(text, {title, kind})) === true;
  } catch (error) {
    console.error('message box failed:', error);
    return false;
  }
}

export function sleep(ms) { return new Promise((resolve) => setTimeout(resolve, ms)); }
