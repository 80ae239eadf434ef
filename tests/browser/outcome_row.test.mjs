// The last attempt's row shows what the daemon's exchanges came to, live, and the excluded-
// repositories screen marks the repositories the last check could not read; the reminder switch is
// a settings row like the others.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withSystem, waitFor, SETTINGS } from './lib/system.mjs';
import { openPane, push, switchNamed, valueOf } from './lib/pane.mjs';

const attemptRow = (page) => page.locator('#screen .row.value', { has: page.locator('.label', { hasText: 'Last Attempt' }) });

// en_US short date and time: "12/16/26, 9:24 PM" (a narrow no-break space before PM).
const WHEN = String.raw`\d{1,2}/\d{1,2}/\d{2}, \d{1,2}:\d{2}\s[AP]M`;

test('a failing service shows as failing with the reason, and its recovery as a check, without a reload', () => withSystem('outcome-row', async (s) => {
  const [readable, unreadable] = ['https://a.example.org/', 'https://b.example.org/'];
  s.makeDevice({ sources: [readable, unreadable] });
  s.installBundle();
  await s.startBus();
  const service = await s.startStandIn('status:503');
  s.writePlist(SETTINGS, { enabled: false, ...service });
  await s.startDaemon();
  await s.startHost('iphone');
  const page = await s.openBrowser();
  await openPane(page);
  assert.equal(await valueOf(page, 'Last Attempt'), 'None yet');
  await page.evaluate(() => { window.notReloaded = true; });

  await switchNamed(page, 'Check for Updates').click();
  await waitFor(() => s.requests().length === 1, 'a request at the stand-in service');
  const failing = new RegExp(`^Failing since ${WHEN}: the service answered with error 503$`, 'u');
  await waitFor(async () => failing.test(await valueOf(page, 'Last Attempt')), 'the failure in the row');
  assert.equal(await valueOf(page, 'Last Check'), 'Disabled');
  await attemptRow(page).scrollIntoViewIfNeeded();
  await s.screenshot('outcome-row-failing');

  // The service recovers, but one of the two repositories cannot be read; "Check Now" starts over at
  // once instead of waiting for the retry.
  s.setStandInMode(`answer:${JSON.stringify({ updateCount: 2, repositoriesChecked: 1, repositoriesUnreadable: [unreadable] })}`);
  await page.locator('#screen').getByRole('button', { name: 'Check Now', exact: true }).click();
  const checked = new RegExp(`^Checked ${WHEN}; 1 of 2 repositories could not be read$`, 'u');
  await waitFor(async () => checked.test(await valueOf(page, 'Last Attempt')), 'the success in the row');
  assert.equal(s.settings().lastResult, 'ok');
  assert.equal(s.settings().failingSince, undefined);
  assert.deepEqual(s.settings().unreadableRepositories, [unreadable]);
  assert.equal(await page.evaluate(() => window.notReloaded), true);
  await attemptRow(page).scrollIntoViewIfNeeded();
  await s.screenshot('outcome-row-checked');

  // Which one, from the daemon's record: marked beside its address, the other not.
  const requestsBefore = s.requests().length;
  await push(page, 'Excluded Repositories');
  const rowOf = (url) => page.locator('#screen .table-row', { has: page.locator('.label', { hasText: url }) });
  await rowOf(unreadable).waitFor();
  assert.equal(await rowOf(unreadable).locator('.cell-detail').textContent(), 'Unreadable');
  assert.equal(await rowOf(readable).locator('.cell-detail').count(), 0);
  assert.equal(s.requests().length, requestsBefore, 'the marks come from the record, not from a new check');
  await s.screenshot('excluded-repositories-unreadable');
  assert.deepEqual(s.consoleErrors, []);
}));

test('the reminder switch is on by default, and turning it off is written and told to the daemon', () => withSystem('remind-switch', async (s) => {
  s.makeDevice();
  s.installBundle();
  await s.startBus();
  await s.startHost('iphone');
  const page = await s.openBrowser();
  await openPane(page);
  const remind = switchNamed(page, 'Remind Me of the Same Updates');
  assert.equal(await remind.getAttribute('aria-checked'), 'true');
  assert.equal(s.settings().remindSameUpdates, undefined); // absent means on, as the daemon reads it
  await remind.click();
  await waitFor(() => s.settings().remindSameUpdates === false, 'the reminder row to be written');
  await waitFor(() => s.commands().length >= 1, 'the command on the bus');
  assert.deepEqual(s.commands(), ['Load Settings']);
  // The switch moves when the host's answer reaches the page, after the file and the command.
  await page.getByRole('switch', { name: 'Remind Me of the Same Updates', checked: false }).waitFor();
}));
