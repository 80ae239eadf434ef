// How the page looks to those who changed how things look: dark mode, forced colours, less motion
// and a window 320 px wide. Screenshots of each are kept as artifacts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withSystem } from './lib/system.mjs';
import { barsSettled, openPane, push, switchNamed } from './lib/pane.mjs';
import { seriousViolations } from './lib/axe.mjs';

async function paneSystem(system, device = 'iphone') {
  system.makeDevice({ packages: 30 });
  system.installBundle();
  await system.startBus();
  await system.startHost(device);
  const page = await system.openBrowser();
  await openPane(page);
  return page;
}

// The contrast of a switch's edge (its inset ring) against the row it sits on, as drawn now.
const switchEdgeContrast = (page, name) => switchNamed(page, name).evaluate((node) => {
  const rgb = (text) => text.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number);
  const lum = (c) => { const v = c / 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; };
  const L = ([r, g, b]) => 0.2126 * lum(r) + 0.7152 * lum(g) + 0.0722 * lum(b);
  const edge = rgb(getComputedStyle(node).boxShadow);
  let row = node.parentElement;
  while (getComputedStyle(row).backgroundColor === 'rgba(0, 0, 0, 0)') row = row.parentElement;
  const [a, b] = [L(edge), L(rgb(getComputedStyle(row).backgroundColor))].sort((x, y) => y - x);
  return (a + 0.05) / (b + 0.05);
});

test('dark mode keeps every contrast, and switches keep an edge with forced colours', () => withSystem('appearance-schemes', async (system) => {
  const page = await paneSystem(system);
  await page.emulateMedia({ colorScheme: 'dark' });
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.rows')).backgroundColor), 'rgb(28, 28, 30)');
  assert.deepEqual(await seriousViolations(page), []);
  assert.ok(await switchEdgeContrast(page, 'Check for Updates') >= 3);
  await system.screenshot('dark-pane-iphone');
  await push(page, 'Excluded Packages');
  await page.locator('#screen .table-row').first().waitFor();
  assert.deepEqual(await seriousViolations(page), []);
  await system.screenshot('dark-excluded-packages-iphone');
  await page.locator('#back').click();
  await page.locator('#screen .group').first().waitFor();

  await page.emulateMedia({ colorScheme: 'light', forcedColors: 'active' });
  assert.ok(await switchEdgeContrast(page, 'Check for Updates') >= 3);
  assert.ok(await switchEdgeContrast(page, 'Badge on Cydia') >= 3);
  await system.screenshot('forced-colours-pane-iphone');
}));

test('less motion stops the switches sliding', () => withSystem('appearance-motion', async (system) => {
  const page = await paneSystem(system);
  const duration = () => switchNamed(page, 'Badge on Cydia').evaluate((node) => getComputedStyle(node, '::after').transitionDuration);
  assert.notEqual(await duration(), '0s');
  await page.emulateMedia({ reducedMotion: 'reduce' });
  assert.equal(await duration(), '0s');
}));

// Labels and values of the pane that do not show whole: wider than their box, or outside the device.
const cutOff = (page, selector = '#screen .row .label, #screen .row .detail-text, #title, #back') => page.locator(selector).evaluateAll((nodes) => {
  const device = document.getElementById('device').getBoundingClientRect();
  return nodes.filter((n) => !n.hidden && (n.scrollWidth > n.clientWidth + 1 || n.getBoundingClientRect().right > device.right + 1))
    .map((n) => n.textContent);
});

// What larger text must leave whole on the screen on top: the title within the bar, which grows
// with it, the content starting below the bar, and every word of the title, a label or a value on
// one line (a text wraps between its words).
const textProblems = (page) => page.evaluate(() => {
  const problems = [];
  const title = document.getElementById('title');
  const bar = title.closest('.navbar').getBoundingClientRect();
  const box = title.getBoundingClientRect();
  if (title.scrollHeight > title.clientHeight + 1 || box.top < bar.top - 1 || box.bottom > bar.bottom + 1) {
    problems.push(`title "${title.textContent}" (${title.scrollHeight} px of text) is cut by its bar (${bar.height} px)`);
  }
  const content = document.getElementById('screen');
  const start = content.classList.contains('table-screen')
    ? content.querySelector('.table-row').getBoundingClientRect().top
    : content.getBoundingClientRect().top + parseFloat(getComputedStyle(content).paddingTop);
  if (start < bar.bottom - 1) problems.push(`the content starts ${bar.bottom - start} px under the bar`);
  for (const node of [title, ...content.querySelectorAll('.row .label, .row .detail-text')]) {
    const walker = document.createTreeWalker(node, NodeFilter.SHOW_TEXT);
    for (let text = walker.nextNode(); text; text = walker.nextNode()) {
      for (const word of text.data.matchAll(/\S+/g)) {
        const range = document.createRange();
        range.setStart(text, word.index);
        range.setEnd(text, word.index + word[0].length);
        const lines = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
        if (lines.size > 1) problems.push(`"${word[0]}" is broken over ${lines.size} lines`);
      }
    }
  }
  return problems;
});

test('larger text and wider text spacing cut off no label, value or title', () => withSystem('appearance-text', async (system) => {
  const page = await paneSystem(system);
  await push(page, 'Excluded Repositories');
  assert.deepEqual(await cutOff(page), [], 'a long title and its way back');
  assert.equal(await page.locator('#back').getAttribute('aria-label'), 'Back to Mooringbell');
  await page.locator('#back').click();
  await page.locator('#screen .group').first().waitFor();
  assert.deepEqual(await cutOff(page), []);
  // The spacing a user's style sheet may set (line height 1.5, letters .12em, words .16em).
  // Added through the style sheet's own rules: the page's policy refuses a new style element.
  await page.evaluate(() => document.styleSheets[0].insertRule('* { line-height: 1.5 !important; letter-spacing: .12em !important; word-spacing: .16em !important; }', document.styleSheets[0].cssRules.length));
  // The bar's labels are fitted when a screen is shown, as they would be with the user's spacing
  // in place from the start.
  await push(page, 'Excluded Repositories');
  assert.deepEqual(await cutOff(page), []);
  await page.locator('#back').click();
  await page.locator('#screen .group').first().waitFor();
  assert.deepEqual(await cutOff(page), []);
  await system.screenshot('text-spacing-iphone');
  // Twice the browser's font size: the rem sizes follow.
  await page.evaluate(() => { document.documentElement.style.fontSize = '212.5%'; });
  await barsSettled(page);
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('#screen .row .label')).fontSize), '34px');
  assert.deepEqual(await cutOff(page, '#screen .row .label, #screen .row .detail-text'), []);
  assert.deepEqual(await textProblems(page), []);
  await system.screenshot('large-text-iphone');
  // A title of two lines at that size: the bar grows to hold both, and the table below moves down.
  await push(page, 'Excluded Packages');
  await page.locator('#screen .table-row').first().waitFor();
  assert.deepEqual(await textProblems(page), []);
  await system.screenshot('large-text-two-line-title-iphone');
}));

for (const device of ['iphone', 'ipad']) {
  test(`${device}: in a window 320 px wide the device is drawn whole, without sideways scrolling`, () => withSystem(`appearance-320-${device}`, async (system) => {
    const page = await paneSystem(system, device);
    await page.setViewportSize({ width: 320, height: 640 });
    await page.waitForFunction(() => document.getElementById('device').getBoundingClientRect().right <= 320);
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= 320), 'no sideways scrolling');
    const outside = await page.locator('#screen [role=switch], #screen .detail-text').evaluateAll((nodes) =>
      nodes.filter((n) => n.getBoundingClientRect().right > 320 || n.getBoundingClientRect().left < 0).map((n) => n.getAttribute('aria-label') || n.textContent));
    assert.deepEqual(outside, []);
    // The header's centred labels are centred in the narrower cell, not where their points put them.
    const offCentre = await page.locator('#screen .custom-cell .frame-label.center > span').evaluateAll((spans) => spans.map((span) => {
      const cell = span.closest('.custom-cell').getBoundingClientRect();
      const text = span.getBoundingClientRect();
      return [span.textContent, Math.round(text.left + text.width / 2 - (cell.left + cell.width / 2))];
    }));
    assert.equal(offCentre.length, 2);
    for (const [text, off] of offCentre) assert.ok(Math.abs(off) <= 1, `"${text}" is ${off} px off the centre`);
    await switchNamed(page, 'Only on Wi-Fi').click();
    await page.waitForFunction(() => document.querySelector('#screen [role=switch][aria-label="Only on Wi-Fi"]').getAttribute('aria-checked') === 'true');
    await system.screenshot(`narrow-320-${device}`);
    // Twice the zoom of a 1100-px window is a 550-px one.
    await page.setViewportSize({ width: 550, height: 700 });
    await page.waitForFunction(() => document.getElementById('device').getBoundingClientRect().right <= 550);
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= 550));
    await system.screenshot(`zoom-200-${device}`);
    // Back to 320 px, with twice the browser's font size as well.
    await page.setViewportSize({ width: 320, height: 640 });
    await page.evaluate(() => { document.documentElement.style.fontSize = '212.5%'; });
    await page.waitForFunction(() => document.getElementById('device').getBoundingClientRect().right <= 320);
    await barsSettled(page);
    assert.deepEqual(await cutOff(page), []);
    assert.deepEqual(await textProblems(page), []);
    await system.screenshot(`large-text-320-${device}`);
  }));
}
