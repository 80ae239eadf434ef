// The pane's status rows, actions, sound preview, header and exclusion screens in the browser,
// with the real host, bundle and daemon on a private bus.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, existsSync, mkdirSync, copyFileSync, chmodSync, symlinkSync } from 'node:fs';
import { join } from 'node:path';
import { withSystem, waitFor, SETTINGS, SOURCE, packageId } from './lib/system.mjs';
import { openPane, switchNamed, valueOf, push } from './lib/pane.mjs';

// en_US short date and time: "12/16/26, 9:24 PM" (a narrow no-break space before PM).
const SHORT_DATE_TIME = /^\d{1,2}\/\d{1,2}\/\d{2}, \d{1,2}:\d{2}\s[AP]M$/u;

async function system(system, { device = 'iphone', daemon = true, packages = 0, sources = [], settings = {} } = {}) {
  system.makeDevice({ packages, sources });
  system.installBundle();
  await system.startBus();
  if (daemon) {
    const service = await system.startStandIn('count:3');
    system.writePlist(SETTINGS, { enabled: false, ...service, ...settings });
    await system.startDaemon();
  }
  await system.startHost(device);
  const page = await system.openBrowser();
  await openPane(page);
  return page;
}

const button = (page, name) => page.locator('#screen').getByRole('button', { name, exact: true });

test('turning checks on: the daemon checks and the next-check row shows the time without a reload', () => withSystem('next-check', async (s) => {
  const page = await system(s);
  assert.equal(await valueOf(page, 'Next Check'), 'Disabled');
  await page.evaluate(() => { window.notReloaded = true; });
  await switchNamed(page, 'Check for Updates').click();
  await waitFor(() => s.requests().length === 1, 'a request at the stand-in service');
  await page.waitForFunction(() => !/Disabled/.test(document.querySelector('#screen').textContent.split('Next Check')[1] || 'Disabled'));
  assert.match(await valueOf(page, 'Next Check'), SHORT_DATE_TIME);
  assert.equal(await page.evaluate(() => window.notReloaded), true);
  await s.screenshot('pane-iphone-checking');
}));

test('"Check Now" asks the daemon, and the last-check row shows the check', () => withSystem('check-now', async (s) => {
  const page = await system(s);
  assert.equal(await valueOf(page, 'Last Check'), 'Disabled');
  await button(page, 'Check Now').click();
  await waitFor(() => s.requests().length === 1, 'a request at the stand-in service');
  await waitFor(() => s.commands().length >= 1, 'the command on the bus');
  assert.deepEqual(s.commands(), ['Manual Refresh']);
  await waitFor(async () => SHORT_DATE_TIME.test(await valueOf(page, 'Last Check')), 'the last-check row');
}));

test('choosing a sound plays it, in the browser too, before "Load Settings"; nothing is served through a link', () => withSystem('sound', async (s) => {
  // The system's sounds are a link to a directory outside the device root: the pane may announce
  // them, but the host serves no file it would reach through the link.
  mkdirSync(join(s.work, 'outside'));
  copyFileSync(join(SOURCE, 'resources/Woohoo.caf'), join(s.work, 'outside/alarm.caf'));
  chmodSync(join(s.work, 'outside/alarm.caf'), 0o600);
  mkdirSync(s.path('/System/Library/Audio'), { recursive: true });
  symlinkSync(join(s.work, 'outside'), s.path('/System/Library/Audio/UISounds'));
  const page = await system(s, { daemon: false });
  await push(page, 'Sound');
  assert.equal(await page.locator('#screen').getByRole('radio').count(), 45);
  await s.screenshot('sound-list-iphone');
  await page.getByRole('radio', { name: 'Woohoo' }).click();
  await waitFor(() => s.settings().notificationSound === 44, 'the sound to be stored');
  const heard = () => s.busLog.filter((l) => l.startsWith('sound') || (l.startsWith('command') && s.busLines('command').includes(l)));
  const lines = await waitFor(() => heard().length >= 2 && heard(), 'the sound and the command on the bus');
  assert.deepEqual(lines.slice(0, 2), ['sound "/Library/PreferenceBundles/tidewatch.bundle/Woohoo.caf"', 'command "Load Settings" object "com.quillmoor.tidewatch"']);
  // The page plays the sound when the host's answer reaches it, which may be after the bus lines.
  await page.locator('#preview[data-playing]').waitFor({ state: 'attached' });
  const playing = await page.locator('#preview').getAttribute('data-playing');
  assert.match(playing, /^\/api\/sounds\/\d+\.wav$/);
  const wav = await page.evaluate(async (url) => {
    const response = await fetch(url);
    return { type: response.headers.get('content-type'), head: new TextDecoder().decode((await response.arrayBuffer()).slice(0, 12)) };
  }, playing);
  assert.deepEqual(wav, { type: 'audio/wav', head: 'RIFF' + wav.head.slice(4, 8) + 'WAVE' });
  await page.getByRole('radio', { name: 'Alarm' }).click();
  await page.waitForFunction((old) => document.getElementById('preview').dataset.playing !== old, playing);
  const linked = await page.evaluate(async () => (await fetch(document.getElementById('preview').dataset.playing)).status);
  assert.equal(linked, 404);
  // Vibration is announced but has nothing to play in the browser.
  await page.getByRole('radio', { name: 'Vibrate Only' }).click();
  await waitFor(() => s.settings().notificationSound === 0, 'vibration to be stored');
  await waitFor(() => s.busLog.includes('sound "vibrate"'), 'the vibration on the bus');
}));

test('reset leaves exactly the reset values and tells the daemon', () => withSystem('reset', async (s) => {
  const page = await system(s, { daemon: false });
  s.writePlist(SETTINGS, { ...s.settings(), enabled: true, lastUpdate: '1000', hash: 'abc', [packageId(1)]: true });
  await button(page, 'Reset All Settings').click();
  // A confirmation, when the row asks for one, is answered as the user would.
  if (await page.locator('#alert[open]').count()) await page.locator('#alert-buttons button').last().click();
  await waitFor(() => !('hash' in s.settings()), 'the reset');
  assert.deepEqual(s.settings(), { enabled: false, updateInterval: 12, notificationSound: 1, showBadge: true, helpImprove: false, notify0Updates: true, onlyWIFI: false });
  await waitFor(() => s.commands().includes('Disable'), '"Disable"');
  await waitFor(() => s.busLines('darwin').some((l) => l.includes('com.quillmoor.tidewatch.preferences')), 'the Darwin notice');
  assert.deepEqual(s.commands(), ['Load Settings', 'Disable']);
  await page.waitForFunction(() => document.querySelector('#screen [role=switch][aria-label="Check for Updates"]').getAttribute('aria-checked') === 'false');
}));

test('"Reset All Settings" asks first; Cancel keeps every setting and exclusion', () => withSystem('reset-confirm', async (s) => {
  const page = await system(s, { daemon: false });
  const before = { ...s.settings(), enabled: true, [packageId(1)]: true };
  s.writePlist(SETTINGS, before);
  await page.waitForFunction(() => document.querySelector('#screen [role=switch][aria-label="Check for Updates"]').getAttribute('aria-checked') === 'true');
  const reset = button(page, 'Reset All Settings');
  await reset.click();
  const dialog = page.getByRole('dialog', { name: 'Reset All Settings?' });
  await dialog.waitFor();
  assert.deepEqual(await dialog.getByRole('button').allTextContents(), ['Cancel', 'Reset']);
  await s.screenshot('reset-confirmation');
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await page.waitForFunction(() => !document.getElementById('alert').open);
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Reset All Settings');
  // A later change is written after anything the cancelled press could have sent.
  await switchNamed(page, 'Only on Wi-Fi').click();
  await waitFor(() => s.settings().onlyWIFI === true, 'the Wi-Fi row to be written');
  assert.deepEqual(s.settings(), { ...before, onlyWIFI: true });
  await waitFor(() => s.commands().includes('Set WiFi'), 'the Wi-Fi row\'s commands on the bus');
  assert.deepEqual(s.commands(), ['Load Settings', 'Set WiFi']);
}));

test('a pane alert that arrives while the reset asks first is shown once the question is answered', () => withSystem('alert-after-confirm', async (s) => {
  const page = await system(s, { daemon: false });
  // The page's first press is answered only when the test lets it; the test hears when the page
  // has read that answer (it is drawn in the same turn).
  await page.evaluate(() => {
    const fetch = window.fetch;
    let held = new Promise((resolve) => { window.releaseAnswer = resolve; });
    window.fetch = async (path, options) => {
      const response = await fetch(path, options);
      if (!held || !String(path).endsWith('/select')) return response;
      await held;
      held = null;
      const read = response.json.bind(response);
      response.json = async () => { const body = await read(); window.heldAnswerRead = true; return body; };
      return response;
    };
  });
  await button(page, 'Alert Style').click();
  await button(page, 'Reset All Settings').click();
  const question = page.getByRole('dialog', { name: 'Reset All Settings?' });
  await question.waitFor();
  await page.evaluate(() => window.releaseAnswer());
  await page.waitForFunction(() => window.heldAnswerRead);
  assert.equal(await question.count(), 1, 'the question stays until it is answered');
  await question.getByRole('button', { name: 'Cancel' }).click();
  const alert = page.getByRole('dialog', { name: 'Alert Style' });
  await alert.waitFor();
  await alert.getByRole('button').first().click();
  await page.waitForFunction(() => !document.getElementById('alert').open);
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Reset All Settings');
}));

test('the donation alert opens the chosen page; the support mail is sent as a mailto: address', () => withSystem('alerts-mail', async (s) => {
  const page = await system(s, { daemon: false });
  await button(page, 'Donate').click();
  const alert = page.getByRole('dialog', { name: 'Donate' });
  await alert.waitFor();
  assert.deepEqual(await alert.getByRole('button').allTextContents(), ['Back', '€ (EUR)', '$ (USD)']);
  await s.screenshot('donation-alert');
  await alert.getByRole('button', { name: '€ (EUR)' }).click();
  await waitFor(() => s.busLines('opened').length === 1, 'the donation page to be opened');
  assert.match(s.busLines('opened')[0], /^opened "https:\/\/.*\/cgi-bin\/webscr\?cmd=_s-xclick&hosted_button_id=/);
  await waitFor(() => existsSync(join(s.work, 'xdg-open.log')), 'xdg-open');

  await button(page, 'Contact Support').click();
  const mail = page.getByRole('dialog', { name: 'New Message' });
  await mail.waitFor();
  assert.equal(await page.locator('#mail-subject').inputValue(), 'Mooringbell: 1.1.4');
  const body = await page.locator('#mail-body').inputValue();
  assert.match(body, /^\n\n\n###############\nVersion: 1\.1\.4\nDevice: iPhone8,1\nFirmware: 10\.2\n\nPlease write in English$/);
  await s.screenshot('mail-dialog');
  await page.locator('#mail-body').press('Control+Home');
  await page.keyboard.type('Hello');
  await mail.getByRole('button', { name: 'Send' }).click();
  await waitFor(() => s.busLines('opened').length === 2, 'the mail to be handed over');
  assert.match(s.busLines('opened')[1], /^opened "mailto:[^?]+@[^?]+\?subject=Mooringbell%3A%201\.1\.4&body=Hello%0A%0A%0A/);
  assert.equal(await page.locator('#mail[open]').count(), 0);
  // The opener runs xdg-open after announcing the address, so its log may lag the bus.
  const xdgOpened = () => readFileSync(join(s.work, 'xdg-open.log'), 'utf8').trim().split('\n').length;
  await waitFor(() => xdgOpened() === 2, 'xdg-open for the mail');
}));

test('excluded packages: a flip at the last of 10,000 rows is kept and left out of the next check', () => withSystem('exclude-10000', async (s) => {
  const page = await system(s, { packages: 10000 });
  await push(page, 'Excluded Packages');
  await page.locator('#screen .table-row').first().waitFor();
  await s.screenshot('excluded-packages-iphone');
  assert.ok(await page.locator('#screen .table-row').count() < 60, 'only the rows in view are made');
  await page.evaluate(() => { const t = document.querySelector('.table-scroll'); t.scrollTop = t.scrollHeight; });
  const last = page.getByRole('switch', { name: 'Package 09999' });
  await last.click();
  await waitFor(() => s.settings()[packageId(9999)] === true, 'the exclusion to be written');
  await page.evaluate(() => { document.querySelector('.table-scroll').scrollTop = 0; });
  await page.getByRole('switch', { name: 'Package 00000' }).waitFor();
  await page.evaluate(() => { const t = document.querySelector('.table-scroll'); t.scrollTop = t.scrollHeight; });
  // The switch is on once the host's answer reached the page, which may be after the file.
  await page.getByRole('switch', { name: 'Package 09999', checked: true }).waitFor();
  await page.locator('#back').click();
  await button(page, 'Check Now').click();
  await waitFor(() => s.requests().length === 1, 'a request at the stand-in service');
  const sent = Object.values(s.requests()[0]).filter((v) => v && typeof v === 'object' && 'bundle' in v).map((v) => v.bundle);
  assert.equal(sent.length, 9999);
  assert.ok(!sent.includes(packageId(9999)));
  assert.ok(sent.includes(packageId(9998)));
}));

test('on an iPad the header and the exclusion table have their frames, before and after a rotation', () => withSystem('ipad-frames', async (s) => {
  const page = await system(s, { device: 'ipad', daemon: false, packages: 30 });
  const frames = (selector, relativeTo) => page.evaluate(({ selector, relativeTo }) => {
    const base = document.querySelector(relativeTo).getBoundingClientRect();
    return [...document.querySelectorAll(selector)].map((n) => {
      const r = n.getBoundingClientRect();
      return [r.x - base.x, r.y - base.y, r.width, r.height];
    });
  }, { selector, relativeTo });
  assert.deepEqual(await frames('.custom-cell .frame-label', '.custom-cell'), [[-26, -15, 400, 60], [-26, 20, 400, 60]]);
  await s.screenshot('pane-ipad-portrait');
  await page.getByRole('button', { name: 'Rotate device' }).click();
  await page.waitForFunction(() => document.querySelector('.custom-cell .frame-label').getBoundingClientRect().width === 640);
  assert.deepEqual(await frames('.custom-cell .frame-label', '.custom-cell'), [[-25, -15, 640, 60], [-25, 20, 640, 60]]);
  await s.screenshot('pane-ipad-landscape');
  await push(page, 'Excluded Packages');
  await page.locator('#screen .table-row').first().waitFor();
  assert.deepEqual(await frames('[data-frame=table]', '#detail'), [[0, 0, 704, 768]]);
  await s.screenshot('excluded-packages-ipad-landscape');
  await page.getByRole('button', { name: 'Rotate device' }).click();
  await page.waitForFunction(() => document.querySelector('[data-frame=table]').getBoundingClientRect().width === 468);
  assert.deepEqual(await frames('[data-frame=table]', '#detail'), [[0, 0, 468, 1024]]);
  await s.screenshot('excluded-packages-ipad-portrait');
}));

test('excluded repositories: a flip stores the address as a key, and a listed twice address shows it on both rows', () => withSystem('exclude-repos', async (s) => {
  const sources = ['https://b.example.org/', 'https://a.example.org/', 'https://b.example.org/'];
  const page = await system(s, { daemon: false, sources });
  await push(page, 'Excluded Repositories');
  await page.locator('#screen .table-row').first().waitFor();
  assert.deepEqual(await page.locator('#screen .table-row .label').allTextContents(), ['https://a.example.org/', 'https://b.example.org/', 'https://b.example.org/']);
  await page.getByRole('switch', { name: 'https://b.example.org/' }).first().click();
  await waitFor(() => s.settings()['https://b.example.org/'] === true, 'the mark to be written');
  await page.locator('#back').click();
  await push(page, 'Excluded Repositories');
  await page.locator('#screen .table-row').first().waitFor();
  assert.deepEqual(await page.locator('#screen [role=switch]').evaluateAll((nodes) => nodes.map((n) => n.getAttribute('aria-checked'))), ['false', 'true', 'true']);
  await s.screenshot('excluded-repositories-iphone');
}));
