// The pane by keyboard alone: the windowed exclusion table as a grid, focus coming back to the
// row that opened a screen or a dialog, Escape and Alt+Left as Back, the sound list as a radio
// group, and focused rows kept clear of the translucent bar.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withSystem, waitFor, packageId } from './lib/system.mjs';

const MAX_TABS = 80;

// The focused element's data-key, role and accessible name as the page gives them.
const focused = (page) => page.evaluate(() => {
  const node = document.activeElement;
  return { key: node?.dataset?.key ?? null, role: node?.getAttribute('role') ?? node?.tagName.toLowerCase(), text: node?.textContent.trim() ?? '' };
});

// Presses `key` (Tab or Shift+Tab) until the focused element satisfies `wanted`.
async function pressUntil(page, key, wanted, what) {
  for (let i = 0; i < MAX_TABS; i++) {
    await page.keyboard.press(key);
    if (wanted(await focused(page))) return;
  }
  throw new Error(`${what} was not reached with ${key}`);
}

const titleIs = (page, title) => page.waitForFunction((title) => document.getElementById('title').textContent === title, title);
const focusIs = (page, key) => page.waitForFunction((key) => document.activeElement?.dataset?.key === key, key);
const keyOfRow = (page, label) => page.locator('#screen [data-key]', { hasText: label }).first().getAttribute('data-key');

async function openPaneByKeyboard(page) {
  await pressUntil(page, 'Tab', (f) => f.text === 'Mooringbell', 'the pane entry');
  await page.keyboard.press('Enter');
  await titleIs(page, 'Mooringbell');
  await page.locator('#screen .group').first().waitFor();
}

async function paneSystem(system, device, packages) {
  system.makeDevice({ packages });
  system.installBundle();
  await system.startBus();
  await system.startHost(device);
  const page = await system.openBrowser();
  await openPaneByKeyboard(page);
  return page;
}

// Is the focused element fully inside the table's frame, below the bars?
const focusedRowInView = (page) => page.evaluate(() => {
  const row = document.activeElement.closest('.table-row').getBoundingClientRect();
  const frame = document.querySelector('[data-frame=table]').getBoundingClientRect();
  const bar = document.querySelector('#detail .navbar').getBoundingClientRect();
  return row.top >= bar.bottom - 0.5 && row.bottom <= frame.bottom + 0.5;
});

test('the last of 10,000 packages is reached with End and flipped with Space; the grid keeps one focus position', () => withSystem('keyboard-table', async (system) => {
  const page = await paneSystem(system, 'iphone', 10000);
  assert.equal(await page.title(), 'Mooringbell – Settings');
  await pressUntil(page, 'Tab', (f) => f.text.startsWith('Excluded Packages'), 'the Excluded Packages row');
  const opener = (await focused(page)).key;
  await page.keyboard.press('Enter');
  await titleIs(page, 'Excluded Packages');
  assert.equal(await page.title(), 'Excluded Packages – Settings');
  const grid = page.getByRole('grid', { name: 'Excluded Packages' });
  assert.equal(await grid.getAttribute('aria-rowcount'), '10000');
  // Into the table: one Tab stop, the first row's switch.
  await pressUntil(page, 'Tab', (f) => f.role === 'switch', 'the table');
  assert.equal((await focused(page)).key, 'cell-0');
  assert.equal(await page.locator('#screen [tabindex="0"]').count(), 1, 'one Tab stop in the grid');

  await page.keyboard.press('End');
  await focusIs(page, 'cell-9999');
  assert.ok(await focusedRowInView(page), 'the last row is scrolled into view');
  assert.equal(await page.locator('.table-row[data-row="9999"]').getAttribute('aria-rowindex'), '10000');
  await page.keyboard.press('Space');
  await waitFor(() => system.settings()[packageId(9999)] === true, 'the exclusion to be written');
  await page.waitForFunction(() => document.activeElement?.getAttribute('aria-checked') === 'true');
  assert.equal((await focused(page)).key, 'cell-9999', 'the focus stays on the flipped switch');
  assert.ok(await page.locator('#screen .table-row').count() < 80, 'still only a window of rows');

  // The other moves, each landing on a row that is in view. A page is the rows that fit below
  // the bar, less one.
  const page_ = await page.evaluate(() => {
    const scroll = document.querySelector('.table-scroll');
    return Math.floor((scroll.clientHeight - 64) / 44) - 1;
  });
  const moves = [['ArrowUp', 9998], ['PageUp', 9998 - page_], ['PageDown', 9998], ['Home', 0], ['ArrowDown', 1], ['PageDown', 1 + page_]];
  for (const [key, row] of moves) {
    await page.keyboard.press(key);
    await focusIs(page, `cell-${row}`);
    assert.ok(await focusedRowInView(page), `${key} brings row ${row} into view`);
  }
  // Left and right move between the name and the switch of the same row.
  await page.keyboard.press('ArrowLeft');
  await page.waitForFunction(() => document.activeElement?.getAttribute('role') === 'gridcell');
  assert.equal((await focused(page)).text, `Package ${String(1 + page_).padStart(5, '0')}`);
  await page.keyboard.press('ArrowRight');
  await focusIs(page, `cell-${1 + page_}`);

  // Escape goes back, and the focus returns to the row that opened the table.
  await page.keyboard.press('Escape');
  await titleIs(page, 'Mooringbell');
  await focusIs(page, opener);
  assert.equal(await page.title(), 'Mooringbell – Settings');
  assert.deepEqual(system.consoleErrors, []);
}));

for (const device of ['iphone', 'ipad']) {
  test(`${device}: focus returns to the opening row after Back, a choice and each dialog; the sounds are one radio group`, () => withSystem(`keyboard-focus-${device}`, async (system) => {
    const page = await paneSystem(system, device, 0);
    // The pushed pane's title has the focus.
    assert.equal(await page.evaluate(() => document.activeElement.id), 'title');

    // A chooser, a choice by arrow key, and Alt+Left back to the row that opened it.
    await pressUntil(page, 'Tab', (f) => f.text.startsWith('Check Every'), 'the interval row');
    const interval = (await focused(page)).key;
    await page.keyboard.press('Enter');
    await titleIs(page, 'Check Every');
    await page.keyboard.press('Tab');
    assert.deepEqual(await focused(page), { key: await keyOfRow(page, '12 hours'), role: 'radio', text: '12 hours' });
    await page.keyboard.press('ArrowDown');
    await waitFor(() => system.settings().updateInterval === 24, 'the next interval to be chosen');
    await page.waitForFunction(() => document.activeElement?.getAttribute('aria-checked') === 'true');
    await page.keyboard.press('Alt+ArrowLeft');
    await titleIs(page, 'Mooringbell');
    await focusIs(page, interval);
    assert.equal(await page.locator('#screen').getByRole('button', { name: 'Check Every: 24 hours' }).getAttribute('data-key'), interval);

    // The sounds: one Tab stop, the arrows move the choice, Tab leaves the group.
    await pressUntil(page, 'Tab', (f) => f.text.startsWith('Sound'), 'the sound row');
    const sound = (await focused(page)).key;
    await page.keyboard.press('Enter');
    await titleIs(page, 'Sound');
    assert.equal(await page.locator('#screen [role=radio][tabindex="0"]').count(), 1);
    await page.keyboard.press('Tab');
    const first = await focused(page);
    assert.equal(first.role, 'radio');
    await page.keyboard.press('ArrowUp');
    await page.waitForFunction((old) => document.activeElement?.dataset.key !== old && document.activeElement.getAttribute('aria-checked') === 'true', first.key);
    await page.keyboard.press('Tab');
    assert.notEqual((await focused(page)).role, 'radio', 'Tab leaves the radio group');
    await page.locator('#back').focus();
    await page.keyboard.press('Enter');
    await titleIs(page, 'Mooringbell');
    await focusIs(page, sound);

    // Dialogs: Escape answers an alert with its cancel button at the first press; the focus
    // returns to the row that opened the alert or the mail sheet.
    for (const [row, dialog] of [['Donate', '#alert'], ['Alert Style', '#alert'], ['Contact Support', '#mail']]) {
      await pressUntil(page, 'Tab', (f) => f.text === row, `the ${row} row`);
      const opener = (await focused(page)).key;
      await page.keyboard.press('Enter');
      await page.locator(`${dialog}[open]`).waitFor();
      await page.keyboard.press('Escape');
      await page.waitForFunction((selector) => !document.querySelector(`${selector}[open]`), dialog);
      await focusIs(page, opener);
    }
    assert.deepEqual(system.busLines('opened'), [], 'a cancelled alert opens nothing');
    assert.deepEqual(system.consoleErrors, []);
  }));
}

test('every control of the pane, reached backwards with Shift+Tab, shows clear of the bar', () => withSystem('keyboard-under-bar', async (system) => {
  const page = await paneSystem(system, 'iphone', 0);
  await page.locator('#screen').getByRole('button', { name: 'Reset All Settings', exact: true }).focus();
  const hidden = [];
  for (let i = 0; i < MAX_TABS; i++) {
    const place = await page.evaluate(() => {
      const node = document.activeElement;
      if (!node.closest('#screen')) return null;
      const box = node.getBoundingClientRect();
      const bar = document.querySelector('#detail .navbar').getBoundingClientRect();
      const content = document.getElementById('screen').getBoundingClientRect();
      return { name: node.getAttribute('aria-label') || node.textContent.trim(), clear: box.top >= bar.bottom - 0.5 && box.bottom <= content.bottom + 0.5 };
    });
    if (!place) break;
    if (!place.clear) hidden.push(place.name);
    if (place.name === 'Check for Updates') await system.screenshot('focus-under-bar-iphone');
    await page.keyboard.press('Shift+Tab');
  }
  assert.deepEqual(hidden, []);
}));

test('a press answered late leaves the focus where the user has moved it; the next dialog returns to its own row', () => withSystem('keyboard-late-answer', async (system) => {
  const page = await paneSystem(system, 'iphone', 0);
  // The host's answer to an alert's button reaches the page only when the test lets it; the test
  // hears when the page has read it (it acts on it in the same turn).
  await page.evaluate(() => {
    const fetch = window.fetch;
    const held = new Promise((resolve) => { window.releaseAnswer = resolve; });
    window.fetch = async (path, options) => {
      const response = await fetch(path, options);
      if (!String(path).endsWith('/press')) return response;
      await held;
      const read = response.json.bind(response);
      response.json = async () => { const body = await read(); window.pressAnswerRead = true; return body; };
      return response;
    };
  });
  await pressUntil(page, 'Tab', (f) => f.text === 'Donate', 'the Donate row');
  await page.keyboard.press('Enter');
  await page.locator('#alert[open]').waitFor();
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('#alert[open]'));
  await pressUntil(page, 'Shift+Tab', (f) => f.text === 'Alert Style', 'the Alert Style row');
  const moved = (await focused(page)).key;
  await page.evaluate(() => window.releaseAnswer());
  await page.waitForFunction(() => window.pressAnswerRead);
  assert.equal((await focused(page)).key, moved, 'the late answer left the focus alone');
  await page.evaluate(() => { window.pressAnswerRead = false; });
  await page.keyboard.press('Enter');
  await page.locator('#alert[open]').waitFor();
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('#alert[open]'));
  await page.waitForFunction(() => window.pressAnswerRead);
  await focusIs(page, moved);
}));
