// A small W3C WebDriver client over plain HTTP, enough to drive the launcher's web view
// through WebKitWebDriver.
import http from 'node:http';

const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';

function request(port, method, path, body) {
  return new Promise((resolve, reject) => {
    const data = body === undefined ? undefined : Buffer.from(JSON.stringify(body));
    const req = http.request(
        {
          host: '127.0.0.1',
          port,
          method,
          path,
          headers: data ? {'Content-Type': 'application/json', 'Content-Length': data.length} : {},
        },
        (res) => {
          const chunks = [];
          res.on('data', (chunk) => chunks.push(chunk));
          res.on('end', () => {
            const text = Buffer.concat(chunks).toString('utf8');
            let parsed;
            try {
              parsed = JSON.parse(text);
            } catch {
              reject(new Error(`WebDriver ${method} ${path}: not JSON: ${text.slice(0, 200)}`));
              return;
            }
            if (res.statusCode >= 400 || (parsed.value && parsed.value.error)) {
              const error = new Error(
                  `WebDriver ${method} ${path}: ${parsed.value?.error}: ${parsed.value?.message}`);
              error.webdriverError = parsed.value?.error;
              reject(error);
              return;
            }
            resolve(parsed.value);
          });
        });
    req.on('error', reject);
    if (data) req.write(data);
    req.end();
  });
}

export class Session {
  constructor(port, id) {
    this.port = port;
    this.id = id;
  }

  static async create(port, capabilities) {
    const value =
        await request(port, 'POST', '/session', {capabilities: {alwaysMatch: capabilities}});
    return new Session(port, value.sessionId);
  }

  command(method, path, body) {
    return request(this.port, method, `/session/${this.id}${path}`, body);
  }

  async delete() { await request(this.port, 'DELETE', `/session/${this.id}`).catch(() => {}); }

  navigate(url) { return this.command('POST', '/url', {url}); }

  execute(script, ...args) { return this.command('POST', '/execute/sync', {script, args}); }

  executeAsync(script, ...args) { return this.command('POST', '/execute/async', {script, args}); }

  async find(css) {
    const value = await this.command('POST', '/element', {using: 'css selector', value: css});
    return value[ELEMENT_KEY];
  }

  async click(css) {
    const element = await this.find(css);
    await this.command('POST', `/element/${element}/click`, {});
  }

  async type(css, text) {
    const element = await this.find(css);
    await this.command('POST', `/element/${element}/value`, {text});
  }

  async clear(css) {
    const element = await this.find(css);
    await this.command('POST', `/element/${element}/clear`, {});
  }

  async screenshot() { return Buffer.from(await this.command('GET', '/screenshot'), 'base64'); }

  // Polls a script until it returns a truthy value; returns that value. Deadlines here and in
  // the other harnesses use the monotonic clock: a fresh machine may step its wall clock while
  // a test waits, which once ended a 30 s wait after 7 s.
  async waitFor(script, {timeout = 20000, interval = 50, what = script} = {}, ...args) {
    const deadline = performance.now() + timeout;
    let last;
    for (;;) {
      last = await this.execute(script, ...args);
      if (last) return last;
      if (performance.now() > deadline)
        throw new Error(`timed out waiting for: ${what} (last: ${JSON.stringify(last)})`);
      await new Promise((resolve) => setTimeout(resolve, interval));
    }
  }
}

export const KEY_ENTER = '\uE007';
