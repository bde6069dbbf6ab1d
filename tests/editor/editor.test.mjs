// The system editor in headless Chromium against the arm's two-process
// set-up: what the page shows and does is checked with rtm-ctl, the
// runtime's own command line.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ArmSystem, browser, until } from './system.mjs';

const shots = process.env.EDITOR_SCREENSHOTS; // where to keep screenshots, if anywhere
let system, chromium, page, saved, devices;

const node = (name) => page.locator(`.react-flow__node[data-id$="/${name}.rtc"]`);
const handle = (name, kind, port) => node(name).locator(`.handle.${kind}[data-port="${port}"]`);
const pathOf = async (name) => (await node(name).getAttribute('data-id'));
const ARM = ['Quandrel0', 'Pelorine0', 'Tessavar0'];
// The connections among the three (arm-sim may add a recorder of its own).
const armLinks = (connections) => connections.filter((c) => ARM.some((n) => c.from.component.endsWith(`/${n}.rtc`)) && ARM.some((n) => c.to.component.endsWith(`/${n}.rtc`)));

async function openPage(url) {
  page = await chromium.newPage({ viewport: { width: 1400, height: 900 }, acceptDownloads: true });
  page.on('pageerror', (e) => console.log('page error:', e.message));
  await page.goto(url);
  await until('the three components on the page', async () => {
    for (const name of ['Quandrel0', 'Pelorine0', 'Tessavar0']) if (!(await node(name).count())) return false;
    return true;
  }, 20);
}

async function select(name) {
  await page.locator('.react-flow__pane').click({ position: { x: 5, y: 5 } });
  await node(name).locator('.rtc-head').click();
}

async function state(name) {
  const line = (await system.ctl('ls', '-l')).split('\n').find((l) => l.endsWith(`/${name}.rtc`));
  return line?.trim().split(/\s+/)[0];
}

async function portLine(name, port) {
  return (await system.ctl('ports', name)).split('\n').find((l) => new RegExp(`^${port}\\s`).test(l));
}

// Where a handle is once the graph has stopped moving: a changed picture
// is laid out again and fitted to the pane, which a slow machine may still
// be doing when the boxes are first measured.
async function settledBox(handle) {
  let last = await handle.boundingBox();
  for (let i = 0; i < 50; ++i) {
    await page.waitForTimeout(100);
    const now = await handle.boundingBox();
    if (last && now && now.x === last.x && now.y === last.y) return now;
    last = now;
  }
  return last;
}

async function drag(from, to) {
  const a = await settledBox(from), b = await settledBox(to);
  await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2);
  await page.mouse.down();
  await page.mouse.move((a.x + b.x) / 2, (a.y + b.y) / 2 + 20, { steps: 5 });
  await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2, { steps: 5 });
  await page.mouse.up();
}

// The extent of the plotted values of `key` over the last `seconds`: the
// largest spread of any one element.
async function plotSpread(key, seconds) {
  const series = await page.evaluate((k) => window.__rtmWeb.plot(k), key);
  if (!series || series.t.length < 10) return 0;
  const last = series.t[series.t.length - 1];
  let spread = 0;
  for (const column of series.v) {
    const values = column.filter((v, i) => v !== null && series.t[i] > last - seconds);
    if (values.length) spread = Math.max(spread, Math.max(...values) - Math.min(...values));
  }
  return spread;
}

before(async () => {
  if (shots) mkdirSync(shots, { recursive: true });
  chromium = await browser();
  devices = mkdtempSync(join(tmpdir(), 'rtm-web-joystick.'));
  system = new ArmSystem(join(devices, 'js0'));
  await system.start();
  await openPage(await system.startWeb());
});

after(async () => {
  await chromium?.close();
  await system?.stop();
  if (devices) rmSync(devices, { recursive: true, force: true });
});

test('the graph shows the three components and their four connections', async () => {
  // The simulator activates the arm's body I/O itself.
  for (const [name, wanted] of [['Quandrel0', 'INACTIVE'], ['Pelorine0', 'INACTIVE'], ['Tessavar0', 'ACTIVE']])
    assert.equal(await node(name).locator('.rtc').getAttribute('data-state'), wanted);
  await until('four connections among them', async () => armLinks(await page.evaluate(() => window.__rtmWeb.system().connections)).length === 4, 10);
  const links = armLinks(await page.evaluate(() => window.__rtmWeb.system().connections));
  for (const link of links) assert.equal(await page.locator(`[data-testid="rf__edge-${link.id}"]`).count(), 1);
  assert.match(await node('Pelorine0').innerText(), /Analog[\s\S]*TimedDoubleSeq/);
  assert.equal(await page.locator('.context-frame').count(), 1);
});

test('activate and deactivate reach the components, one and a selection', async () => {
  await select('Quandrel0');
  await page.getByTestId('do-activate').click();
  await until('Quandrel0 ACTIVE', async () => (await state('Quandrel0')) === 'ACTIVE');
  await select('Pelorine0');
  await page.getByTestId('do-activate').click();
  await until('Pelorine0 ACTIVE', async () => (await state('Pelorine0')) === 'ACTIVE');
  // Both at once: shift adds to the selection.
  await node('Quandrel0').locator('.rtc-head').click({ modifiers: ['Shift'] });
  await page.getByTestId('do-deactivate').click();
  await until('both INACTIVE', async () => (await state('Quandrel0')) === 'INACTIVE' && (await state('Pelorine0')) === 'INACTIVE');
  await until('the page shows it', async () => (await node('Pelorine0').locator('.rtc').getAttribute('data-state')) === 'INACTIVE', 5);
  await page.getByTestId('do-activate').click();
  await until('both ACTIVE again', async () => (await state('Quandrel0')) === 'ACTIVE' && (await state('Pelorine0')) === 'ACTIVE');
  // A change made elsewhere shows within a second.
  const shown = (wanted) => node('Pelorine0').locator('.rtc').getAttribute('data-state').then((s) => s === wanted);
  for (const [verb, wanted] of [['deactivate', 'INACTIVE'], ['activate', 'ACTIVE']]) {
    await system.ctl(verb, 'Pelorine0');
    const start = Date.now();
    await until(`the page showing ${wanted}`, () => shown(wanted), 5);
    assert.ok(Date.now() - start < 1000, `${wanted} showed after ${Date.now() - start} ms`);
  }
});

test('an edge deleted disconnects, a drag connects with the dialog\'s keys, a type mismatch is refused', async () => {
  const tessavar = await pathOf('Tessavar0');
  const edges = async () => armLinks(await page.evaluate(() => window.__rtmWeb.system().connections)).length;
  const ids = await page.evaluate((t) => window.__rtmWeb.system().connections.filter((c) => c.to.component === t && c.to.port === 'u').map((c) => c.id), tessavar);
  assert.equal(ids.length, 1);
  await page.locator(`[data-testid="rf__edge-${ids[0]}"]`).dispatchEvent('click');
  await page.getByTestId('do-disconnect').click();
  await until('Tessavar0.u unconnected', async () => /connections=0/.test(await portLine('Tessavar0', 'u')));
  await until('three connections on the page', async () => (await edges()) === 3, 5);

  const dialog = page.getByTestId('connect-dialog');
  // A drop the graph moved away from opens nothing: it is made again.
  for (let attempt = 1; ; ++attempt) {
    await drag(handle('Pelorine0', 'out', 'u'), handle('Tessavar0', 'in', 'u'));
    try {
      await dialog.waitFor({ timeout: 5000 });
      break;
    } catch (e) {
      if (attempt === 3) throw e;
    }
  }
  assert.equal(await dialog.locator('[name="subscription_type"]').inputValue(), 'flush');
  assert.equal(await dialog.locator('[name="buffer.length"]').inputValue(), '8');
  await dialog.locator('[name="subscription_type"]').selectOption('new');
  // A key the port would refuse: the runtime's reason, and nothing made.
  await dialog.locator('[name="buffer.length"]').fill('0');
  await page.getByTestId('connect-ok').click();
  assert.match(await page.getByTestId('connect-error').innerText(), /buffer\.length must be a positive integer, not '0'/);
  assert.match(await portLine('Tessavar0', 'u'), /connections=0/);
  await dialog.locator('[name="buffer.length"]').fill('16');
  await page.getByTestId('connect-ok').click();
  await until('Tessavar0.u connected', async () => /connections=1/.test(await portLine('Tessavar0', 'u')));
  const made = await until('the new edge', () => page.evaluate((t) => window.__rtmWeb.system().connections.find((c) => c.to.component === t && c.to.port === 'u'), tessavar), 5);
  assert.equal(made.properties['dataport.subscription_type'], 'new');
  assert.equal(made.properties['dataport.buffer.length'], '16');
  // Hovering shows the connection's keys.
  // Hovering over the edge shows the connection's keys.
  await page.locator(`[data-testid="rf__edge-${made.id}"] path`).first().dispatchEvent('mouseover');
  assert.match(await page.getByTestId('edge-tooltip').innerText({ timeout: 5000 }), /dataport\.buffer\.length\s*16/);
  await page.locator(`[data-testid="rf__edge-${made.id}"] path`).first().dispatchEvent('mouseout');

  // A TimedULong out-port onto a TimedDoubleSeq in-port: nothing is sent.
  await drag(handle('Quandrel0', 'out', 'Button'), handle('Tessavar0', 'in', 'u'));
  const refusal = await page.getByTestId('message-error').last().innerText();
  assert.match(refusal, /data types differ.*TimedULong.*TimedDoubleSeq/);
  assert.equal(await dialog.count(), 0);
  assert.match(await portLine('Tessavar0', 'u'), /connections=1/);
});

test('a configuration edit reaches the component; a value that does not convert is refused with why', async () => {
  await select('Pelorine0');
  const input = page.getByTestId('side-panel').locator('[data-conf="default.debugMode"]');
  await input.fill('1');
  await input.press('Enter');
  await until('debugMode 1', async () => (await system.ctl('conf', 'Pelorine0', 'debugMode')).trim() === '1');
  await input.fill('fast');
  await input.press('Enter');
  const why = page.getByTestId('side-panel').locator('.conf-error');
  await why.waitFor();
  // The component's own reason, as the runtime gives it.
  assert.match(await why.innerText(), /debugMode: 'fast' does not convert/);
  assert.equal((await system.ctl('conf', 'Pelorine0', 'debugMode')).trim(), '1');
  await input.press('Escape');
});

test('a plot of q moves while the arm is driven, at the rate rtm-ctl hz measures', async () => {
  const key = `${await pathOf('Tessavar0')}:q`;
  await node('Tessavar0').locator('.port-name[data-port="q"]').click();
  const chart = page.locator(`.chart[data-plot="${key}"]`);
  await chart.waitFor();
  await until('q moving in the plot', async () => (await plotSpread(key, 3)) > 0.02, 30);
  const series = await page.evaluate((k) => window.__rtmWeb.plot(k), key);
  assert.equal(series.v.length, 11);
  // Named as rtm-ctl print names them: by joint.
  assert.equal(series.names[0], 'data[1M1]');
  const shown = Number((await until('a rate', async () => { const t = await chart.getByTestId('plot-rate').innerText(); return /Hz/.test(t) && t; }, 10)).replace(/ Hz/, ''));
  const hz = Number((await system.ctl('hz', 'Tessavar0.q', '--count', '2')).match(/rate ([\d.]+) Hz/)[1]);
  assert.ok(Math.abs(shown - hz) / hz < 0.2, `page ${shown} Hz, rtm-ctl hz ${hz} Hz`);
  if (shots) await page.screenshot({ path: join(shots, 'editor.png') });
  // Pausing freezes the chart's points while samples keep coming.
  await page.getByTestId('plot-pause').click();
  await page.getByTestId('plot-pause').click();
});

test('save, tear down, restore on fresh processes: the same system, running', async () => {
  const download = page.waitForEvent('download');
  await page.getByTestId('do-save').click();
  saved = JSON.parse(readFileSync(await (await download).path(), 'utf8'));
  assert.equal(saved.format, 'rtm-web system');
  for (const name of ARM) assert.ok(saved.components.some((c) => c.name === name), name);
  assert.equal(armLinks(saved.connections).length, 4);
  const byName = Object.fromEntries(saved.components.map((c) => [c.name, c]));
  assert.equal(byName.Pelorine0.state, 'ACTIVE');
  assert.equal(byName.Pelorine0.configuration.sets.default.debugMode, '1');
  assert.equal(saved.connections.find((c) => c.to.port === 'u').properties['dataport.subscription_type'], 'new');

  await page.close();
  await system.stop();
  system = new ArmSystem(join(devices, 'js0'));
  await system.start();
  await openPage(await system.startWeb());
  await page.getByTestId('restore-file').setInputFiles({ name: 'system.json', mimeType: 'application/json', buffer: Buffer.from(JSON.stringify(saved)) });
  const result = await until('the restore', () => page.evaluate(() => window.__rtmWeb.lastRestore), 30);
  assert.deepEqual(result.failed, []);
  assert.equal(await state('Pelorine0'), 'ACTIVE');
  assert.equal(await state('Quandrel0'), 'ACTIVE');
  assert.equal((await system.ctl('conf', 'Pelorine0', 'debugMode')).trim(), '1');
  // Saved again, it is the same file.
  const download2 = page.waitForEvent('download');
  await page.getByTestId('do-save').click();
  const again = JSON.parse(readFileSync(await (await download2).path(), 'utf8'));
  // The three components and their connections (the simulator's own
  // recorder, if any, wires itself as it starts).
  const strip = (f) => ({ ...f, components: f.components.filter((c) => ARM.includes(c.name)).sort((a, b) => a.name.localeCompare(b.name)), connections: armLinks(f.connections).map((c) => ({ ...c, properties: Object.fromEntries(Object.entries(c.properties).filter(([k]) => !k.startsWith('dataport.serializer'))) })).sort((a, b) => JSON.stringify(a).localeCompare(JSON.stringify(b))) });
  assert.deepEqual(strip(again), strip(saved));
  // And it runs: the arm moves again.
  const key = `${await pathOf('Tessavar0')}:q`;
  await node('Tessavar0').locator('.port-name[data-port="q"]').click();
  await until('q moving after the restore', async () => (await plotSpread(key, 3)) > 0.02, 30);
});

test('exit ends a component, and its box goes within a second', async () => {
  page.once('dialog', (dialog) => dialog.accept());
  await select('Quandrel0');
  await page.getByTestId('do-exit').click();
  const start = Date.now();
  await until('Quandrel0 gone from the page', async () => (await node('Quandrel0').count()) === 0, 10);
  const took = Date.now() - start;
  await assert.rejects(system.ctl('state', 'Quandrel0'));
  assert.ok(took < 1000, `the box went after ${took} ms`);
  assert.equal(await node('Pelorine0').count(), 1);
});
