// The two kinds of notice: toasts at the window's top right, and the settings window's
// notification line. Texts are set as plain text.
import {byId} from './launcher.js';

const TOAST_LIFETIME_MS = 5000;
const NOTIFICATION_LIFETIME_S = 5;

export const notificationMethods = {
  showCustomNotification(text, kind) {
    const toast = document.createElement('div');
    toast.className = `custom-notification ${kind === 'error' ? 'error' : 'success'}`;
    toast.textContent = text;
    document.body.appendChild(toast);
    anime({
      targets: toast,
      translateY: [-20, 0],
      opacity: [0, 1],
      duration: 300,
      easing: 'easeOutQuad'
    });
    setTimeout(() => {
      anime({
        targets: toast,
        translateY: [0, -20],
        opacity: [1, 0],
        duration: 300,
        easing: 'easeInQuad',
        complete: () => toast.remove(),
      });
    }, TOAST_LIFETIME_MS);
    return toast;
  },

  showNotification(text, kind) {
    const line = byId('notification');
    if (!line) return;
    gsap.killTweensOf(line);
    line.textContent = text;
    line.className = `notification ${kind === 'error' ? 'error' : 'success'}`;
    line.style.display = 'block';
    gsap.fromTo(line, {y: -20, opacity: 0}, {y: 0, opacity: 1, duration: 0.5, ease: 'power2.out'});
    gsap.to(line, {
      y: -20,
      opacity: 0,
      duration: 0.5,
      ease: 'power2.in',
      delay: NOTIFICATION_LIFETIME_S,
      onComplete: () => {
        line.style.display = 'none';
      },
    });
  },
};
