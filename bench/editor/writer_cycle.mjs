#!/usr/bin/env node
// Does an open rtm-web page disturb the writers it plots? The arm's
// two-process set-up runs with its chain active; in interleaved rounds,
// without a page and with one plotting Tessavar0.q and Pelorine0.u, rtm-ctl
// hz measures both writers' rate and the spread of their intervals.
//
// Usage: BUILD_DIR=build node bench/editor/writer_cycle.mjs [ROUNDS]   (default 3)
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

if (process.argv.includes('--help') || process.argv.includes('-h')) {
  console.log('usage: BUILD_DIR=build node bench/editor/writer_cycle.mjs [ROUNDS]   (default 3)\n' +
    'the rate and interval spread of Tessavar0.q and Pelorine0.u (rtm-ctl hz, 5 s each),\n' +
    'rounds without and with an rtm-web page plotting both, interleaved');
  process.exit(0);
}
const root = join(dirname(fileURLToPath(import.meta.url)), '../..');
process.env.SOURCE_DIR ??= root;
process.env.BUILD_DIR = join(root, process.env.BUILD_DIR ?? 'build');
const { ArmSystem, browser, until } = await import(join(root, 'tests/editor/system.mjs'));
const rounds = Number(process.argv[2] ?? 3);

const system = new ArmSystem();
const chromium = await browser();
try {
  await system.start();
  await system.ctl('activate', 'Pelorine0');
  await system.ctl('activate', 'Quandrel0');
  const url = await system.startWeb();
  const measure = async (port) => {
    const lines = (await system.ctl('hz', port, '--count', '6')).trim().split('\n').slice(1); // the first second settles
    const values = lines.map((l) => l.match(/rate ([\d.]+) Hz .* max ([\d.]+) ms +std ([\d.]+) ms/)).filter(Boolean);
    const mean = (i) => values.reduce((s, v) => s + Number(v[i]), 0) / values.length;
    return { rate: mean(1), max: Math.max(...values.map((v) => Number(v[2]))), std: mean(3) };
  };
  const results = { without: [], with: [] };
  for (let r = 0; r < rounds; ++r) {
    for (const condition of ['without', 'with']) {
      let page;
      if (condition === 'with') {
        page = await chromium.newPage({ viewport: { width: 1400, height: 900 } });
        await page.goto(url);
        await until('the page', async () => (await page.locator('.rtc').count()) === 3, 20);
        await page.locator('.react-flow__node[data-id$="/Tessavar0.rtc"] .port-name[data-port="q"]').click();
        await page.locator('.react-flow__node[data-id$="/Pelorine0.rtc"] .port-name[data-port="u"]').click();
        const path = (name) => page.locator(`.react-flow__node[data-id$="/${name}.rtc"]`).getAttribute('data-id');
        const keys = [`${await path('Tessavar0')}:q`, `${await path('Pelorine0')}:u`];
        await until('both plotted', () => page.evaluate((k) => k.every((key) => window.__rtmWeb.plot(key)?.t.length > 100), keys), 10);
        // Measured once the page has loaded and drawn: what stays is the plotting.
        await new Promise((r) => setTimeout(r, 2000));
      }
      const [q, u] = await Promise.all([measure('Tessavar0.q'), measure('Pelorine0.u')]);
      results[condition].push({ q, u });
      console.log(`round ${r + 1} ${condition.padEnd(7)} page: q ${q.rate.toFixed(2)} Hz std ${q.std.toFixed(3)} ms max ${q.max.toFixed(3)} ms | u ${u.rate.toFixed(2)} Hz std ${u.std.toFixed(3)} ms max ${u.max.toFixed(3)} ms`);
      await page?.close();
    }
  }
  for (const port of ['q', 'u']) {
    const avg = (c, k) => results[c].reduce((s, x) => s + x[port][k], 0) / results[c].length;
    console.log(`${port}: rate ${avg('without', 'rate').toFixed(2)} -> ${avg('with', 'rate').toFixed(2)} Hz, ` +
      `interval std ${avg('without', 'std').toFixed(3)} -> ${avg('with', 'std').toFixed(3)} ms (ratio ${(avg('with', 'std') / avg('without', 'std')).toFixed(2)})`);
  }
} finally {
  await chromium.close();
  await system.stop();
}
