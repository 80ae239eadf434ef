// Every screen of the pane and of the host, on both device profiles, audited by axe-core against
// WCAG 2.2 A and AA: no serious or critical violation anywhere.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withSystem } from './lib/system.mjs';
import { openPane, push, back } from './lib/pane.mjs';
import { seriousViolations } from './lib/axe.mjs';

const button = (page, name) => page.locator('#screen').getByRole('button', { name, exact: true });

// Each screen as a user reaches it from the pane's root, and how to leave it again.
const SCREENS = [
  ['pane', async () => {}, async () => {}],
  ['interval chooser', (page) => push(page, 'Check Every'), back],
  ['sound chooser', (page) => push(page, 'Sound'), back],
  ['excluded packages', async (page) => {
    await push(page, 'Excluded Packages');
    await page.locator('#screen .table-row').first().waitFor();
  }, back],
  ['excluded repositories, none', async (page) => {
    await push(page, 'Excluded Repositories');
    await page.locator('#screen .table-empty').waitFor();
  }, back],
  ['what is sent', async (page) => {
    await push(page, 'What Is Sent');
    await page.locator('#screen .table-row').first().waitFor();
  }, back],
  ['alert style alert', async (page) => {
    await button(page, 'Alert Style').click();
    await page.locator('#alert[open]').waitFor();
  }, (page) => page.locator('#alert-buttons button').first().click()],
  ['donation alert', async (page) => {
    await button(page, 'Donate').click();
    await page.locator('#alert[open]').waitFor();
  }, (page) => page.locator('#alert-buttons button').first().click()],
  ['mail sheet', async (page) => {
    await button(page, 'Contact Support').click();
    await page.locator('#mail[open]').waitFor();
  }, (page) => page.locator('#mail-cancel').click()],
];

for (const device of ['iphone', 'ipad']) {
  test(`${device}: no serious or critical WCAG 2.2 AA violation on any screen`, () => withSystem(`axe-${device}`, async (system) => {
    system.makeDevice({ packages: 30 });
    system.installBundle();
    // An entry whose bundle is missing shows the host's message screen.
    system.writePlist('/Library/PreferenceLoader/Preferences/ghost.plist', { entry: { label: 'Ghost', bundle: 'ghost', cell: 'PSLinkCell' } });
    await system.startBus();
    await system.startHost(device);
    const page = await system.openBrowser();
    const found = [];
    const audit = async (name) => {
      for (const line of await seriousViolations(page)) found.push(`${name}: ${line}`);
      await system.screenshot(`axe-${device}-${name.replace(/\W+/g, '-')}`);
    };
    await audit('root list');
    await page.getByRole('button', { name: 'Ghost', exact: true }).first().click();
    await page.locator('#screen .message').waitFor();
    await audit('missing bundle');
    if (device === 'iphone') await back(page);
    await openPane(page);
    for (const [name, reach, leave] of SCREENS) {
      await reach(page);
      await audit(name);
      await leave(page);
    }
    assert.deepEqual(found, []);
    assert.deepEqual(system.consoleErrors, []);
  }));
}
