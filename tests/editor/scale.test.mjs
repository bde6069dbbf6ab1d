// rtm-web's page with a generated system of 50 components and 200
// connections: the first draw and an update each take under 500 ms, timed
// in the page from the system's arrival to the frame that shows it.
// And who may reach the server: loopback names only, the token when bound
// elsewhere, WebSockets from its own page only.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { request } from 'node:http';
import { ArmSystem, browser, freePort, until } from './system.mjs';

let server, chromium;

function generated(components, connections) {
  const system = { nameServer: 'generated', contexts: [], components: [], connections: [] };
  for (let i = 0; i < components; ++i) {
    const ctx = `host${i % 5}.host_cxt/`;
    if (!system.contexts.includes(ctx)) system.contexts.push(ctx);
    const ports = [];
    for (let k = 0; k < 4; ++k) {
      ports.push({ name: `in${k}`, kind: 'in', dataType: 'IDL:RTC/TimedDoubleSeq:1.0' });
      ports.push({ name: `out${k}`, kind: 'out', dataType: 'IDL:RTC/TimedDoubleSeq:1.0', plottable: true });
    }
    system.components.push({ path: `${ctx}Comp${i}.rtc`, name: `Comp${i}`, type: 'Generated', state: 'ACTIVE', rate: 1000, ports, configuration: { active: 'default', sets: { default: { gain: '1' } } } });
  }
  for (let n = 0; n < connections; ++n) {
    const from = system.components[n % components], to = system.components[(n * 7 + 3) % components];
    system.connections.push({ id: `c${n}`, name: `c${n}`, from: { component: from.path, port: `out${Math.floor(n / components) % 4}` },
      to: { component: to.path, port: `in${Math.floor(n / components) % 4}` }, properties: { 'dataport.subscription_type': 'flush' } });
  }
  return system;
}

// Shows `system` and waits for the frame with `components` boxes, `edges`
// edges drawn and `active` boxes ACTIVE; the milliseconds that took.
async function timeDraw(page, system, components, edges, active) {
  return page.evaluate(async ({ system, components, edges, active }) => {
    const t0 = performance.now();
    window.__rtmWeb.showSystem(system);
    await new Promise((resolve) => {
      const check = () => {
        const drawn = [...document.querySelectorAll('.react-flow__edge-path')].filter((p) => p.getAttribute('d')).length;
        if (document.querySelectorAll('.rtc').length === components && drawn === edges &&
            document.querySelectorAll('.rtc[data-state="ACTIVE"]').length === active) resolve();
        else requestAnimationFrame(check);
      };
      check();
    });
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    return performance.now() - t0;
  }, { system, components, edges, active });
}

function get(port, path, headers = {}) {
  return new Promise((resolve, reject) => {
    const req = request({ host: '127.0.0.1', port, path, headers }, (res) => {
      res.resume();
      resolve(res);
    });
    req.on('upgrade', (res, socket) => { socket.destroy(); resolve(res); });
    // A refused WebSocket is closed without an answer.
    req.on('error', (err) => (err.code === 'ECONNRESET' ? resolve({ statusCode: 0 }) : reject(err)));
    req.end();
  });
}

const upgrade = { Connection: 'Upgrade', Upgrade: 'websocket', 'Sec-WebSocket-Version': '13', 'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==' };

before(async () => {
  chromium = await browser();
  server = new ArmSystem();
  // No naming service: the page gets its systems from the test.
  server.ns = `127.0.0.1:${await freePort()}`;
});

after(async () => {
  await chromium?.close();
  await server?.stop();
});

test('50 components and 200 connections: first draw and an update under 500 ms', async () => {
  const url = await server.startWeb();
  const system = generated(50, 200);
  // Ten components change state, five connections go and five come.
  const next = structuredClone(system);
  for (let i = 0; i < 10; ++i) next.components[i * 5].state = 'INACTIVE';
  next.connections.splice(0, 5);
  for (let n = 0; n < 5; ++n)
    next.connections.push({ id: `d${n}`, name: `d${n}`, from: { component: next.components[n].path, port: 'out3' }, to: { component: next.components[n + 20].path, port: 'in3' }, properties: {} });
  // The best of three fresh pages: on a loaded machine one draw can wait
  // for the CPU; the page's own cost is what the best one shows.
  const firsts = [], updates = [];
  for (let round = 0; round < 3; ++round) {
    const page = await chromium.newPage({ viewport: { width: 1600, height: 1000 } });
    await page.goto(url);
    await page.waitForFunction(() => window.__rtmWeb);
    firsts.push(await timeDraw(page, system, 50, 200, 50));
    updates.push(await timeDraw(page, next, 50, 200, 40));
    if (process.env.EDITOR_SCREENSHOTS && round === 0) await page.screenshot({ path: `${process.env.EDITOR_SCREENSHOTS}/editor-50.png` });
    await page.close();
  }
  const first = Math.min(...firsts), update = Math.min(...updates);
  console.log(`first draw ${firsts.map((t) => t.toFixed(0)).join(', ')} ms; update ${updates.map((t) => t.toFixed(0)).join(', ')} ms`);
  assert.ok(first < 500, `first draw took ${firsts.join(', ')} ms`);
  assert.ok(update < 500, `update took ${updates.join(', ')} ms`);
});

test('only loopback names, and WebSockets from the page\'s own origin', async () => {
  const port = Number(new URL(server.url).port);
  assert.equal((await get(port, '/', { Host: `127.0.0.1:${port}` })).statusCode, 200);
  // A page of another site reaching this server through a name of its own.
  assert.equal((await get(port, '/', { Host: `rebound.example:${port}` })).statusCode, 403);
  assert.equal((await get(port, '/ws', { ...upgrade, Host: `127.0.0.1:${port}`, Origin: `http://127.0.0.1:${port}` })).statusCode, 101);
  assert.notEqual((await get(port, '/ws', { ...upgrade, Host: `127.0.0.1:${port}`, Origin: 'http://other.example' })).statusCode, 101);
});

test('bound beyond loopback: the printed token, then its cookie', async () => {
  const other = new ArmSystem();
  other.ns = server.ns;
  try {
    const url = new URL(await other.startWeb(['--bind', '0.0.0.0']));
    const token = url.searchParams.get('token');
    assert.match(token, /^[0-9a-f]{32}$/);
    const port = Number(url.port);
    const host = { Host: `127.0.0.1:${port}` };
    assert.equal((await get(port, '/', host)).statusCode, 403);
    assert.equal((await get(port, '/?token=wrong', host)).statusCode, 403);
    const admitted = await get(port, `/?token=${token}`, host);
    assert.equal(admitted.statusCode, 303);
    const cookie = admitted.headers['set-cookie'][0].split(';')[0];
    assert.equal((await get(port, '/', { ...host, Cookie: cookie })).statusCode, 200);
    assert.notEqual((await get(port, '/ws', { ...upgrade, ...host, Origin: `http://127.0.0.1:${port}` })).statusCode, 101);
    assert.equal((await get(port, '/ws', { ...upgrade, ...host, Origin: `http://127.0.0.1:${port}`, Cookie: cookie })).statusCode, 101);
    // The browser follows the printed URL into the page.
    const page = await chromium.newPage();
    await page.goto(`http://127.0.0.1:${port}/?token=${token}`);
    await until('the page connected', async () => (await page.getByTestId('status').innerText()) === 'connected', 10);
    await page.close();
  } finally {
    await other.stop();
  }
});
