// Quiet Hours in the pane: a switch and two time pickers write the settings file, and the daemon
// acts on them: a check the user asks for inside quiet hours is answered at once and silently.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createInterface } from 'node:readline';
import { join } from 'node:path';
import { withSystem, waitFor, SETTINGS } from './lib/system.mjs';
import { openPane, switchNamed } from './lib/pane.mjs';

const hhmm = (minutes) => `${String(Math.floor(minutes / 60)).padStart(2, '0')}:${String(minutes % 60).padStart(2, '0')}`;

async function showRows(page) {
  const group = page.locator('#screen .group', { has: page.locator('.group-header', { hasText: 'Quiet Hours' }) });
  await group.scrollIntoViewIfNeeded();
  return group;
}

test('the switch and the pickers write the file, and the daemon answers a check inside quiet hours silently', () => withSystem('quiet-hours', async (s) => {
  s.makeDevice();
  s.installBundle();
  await s.startBus();
  const notices = [];
  const server = s.spawn(join(s.build, 'tests/notification_server'), []);
  createInterface({ input: server.stdout }).on('line', (line) => notices.push(JSON.parse(line)));
  await waitFor(() => notices.some((n) => n.event === 'ready'), 'the notification server');
  const service = await s.startStandIn('count:2');
  s.writePlist(SETTINGS, { enabled: false, notificationSound: 0, ...service });
  await s.startDaemon();
  await s.startHost('iphone');
  const page = await s.openBrowser();
  await openPane(page);

  // Outside quiet hours the check that turning checks on starts tells with its sound.
  await switchNamed(page, 'Check for Updates').click();
  await waitFor(() => notices.some((n) => n.event === 'Notify'), 'the first notice');
  await waitFor(() => s.busLog.includes('sound "vibrate"'), 'its sound');

  // The rows as they are before anything is set: off, 22:00 to 07:00.
  const group = await showRows(page);
  const quiet = switchNamed(page, 'Quiet Hours');
  assert.equal(await quiet.getAttribute('aria-checked'), 'false');
  const from = group.locator('input[type="time"][aria-label="From"]');
  const to = group.locator('input[type="time"][aria-label="To"]');
  assert.equal(await from.inputValue(), '22:00');
  assert.equal(await to.inputValue(), '07:00');
  await s.screenshot('quiet-hours-iphone');

  // Quiet hours from five minutes ago to an hour from now (the daemon's clock is UTC).
  const now = new Date();
  const nowMinutes = now.getUTCHours() * 60 + now.getUTCMinutes();
  const start = (nowMinutes + 1440 - 5) % 1440;
  const end = (nowMinutes + 60) % 1440;
  await quiet.click();
  await waitFor(() => s.settings().quietHours === true, 'the switch to be written');
  await from.fill(hhmm(start));
  await waitFor(() => s.settings().quietHoursStart === start, 'the start to be written');
  await to.fill(hhmm(end));
  await waitFor(() => s.settings().quietHoursEnd === end, 'the end to be written');
  // The page draws each answer as it comes; the last one shows all three.
  await page.getByRole('switch', { name: 'Quiet Hours', checked: true }).waitFor();
  await waitFor(async () => await from.inputValue() === hhmm(start) && await to.inputValue() === hhmm(end), 'the page to show both times');
  const file = s.settings();
  assert.equal(file.serviceURL, service.serviceURL, 'the rest of the file is kept');
  await waitFor(() => s.commands().filter((c) => c === 'Load Settings').length >= 3, 'each change to be announced');
  await s.screenshot('quiet-hours-iphone-set');

  // Inside quiet hours the user's own check is answered at once, without a sound.
  const noticesBefore = notices.filter((n) => n.event === 'Notify').length;
  s.busLog.length = 0;
  await page.locator('#screen').getByRole('button', { name: 'Check Now', exact: true }).click();
  await waitFor(() => notices.filter((n) => n.event === 'Notify').length > noticesBefore, 'the answer to Check Now');
  assert.deepEqual(s.busLog.filter((l) => l.startsWith('sound')), [], 'no sound inside quiet hours');

  // A time the picker cannot show, written by another process, shows as none set.
  s.writePlist(SETTINGS, { ...s.settings(), quietHoursEnd: 'seven' });
  await waitFor(async () => (await to.inputValue()) === '', 'the page to show the end as unset');
  assert.deepEqual(s.consoleErrors, []);
}));

test('the Quiet Hours rows on an iPad', () => withSystem('quiet-hours-ipad', async (s) => {
  s.makeDevice();
  s.installBundle();
  await s.startBus();
  s.writePlist(SETTINGS, { quietHours: true, quietHoursStart: 23 * 60 + 30, quietHoursEnd: 6 * 60 + 45 });
  await s.startHost('ipad');
  const page = await s.openBrowser({ width: 1400, height: 1200 });
  await openPane(page);
  const group = await showRows(page);
  assert.equal(await switchNamed(page, 'Quiet Hours').getAttribute('aria-checked'), 'true');
  assert.equal(await group.locator('input[type="time"][aria-label="From"]').inputValue(), '23:30');
  assert.equal(await group.locator('input[type="time"][aria-label="To"]').inputValue(), '06:45');
  await s.screenshot('quiet-hours-ipad');
  assert.deepEqual(s.consoleErrors, []);
}));
