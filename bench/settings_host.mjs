// The settings host measured in the real browser (Debian's Chromium): first paint of the pane after
// the click, the excluded-packages screen with 10,000 and 100,000 packages (first rows, scrolling to
// the last row and flipping it), the host's memory with that screen open, after opening it again
// and after five more requests to open it, and the host's wake-ups while nobody uses it.
//
//   node bench/settings_host.mjs [--fixture] [--before OLD_BUILD] [--runs N] [BUILD] [IDLE_SECONDS]
//
// BUILD defaults to build/plain, IDLE_SECONDS to 30. With --before, the two builds are measured in
// turns, N runs each (default 3), and each figure is the median of a build's runs, so a busy
// machine weighs on both alike. --fixture measures the host's own fixture bundle ("Row 00000"...).
// Idle wake-ups are counted after a settling time in which connections the browser left idle are
// closed (the host closes a connection that has no request under way after 10 s).
import { readFileSync } from 'node:fs';
import { resolve, dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const top = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  if (at < 0) return fallback;
  const [, value] = args.splice(at, 2);
  return value;
};
const fixture = args.includes('--fixture') ? args.splice(args.indexOf('--fixture'), 1)[0] : null;
const before = option('--before', null);
const runs = Number(option('--runs', before ? 3 : 1));
const after = resolve(args[0] || join(top, 'build/plain'));
const idleSeconds = Number(args[1] || 30);
const settleSeconds = 12;
const entry = fixture ? 'Table Fixture' : 'Mooringbell';
const tableLink = fixture ? 'Rows' : 'Excluded Packages';
process.env.TW_BUILD_DIR = after;
process.env.TW_SOURCE_DIR = top;
const { TestSystem } = await import('../tests/browser/lib/system.mjs');

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const kib = (pid, key) => Number(new RegExp(`^${key}:\\s+(\\d+)`, 'm').exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
const switches = (pid) => readFileSync(`/proc/${pid}/status`, 'utf8').match(/ctxt_switches:\s+\d+/g).reduce((s, l) => s + Number(l.split(/\s+/)[1]), 0);
const sleep = (seconds) => new Promise((r) => setTimeout(r, seconds * 1000));

// In the page: the time from the click to the frame after `ready()` holds (rows in the document).
async function clickToPaint(page, clickSelector, readySource) {
  return page.evaluate(async ({ clickSelector, readySource }) => {
    const ready = new Function(`return (${readySource})`);
    const target = [...document.querySelectorAll(clickSelector.css)].find((n) => n.textContent.trim().startsWith(clickSelector.text));
    const start = performance.now();
    target.click();
    while (!ready()) await new Promise((r) => setTimeout(r, 1));
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    return performance.now() - start;
  }, { clickSelector, readySource });
}

// The page's own request to open the table screen from a fresh root, `times` over, as a page (or
// anyone with the session) may send it: the pane's root is opened anew, then its row chosen.
async function openByRequest(page, times, entryLabel, rowLabel) {
  return page.evaluate(async ({ times, entryLabel, rowLabel }) => {
    const token = document.querySelector('meta[name="tidewatch-token"]').content;
    const post = async (path, fields) => (await fetch(path, { method: 'POST', body: new URLSearchParams(fields),
      headers: { 'X-Tidewatch-Token': token, 'Content-Type': 'application/x-www-form-urlencoded' } })).json();
    const entries = (await (await fetch('/api/entries')).json()).entries;
    const root = (await post('/api/open', { entry: entries.find((e) => e.label === entryLabel).id })).screen;
    const row = root.groups.flatMap((g) => g.rows).find((r) => r.label === rowLabel).row;
    for (let i = 0; i < times; i++) await post(`/api/screens/${root.id}/select`, { row });
  }, { times, entryLabel, rowLabel });
}

async function measure(build, packages) {
  const system = new TestSystem(`bench-${packages}`, { build });
  try {
    system.makeDevice({ packages });
    if (fixture) system.installTableFixture(packages);
    else system.installBundle();
    await system.startBus();
    await system.startHost('iphone');
    const page = await system.openBrowser({ width: 800, height: 900 });
    const pid = system.host.pid;
    const results = { packages };

    const opens = [];
    for (let i = 0; i < 5; i++) {
      // Drawn: the pane's title and rows replace the root list in one go.
      opens.push(await clickToPaint(page, { css: '#screen .row', text: entry }, `document.getElementById('title').textContent === ${JSON.stringify(entry)}`));
      await page.locator('#back').click();
      await page.waitForFunction(() => document.getElementById('title').textContent === 'Settings');
    }
    results.openPaneMs = median(opens);
    await page.locator('#screen .row', { hasText: entry }).click();
    await page.locator('#screen .row', { hasText: tableLink }).waitFor();

    results.firstRowsMs = await clickToPaint(page, { css: '#screen .row', text: tableLink }, "document.querySelector('#screen .table-row')");
    results.rowsInDocument = await page.locator('#screen .table-row').count();
    await sleep(1); // memory as it stays while the screen is open
    results.hostRssKiB = kib(pid, 'VmRSS');
    // Back and open again: the first screen's copy is gone, the second costs what the first did.
    await page.locator('#back').click();
    await page.locator('#screen .row', { hasText: tableLink }).waitFor();
    await page.locator('#screen .row', { hasText: tableLink }).click();
    await page.locator('#screen .table-row').first().waitFor();
    await sleep(1);
    results.reopenedRssKiB = kib(pid, 'VmRSS');
    const last = packages - 1;
    if (packages > 0) {
      results.lastRowFlipMs = await page.evaluate(async (last) => {
        const scroll = document.querySelector('.table-scroll');
        const start = performance.now();
        scroll.scrollTop = scroll.scrollHeight;
        let toggle;
        while (!(toggle = document.querySelector(`[data-key="cell-${last}"]`))) await new Promise((r) => setTimeout(r, 1));
        const before = toggle.getAttribute('aria-checked');
        toggle.click();
        while (document.querySelector(`[data-key="cell-${last}"]`)?.getAttribute('aria-checked') === before) await new Promise((r) => setTimeout(r, 1));
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        return performance.now() - start;
      }, last);
      // Scrolling through: a page of rows every frame, the time per step once rows are drawn.
      results.scrollStepMs = await page.evaluate(async () => {
        const scroll = document.querySelector('.table-scroll');
        const times = [];
        for (let i = 0; i < 40; i++) {
          const start = performance.now();
          scroll.scrollTop = (scroll.scrollHeight * i) / 40;
          while (![...document.querySelectorAll('.table-row')].some((n) => Math.abs(n.offsetTop - scroll.scrollTop) < 500)) await new Promise((r) => setTimeout(r, 1));
          await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
          times.push(performance.now() - start);
        }
        times.sort((a, b) => a - b);
        return times[Math.floor(times.length / 2)];
      });
    }
    // Five more requests to open the screen on one root list.
    await openByRequest(page, 5, entry, tableLink);
    await sleep(1);
    results.fiveMoreOpensRssKiB = kib(pid, 'VmRSS');
    await page.reload();
    await page.waitForSelector('body[data-ready="true"]');
    await sleep(settleSeconds);
    const before = switches(pid);
    await sleep(idleSeconds);
    results.idleWakeups = switches(pid) - before;
    return results;
  } finally {
    await system.stop();
  }
}

const builds = before ? [['before', resolve(before)], ['after', after]] : [['this build', after]];
const fmt = (v) => (typeof v === 'number' ? (Number.isInteger(v) ? String(v) : v.toFixed(1)) : String(v ?? '-'));
const table = [];
for (const count of [10000, 100000]) {
  const byBuild = new Map(builds.map(([name]) => [name, []]));
  for (let run = 0; run < runs; run++)
    for (const [name, build] of builds) byBuild.get(name).push(await measure(build, count));
  for (const [name, results] of byBuild) {
    const values = (key) => results.map((r) => r[key]).filter((v) => v !== undefined);
    const pick = (key) => (values(key).length ? median(values(key)) : undefined);
    // A time with the range of the runs beside its median.
    const spread = (key) => (values(key).length > 1 ? `${fmt(pick(key))} (${fmt(Math.min(...values(key)))}–${fmt(Math.max(...values(key)))})` : fmt(pick(key)));
    table.push({ name, count, runs: results.length, pick, spread });
  }
}
const mib = (k) => (k === undefined ? '-' : (k / 1024).toFixed(1));
console.log(`${fixture ? 'Fixture bundle (host and browser only)' : 'tidewatch.bundle'}; medians of ${runs} run(s) per build, idle after ${settleSeconds} s settling:`);
console.log('| build | packages | open pane (ms) | first rows (ms) | rows made | host RSS, screen open (MiB) | opened again (MiB) | 5 more opens (MiB) | scroll to last + flip (ms) | scroll step (ms) | idle wake-ups |');
console.log('|---|---|---|---|---|---|---|---|---|---|---|');
for (const { name, count, pick, spread } of table) {
  console.log(`| ${name} | ${count} | ${spread('openPaneMs')} | ${spread('firstRowsMs')} | ${fmt(pick('rowsInDocument'))} | ${mib(pick('hostRssKiB'))} | ${mib(pick('reopenedRssKiB'))} | ${mib(pick('fiveMoreOpensRssKiB'))} | ${spread('lastRowFlipMs')} | ${spread('scrollStepMs')} | ${fmt(pick('idleWakeups'))} in ${idleSeconds} s |`);
}
