// What a screen reader is given: status rows as live regions that keep their node when their value
// changes, footers as the descriptions of their group's controls, navigation rows as plain
// buttons, and a page title that follows the screen.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withSystem, SETTINGS } from './lib/system.mjs';
import { openPane, push, back } from './lib/pane.mjs';

const STATUS_ROWS = ['Last Check', 'Next Check', 'Last Attempt'];

test('status rows announce their changes; footers describe controls; the page title follows the screen', () => withSystem('screen-reader', async (system) => {
  system.makeDevice();
  system.installBundle();
  await system.startBus();
  await system.startHost('iphone');
  const page = await system.openBrowser();
  assert.equal(await page.title(), 'Settings');
  await openPane(page);
  assert.equal(await page.title(), 'Mooringbell – Settings');

  // Each status row is a polite, atomic live region ("Last Check: 12/16/26, 9:24 PM" is read
  // whole); a region announces only changes of a node that stays, so the rows are marked here
  // and must still be the same nodes after the file changed.
  const region = (label) => page.locator('#screen [aria-live="polite"]', { has: page.locator('.label', { hasText: label }) });
  for (const label of STATUS_ROWS) {
    assert.equal(await region(label).getAttribute('aria-atomic'), 'true', label);
    await region(label).evaluate((node) => { node.dataset.marked = 'kept'; });
  }
  system.writePlist(SETTINGS, { ...system.settings(), lastUpdate: '700000000', enabled: true, nextUpdate: '700003600' });
  await page.waitForFunction(() => /\d/.test(document.querySelector('#screen [data-value-of="Last Check"]').textContent));
  await page.waitForFunction(() => /\d/.test(document.querySelector('#screen [data-value-of="Next Check"]').textContent));
  for (const label of STATUS_ROWS) assert.equal(await region(label).getAttribute('data-marked'), 'kept', `${label} kept its node`);
  assert.match(await region('Last Check').textContent(), /^Last Check:\d/);

  // The reset's warning is heard with the button; every footer describes its group's controls.
  const described = (name) => page.locator('#screen').getByRole('button', { name, exact: true }).evaluate((node) =>
    (node.getAttribute('aria-describedby') || '').split(' ').filter(Boolean).map((id) => document.getElementById(id).textContent).join(' '));
  assert.match(await described('Reset All Settings'), /^Turns checking off and restores every setting\./);
  assert.match(await described('Excluded Packages'), /left out of every check/);
  assert.equal(await page.locator('[aria-haspopup]').count(), 0, 'navigation rows are not menus');
  assert.equal(await page.locator('#screen section[aria-label], #screen [role=region]').count(), 0, 'groups are not landmarks');

  await push(page, 'Excluded Packages');
  assert.equal(await page.title(), 'Excluded Packages – Settings');
  await back(page);
  assert.equal(await page.title(), 'Mooringbell – Settings');
}));

// A screen reader keeps its place in a list only while the list's nodes stay: the root list's rows
// are the same nodes after screens open and close and the settings file changes. On an iPad the
// list stays beside the pane; on an iPhone it comes back after Back.
for (const [device, list] of [['ipad', '#root-list'], ['iphone', '#screen']]) {
  test(`${device}: the root list keeps its row nodes through screen changes and live updates`, () => withSystem(`root-list-kept-${device}`, async (system) => {
    system.makeDevice();
    system.installBundle();
    await system.startBus();
    await system.startHost(device);
    const page = await system.openBrowser();
    assert.ok(await page.evaluate((list) => { window.rootRows = [...document.querySelectorAll(`${list} button.row`)]; return window.rootRows.length; }, list) > 0);
    await openPane(page);
    await push(page, 'Check Every');
    await back(page);
    system.writePlist(SETTINGS, { ...system.settings(), lastUpdate: '700000000', enabled: true });
    await page.waitForFunction(() => /\d/.test(document.querySelector('#screen [data-value-of="Last Check"]').textContent));
    if (device === 'iphone') await back(page);
    const kept = await page.evaluate((list) => {
      const now = [...document.querySelectorAll(`${list} button.row`)];
      return now.length === window.rootRows.length && now.every((node, i) => node === window.rootRows[i]);
    }, list);
    assert.ok(kept, 'the same row nodes');
    if (device === 'ipad') assert.equal(await page.locator('#root-list [aria-current=page]').textContent(), 'Mooringbell');
  }));
}
