// The settings host measured in the real browser (Debian's Chromium): first paint of the pane
// after the click, the excluded-packages screen with 10,000 and 100,000 packages (first rows,
// scrolling to the last row and flipping it), the host's memory with that screen open, and the
// host's wake-ups while nobody uses it.
//
//   node bench/settings_host.mjs [--fixture] [BUILD_DIR] [IDLE_SECONDS]   (defaults: build/plain, 30)
//
// --fixture measures the host's own fixture bundle (rows "Row 00000"...) instead of the pane.
import { readFileSync } from 'node:fs';
import { resolve, dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const top = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const args = process.argv.slice(2);
const fixture = args[0] === '--fixture' ? args.shift() : null;
process.env.TW_BUILD_DIR = resolve(args[0] || join(top, 'build/plain'));
process.env.TW_SOURCE_DIR = top;
const idleSeconds = Number(args[1] || 30);
const entry = fixture ? 'Table Fixture' : 'Mooringbell';
const tableLink = fixture ? 'Rows' : 'Excluded Packages';
const { TestSystem } = await import('../tests/browser/lib/system.mjs');

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const kib = (pid, key) => Number(new RegExp(`^${key}:\\s+(\\d+)`, 'm').exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
const switches = (pid) => readFileSync(`/proc/${pid}/status`, 'utf8').match(/ctxt_switches:\s+\d+/g).reduce((s, l) => s + Number(l.split(/\s+/)[1]), 0);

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

async function measure(packages) {
  const system = new TestSystem(`bench-${packages}`);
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
    results.hostRssKiB = kib(pid, 'VmRSS');
    results.hostHwmKiB = kib(pid, 'VmHWM');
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
      results.hostRssAfterScrollKiB = kib(pid, 'VmRSS');
    }
    const before = switches(pid);
    await new Promise((r) => setTimeout(r, idleSeconds * 1000));
    results.idleWakeups = switches(pid) - before;
    results.idleSeconds = idleSeconds;
    return results;
  } finally {
    await system.stop();
  }
}

const rows = [];
for (const count of [10000, 100000]) rows.push(await measure(count));
const fmt = (v) => (typeof v === 'number' ? (Number.isInteger(v) ? String(v) : v.toFixed(1)) : String(v ?? '-'));
console.log(fixture ? 'Fixture bundle (host and browser only):' : 'tidewatch.bundle:');
console.log('| packages | open pane (ms) | first rows (ms) | rows made | scroll to last + flip (ms) | scroll step (ms) | host RSS open (KiB) | after scrolling (KiB) | idle wake-ups |');
console.log('|---|---|---|---|---|---|---|---|---|');
for (const r of rows) {
  console.log(`| ${r.packages} | ${fmt(r.openPaneMs)} | ${fmt(r.firstRowsMs)} | ${r.rowsInDocument} | ${fmt(r.lastRowFlipMs)} | ${fmt(r.scrollStepMs)} | ${r.hostRssKiB} | ${fmt(r.hostRssAfterScrollKiB)} | ${r.idleWakeups} in ${r.idleSeconds} s |`);
}
