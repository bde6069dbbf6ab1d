// The browser tests' set-up: the arm's two processes (an rtm-host with the
// joystick source and the controller, an arm-sim with the arm) around a
// naming service of their own, a virtual joystick, and rtm-web; each in a
// temporary directory, on free loopback ports, ended by stop().
import { spawn, execFile } from 'node:child_process';
import { mkdtempSync, writeFileSync, existsSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';

export const build = process.env.BUILD_DIR;
export const source = process.env.SOURCE_DIR;
const bin = (name) => join(build, 'bin', name);
const run = promisify(execFile);

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Waits on a condition, not a clock: polls `probe` until it returns a
// truthy value or `seconds` pass.
export async function until(what, probe, seconds = 30) {
  const deadline = Date.now() + seconds * 1000;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last) return last;
    } catch (err) {
      last = err;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what} (last: ${last?.message ?? JSON.stringify(last)})`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// A joystick that selects joint 1M1 and swings the stick up and down for
// as long as the tests take: the arm moves whenever the chain is active.
// The button is pressed again before every swing, for a controller
// activated after the first press.
function swingScript() {
  const lines = ['axes 4', 'buttons 6'];
  for (let t = 0.2; t < 600; t += 2)
    lines.push(`${t.toFixed(2)} button 2 1`, `${(t + 0.1).toFixed(2)} button 2 0`,
      `${(t + 0.2).toFixed(2)} axis 1 ${Math.round(t) % 4 < 2 ? '-1.0' : '1.0'}`);
  return lines.join('\n') + '\n';
}

export class ArmSystem {
  // `device`: the virtual joystick's path; a system restored from another's
  // file finds its joystick where the file says.
  constructor(device) {
    this.children = [];
    this.work = mkdtempSync(join(tmpdir(), 'rtm-web-test.'));
    this.device = device ?? join(this.work, 'js0');
  }

  spawn(name, program, args) {
    const child = spawn(program, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    child.output = '';
    child.stdout.on('data', (d) => { child.output += d; });
    child.stderr.on('data', (d) => { child.output += d; });
    child.label = name;
    this.children.push(child);
    return child;
  }

  async ctl(...args) {
    const { stdout } = await run(bin('rtm-ctl'), ['-n', this.ns, ...args], { timeout: 20000 });
    return stdout;
  }

  async startNames() {
    for (let attempt = 0; attempt < 8; ++attempt) {
      const port = await freePort();
      const dir = join(this.work, `names${attempt}`);
      rmSync(dir, { recursive: true, force: true });
      await import('node:fs').then((fs) => fs.mkdirSync(dir));
      const names = this.spawn('omniNames', 'omniNames', ['-start', String(port), '-always', '-logdir', dir,
        '-errlog', join(dir, 'err'), '-ORBendPoint', `giop:tcp:127.0.0.1:${port}`]);
      this.ns = `127.0.0.1:${port}`;
      try {
        await until('the naming service', async () => names.exitCode === null && (await this.ctl('ls'), true), 10);
        return;
      } catch {
        names.kill('SIGKILL');
      }
    }
    throw new Error('no naming service started');
  }

  // The three components, wired as conf/operator.conf says, all INACTIVE.
  async start() {
    await this.startNames();
    const device = this.device;
    const script = join(this.work, 'swing.joy');
    writeFileSync(script, swingScript());
    this.spawn('joy-play', bin('joy-play'), ['--device', device, '--wait-for-reader', '--quiet', script]);
    await until('the virtual joystick', () => existsSync(device), 10);
    this.spawn('arm-sim', bin('arm-sim'), ['-f', join(source, 'conf/arm-remote.conf'), '-o', `corba.nameservers:${this.ns}`, '--quiet']);
    this.spawn('rtm-host', bin('rtm-host'), ['-f', join(source, 'conf/operator.conf'), '-o', `corba.nameservers:${this.ns}`,
      '-o', `Category.Quandrel.conf.default.device:${device}`]);
    for (const name of ['Tessavar0', 'Quandrel0', 'Pelorine0'])
      await until(`${name} in the naming service`, () => this.ctl('state', name), 60);
    const connected = (port) => this.ctl('ports', 'Pelorine0').then((t) => new RegExp(`^${port}\\s.*connections=1`, "m").test(t));
    await until('Pelorine0 wired to Tessavar0', async () => (await connected('u')) && (await connected('q')), 60);
  }

  // rtm-web on a free port; its URL as it printed it.
  async startWeb(extra = []) {
    const web = this.spawn('rtm-web', bin('rtm-web'), ['-n', this.ns, '--port', '0', ...extra]);
    this.url = await until('rtm-web\'s URL', () => web.output.match(/serving (http:\S+)/)?.[1], 20);
    return this.url;
  }

  async stop() {
    for (const child of this.children.reverse()) if (child.exitCode === null) child.kill('SIGTERM');
    await Promise.all(this.children.map((child) => child.exitCode !== null ? null : new Promise((resolve) => {
      const timer = setTimeout(() => { child.kill('SIGKILL'); }, 5000);
      child.on('exit', () => { clearTimeout(timer); resolve(); });
    })));
    this.children = [];
    rmSync(this.work, { recursive: true, force: true });
  }

  log() {
    return this.children.map((c) => `--- ${c.label} (exit ${c.exitCode})\n${c.output.slice(-2000)}`).join('\n');
  }
}

export async function browser() {
  const { chromium } = await import(join(source, 'tools/rtm-web/web/node_modules/playwright-core/index.mjs'));
  return chromium.launch({ executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium', args: ['--no-sandbox'] });
}
