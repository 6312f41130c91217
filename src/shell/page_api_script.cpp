#include "shell/page_api_script.h"

namespace shell {

// The page API: one global object, `window.launcher`, in place before any page script runs.
// It is all that pages can reach of the machine: no file system, HTTP, process or shell
// access is offered, so a script that finds its way into a page can do no more than the
// pages themselves.
//
//   launcher.invoke(command, args = {}) -> Promise
//       Calls the backend command `command` with `args`, a JSON object of named arguments.
//       Resolves with the command's JSON answer; rejects with the bare error text (a
//       string, not an Error). Arguments that cannot be written as JSON reject at once.
//   launcher.listen(event, handler) -> unlisten
//       Calls handler({event, payload}) for every `event` that arrives while the handler is
//       subscribed; an event reaches only the handlers subscribed when it arrives. Calling
//       the returned function ends the subscription. Events sent before the page was
//       parsed wait until it is (DOMContentLoaded), so handlers added while the page is
//       parsed receive them.
//   launcher.window.minimize(), launcher.window.close(), launcher.window.startDragging()
//       -> Promise. Closing the window ends the program. Dragging moves the window with the
//       pointer, but only while the primary button is still held down.
//   launcher.message(text, {title, kind}) -> Promise<boolean>
//       A native message box with one OK button; `kind` is "info" (default), "warning" or
//       "error". true when OK was chosen, false when the box was closed otherwise (Escape).
//   data-drag-region
//       Pressing the primary button on an element that carries this attribute (on the
//       element's own area, not on its children) starts dragging the window.
//   <html data-compositing="off">
//       Set by the shell before any page script runs when the view draws without
//       compositing (where the only OpenGL renderer is a software one): backdrop filters
//       are not drawn then.
//
// Calls travel as {id, name, args} to the script message handler "launcher" (the notices
// that the page is ready and that it has drawn its first frame as {name}); the shell
// settles them through window.__launcherSettle and delivers events through
// window.__launcherEmit (both hidden, read-only).
const char* const kPageApiScript = R"js((function () {
  'use strict';
  if (window.launcher) return;
  const channel = window.webkit.messageHandlers.launcher;
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;

  const errorText = (error) => (error && error.message ? String(error.message) : String(error));

  function call(name, args) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      let message;
      try {
        message = JSON.stringify({ id, name: String(name), args: args === undefined ? {} : args });
      } catch (error) {
        reject(errorText(error));
        return;
      }
      pending.set(id, { resolve, reject });
      try {
        channel.postMessage(message);
      } catch (error) {
        pending.delete(id);
        reject(errorText(error));
      }
    });
  }

  function settle(id, resolved, value) {
    const entry = pending.get(id);
    if (!entry) return;
    pending.delete(id);
    if (resolved) entry.resolve(value);
    else entry.reject(value);
  }

  function emit(event, payload) {
    const subscribed = listeners.get(event);
    if (!subscribed) return;
    for (const record of Array.from(subscribed)) {
      if (!record.active) continue;
      try {
        record.handler({ event, payload });
      } catch (error) {
        console.error(error);
      }
    }
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') throw new TypeError('listen needs a handler function');
    const name = String(event);
    let subscribed = listeners.get(name);
    if (!subscribed) listeners.set(name, (subscribed = new Set()));
    const record = { handler, active: true };
    subscribed.add(record);
    return function unlisten() {
      record.active = false;
      subscribed.delete(record);
    };
  }

  const fixed = (value) => ({ value, enumerable: false, writable: false, configurable: false });
  Object.defineProperty(window, '__launcherSettle', fixed(settle));
  Object.defineProperty(window, '__launcherEmit', fixed(emit));
  Object.defineProperty(window, 'launcher', fixed(Object.freeze({
    invoke: (command, args) => call(command, args),
    listen,
    window: Object.freeze({
      minimize: () => call('shell|minimize'),
      close: () => call('shell|close'),
      startDragging: () => call('shell|start_dragging'),
    }),
    message: (text, options) => call('shell|message', {
      text: String(text),
      title: options && options.title != null ? String(options.title) : null,
      kind: options && options.kind != null ? String(options.kind) : null,
    }),
  })));

  window.addEventListener('mousedown', (event) => {
    if (event.button !== 0) return;
    const target = event.target;
    if (!(target instanceof Element) || !target.hasAttribute('data-drag-region')) return;
    call('shell|start_dragging').catch(() => {});
  });

  // The window paints its own background until the page's first frame is on screen: the
  // frame is drawn before the second animation frame's callbacks run.
  const frame = window.requestAnimationFrame.bind(window);
  const ready = () => {
    channel.postMessage(JSON.stringify({ name: 'shell|ready' }));
    frame(() => frame(() => channel.postMessage(JSON.stringify({ name: 'shell|painted' }))));
  };
  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', ready, { once: true });
  } else {
    ready();
  }
})();
)js";

const char* const kNoCompositingScript =
    "document.documentElement.setAttribute('data-compositing', 'off');";

}  // namespace shell
