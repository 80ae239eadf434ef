// "Skipped Updates" lists the versions the user skipped from a notice; turning one's switch off lets
// the daemon's next check name it again, and the other stays skipped. A reminder in force shows
// until when, and its button ends it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createInterface } from 'node:readline';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { withSystem, waitFor, SETTINGS } from './lib/system.mjs';
import { openPane, push, back, valueOf } from './lib/pane.mjs';

const WEATHER = 'com.example.weather';
const NOTES = 'com.example.notes';
const DATABASE = `Package: ${WEATHER}\nStatus: install ok installed\nName: Weather\nVersion: 1.2.0\n\n`
  + `Package: ${NOTES}\nStatus: install ok installed\nName: Notes\nVersion: 3.1\n`;
const ANSWER = {
  updateCount: 2,
  updates: [{ bundle: WEATHER, version: '1.2.0', available: '1.3.0' }, { bundle: NOTES, version: '3.1', available: '3.2-1' }],
};

test('un-skipping one update writes only its removal, and the next check names it again', () => withSystem('skipped-updates', async (s) => {
  s.makeDevice();
  s.writeFile('/var/lib/dpkg/status', DATABASE);
  s.installBundle();
  await s.startBus();
  // The notification server stand-in: one JSON line per call it receives.
  const notices = [];
  const server = s.spawn(join(s.build, 'tests/notification_server'), []);
  createInterface({ input: server.stdout }).on('line', (line) => notices.push(JSON.parse(line)));
  await waitFor(() => notices.some((n) => n.event === 'ready'), 'the notification server');
  const service = await s.startStandIn(`answer:${JSON.stringify(ANSWER)}`);
  s.writePlist(SETTINGS, { enabled: false, ...service, skippedUpdates: { [WEATHER]: '1.3.0', [NOTES]: '3.2-1' } });
  await s.startDaemon();
  await s.startHost('iphone');
  const page = await s.openBrowser();
  await openPane(page);

  await push(page, 'Skipped Updates');
  const rowOf = (name) => page.locator('#screen .table-row', { has: page.locator('.label', { hasText: name }) });
  await rowOf('Weather').waitFor();
  assert.equal(await page.locator('#screen .table-row').count(), 2);
  assert.equal(await rowOf('Weather').locator('.cell-detail').textContent(), '1.3.0');
  assert.equal(await rowOf('Notes').locator('.cell-detail').textContent(), '3.2-1');
  const weather = page.locator('#screen').getByRole('switch', { name: 'Weather', exact: true });
  assert.equal(await weather.getAttribute('aria-checked'), 'true');
  await s.screenshot('skipped-updates');

  await weather.click();
  await waitFor(() => s.settings().skippedUpdates?.[WEATHER] === undefined, 'the un-skip to be written');
  assert.deepEqual(s.settings().skippedUpdates, { [NOTES]: '3.2-1' });
  assert.equal(s.settings().serviceURL, service.serviceURL, 'the rest of the file is kept');
  // The switch moves when the host's answer reaches the page, after the file is written.
  await page.locator('#screen').getByRole('switch', { name: 'Weather', exact: true, checked: false }).waitFor();
  await s.screenshot('skipped-updates-unskipped');

  // A check now names Weather as news again; Notes is still marked as skipped.
  await back(page);
  await page.locator('#screen').getByRole('button', { name: 'Check Now', exact: true }).click();
  await waitFor(() => notices.some((n) => n.event === 'Notify'), 'a notice');
  const notice = notices.find((n) => n.event === 'Notify');
  assert.equal(notice.body.split('\n')[2], 'Weather 1.3.0, Notes 3.2-1 (skipped).', notice.body);
  assert.deepEqual(s.settings().skippedUpdates, { [NOTES]: '3.2-1' });
  assert.deepEqual(s.consoleErrors, []);
}));

test('with nothing skipped the screen shows the empty-list text', () => withSystem('skipped-updates-empty', async (s) => {
  s.makeDevice();
  s.installBundle();
  await s.startBus();
  s.writePlist(SETTINGS, { skippedUpdates: 'not a table' });
  await s.startHost('iphone');
  const page = await s.openBrowser();
  await openPane(page);
  await push(page, 'Skipped Updates');
  await page.locator('#screen .table-empty', { hasText: 'Nothing to list.' }).waitFor({ state: 'visible' });
  assert.equal(await page.locator('#screen .table-row').count(), 0);
  assert.deepEqual(s.consoleErrors, []);
}));

// en_US short date and time: "12/16/26, 9:24 PM" (a narrow no-break space before PM).
const WHEN = String.raw`\d{1,2}/\d{1,2}/\d{2}, \d{1,2}:\d{2}\s[AP]M`;

test('a reminder in force shows until when, and End Reminder removes it from the file', () => withSystem('reminder-row', async (s) => {
  s.makeDevice();
  s.installBundle();
  await s.startBus();
  const inAnHour = String(Math.floor(Date.now() / 1000) - 978307200 + 3600);
  s.writePlist(SETTINGS, { remindLaterUpdates: { [NOTES]: '3.2-1' }, remindLaterUntil: inAnHour, onlyWIFI: true });
  await s.startHost('iphone');
  const page = await s.openBrowser();
  await openPane(page);
  assert.match(await valueOf(page, 'Reminder'), new RegExp(`^Until ${WHEN}$`, 'u'));
  await page.locator('#screen .row.value', { has: page.locator('.label', { hasText: 'Reminder' }) }).scrollIntoViewIfNeeded();
  await s.screenshot('reminder-row');

  await page.locator('#screen').getByRole('button', { name: 'End Reminder', exact: true }).click();
  await waitFor(() => s.settings().remindLaterUntil === undefined, 'the reminder to be removed');
  assert.equal(s.settings().remindLaterUpdates, undefined);
  assert.equal(s.settings().onlyWIFI, true);
  await waitFor(async () => (await valueOf(page, 'Reminder')) === 'None', 'the row to say none');
  assert.deepEqual(s.consoleErrors, []);
}));
