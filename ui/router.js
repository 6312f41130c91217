// The router swaps one page fragment at a time into the app area. It is a classic script so
// that app.js (a module) finds createRouter as a global.
'use strict';

const ROUTE_PAUSE_MS = 500;
const PAGE_FADE_MS = 300;

function createRouter(app) {
  const routes = {
    home: {title: 'Home', fragment: 'home.html', isProtected: true, init: () => app.initHome()},
    login:
        {title: 'Login', fragment: 'login.html', isProtected: false, init: () => app.initLogin()},
    register: {
      title: 'Register',
      fragment: 'register.html',
      isProtected: false,
      init: () => app.initRegister(),
    },
  };

  const hasRoute = (name) => Object.prototype.hasOwnProperty.call(routes, name);
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const appArea = () => document.getElementById('app');

  // The 404 and loading-error pages: a visible page holding one heading, replacing whatever
  // the app area showed.
  function showMessagePage(text) {
    const page = document.createElement('div');
    page.className = 'page message-page';
    page.style.opacity = '1';
    const heading = document.createElement('h1');
    heading.textContent = text;
    page.appendChild(heading);
    appArea().replaceChildren(page);
  }

  function animate(params) { return anime(params).finished; }

  const router = {
    routes,
    currentRoute: null,
    isTransitioning: false,

    async navigate(route) {
      // A second request while one runs is dropped, not queued: a double click on a link
      // must not run two transitions.
      if (this.isTransitioning) return;
      this.isTransitioning = true;
      try {
        let name = route || window.location.hash.replace(/^#/, '') || 'home';
        app.checkAuthentication();
        if (hasRoute(name) && routes[name].isProtected && !app.state.isAuthenticated) {
          name = 'login';
        } else if (name === 'login' && app.state.isAuthenticated) {
          name = 'home';
        }
        if (name === this.currentRoute) return;
        if (!hasRoute(name)) {
          showMessagePage(app.t('PAGE_NOT_FOUND'));
          return;
        }
        await this.transition(name);
      } catch (error) {
        console.error('navigation failed:', error);
        showMessagePage(app.t('LOADING_ERROR'));
        app.hideLoadingIndicator();
      } finally {
        this.isTransitioning = false;
      }
    },

    async transition(name) {
      const route = routes[name];
      document.title = route.title;
      app.showLoadingIndicator();

      const response = await fetch(route.fragment);
      if (!response.ok) throw new Error(`${route.fragment}: status ${response.status}`);
      const markup = await response.text();
      await sleep(ROUTE_PAUSE_MS);

      const page = document.createElement('div');
      page.className = 'page';
      // The fragments are the program's own compiled-in files, never outside data.
      page.innerHTML = markup;
      app.hideLoadingIndicator();

      Object.assign(page.style, {
        position: 'absolute',
        top: '0',
        left: '0',
        width: '100%',
        opacity: '0',
        transform: 'translateX(20px)',
      });
      const area = appArea();
      const previous = area.querySelector('.page');
      area.appendChild(page);
      if (previous) {
        await animate({
          targets: previous,
          opacity: [1, 0],
          translateX: [0, -20],
          duration: PAGE_FADE_MS,
          easing: 'easeInOutQuad',
        });
        previous.remove();
      }
      await animate({
        targets: page,
        opacity: [0, 1],
        translateX: [20, 0],
        duration: PAGE_FADE_MS,
        easing: 'easeOutQuad',
      });
      page.removeAttribute('style');
      page.style.opacity = '1';

      this.currentRoute = name;
      if (window.location.hash !== `#${name}`) window.location.hash = `#${name}`;
      await route.init();
      app.updateAllTranslations();
    },
  };
  return router;
}

window.createRouter = createRouter;
