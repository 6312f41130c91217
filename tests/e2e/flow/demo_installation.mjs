// The demo game installation as scripts/make-demo lays it out, made in a test's own folder,
// and the digests that sha256sum gives for its files.
import {execFileSync} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

// make-demo builds `<build>/demo` from `<build>/kelvora-game-client`; a folder that holds
// only a link to the client stands in for the build folder.
export function makeDemo({sourceDir, gameClient, folder}) {
  const build = path.join(folder, 'build');
  fs.mkdirSync(build, {recursive: true});
  fs.symlinkSync(gameClient, path.join(build, 'kelvora-game-client'));
  execFileSync('bash', [path.join(sourceDir, 'scripts', 'make-demo'), build], {stdio: 'pipe'});
  const demo = fs.realpathSync(path.join(build, 'demo'));
  return {demo, game: path.join(demo, 'Kelvora')};
}

// Every file below `game`, relative with "/" separators, sorted.
export function listFiles(game) {
  const files = [];
  const walk = (folder, prefix) => {
    for (const entry of fs.readdirSync(folder, {withFileTypes: true})) {
      const relative = prefix ? `${prefix}/${entry.name}` : entry.name;
      if (entry.isDirectory())
        walk(path.join(folder, entry.name), relative);
      else if (entry.isFile())
        files.push(relative);
    }
  };
  walk(game, '');
  return files.sort();
}

// {relative path: [sha-256 in hexadecimal, size]} as sha256sum and the file system tell.
export function sha256sumDigests(game, files) {
  const output = execFileSync('sha256sum', ['--', ...files], {cwd: game, encoding: 'utf8'});
  const digests = {};
  for (const line of output.split('\n').filter(Boolean)) {
    const match = /^([0-9a-f]{64}) [ *](.+)$/.exec(line);
    if (!match) throw new Error(`unexpected sha256sum line: ${line}`);
    digests[match[2]] = [match[1], fs.statSync(path.join(game, match[2])).size];
  }
  return digests;
}
