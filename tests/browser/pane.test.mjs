// The pane in the browser: the real host, bundle and daemon on a private bus.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withSystem, waitFor, SETTINGS } from './lib/system.mjs';
import { openPane, switchNamed, push, back } from './lib/pane.mjs';

const DEFAULTS = { enabled: false, updateInterval: 12, showBadge: true, helpImprove: false, notify0Updates: true, onlyWIFI: false };

async function paneSystem(system, { device = 'iphone', daemon = false } = {}) {
  system.makeDevice();
  system.installBundle();
  await system.startBus();
  if (daemon) {
    const service = await system.startStandIn('count:3');
    system.writePlist(SETTINGS, { enabled: false, ...service });
    await system.startDaemon();
  }
  await system.startHost(device);
  return system.openBrowser();
}

test('opening the pane creates the defaults, posts nothing, and shows them', () => withSystem('defaults', async (system) => {
  const page = await paneSystem(system);
  await openPane(page);
  assert.deepEqual(system.settings(), DEFAULTS);
  assert.equal(await switchNamed(page, 'Check for Updates').getAttribute('aria-checked'), 'false');
  assert.equal(await switchNamed(page, 'Badge on Cydia').getAttribute('aria-checked'), 'true');
  await page.getByRole('button', { name: 'Check Every: 12 hours' }).waitFor();
  assert.deepEqual(system.busLines('command'), []);
  await system.screenshot('pane-iphone');
  // A window narrower than the device draws it smaller and whole; every control still answers.
  await page.setViewportSize({ width: 340, height: 700 });
  await page.waitForFunction(() => document.getElementById('device').getBoundingClientRect().right <= 340);
  await switchNamed(page, 'Only on Wi-Fi').click();
  await waitFor(() => system.settings().onlyWIFI === true, 'the Wi-Fi row to be written');
  await system.screenshot('pane-iphone-narrow-window');
  assert.deepEqual(system.consoleErrors, []);
}));

test('the on/off switch writes the file, tells the daemon, and the daemon checks', () => withSystem('enable', async (system) => {
  const page = await paneSystem(system, { daemon: true });
  await openPane(page);
  await switchNamed(page, 'Check for Updates').click();
  await waitFor(() => system.requests().length === 1, 'a request at the stand-in service');
  assert.equal(system.settings().enabled, true);
  await waitFor(() => system.commands().length >= 2, 'the commands on the bus');
  assert.deepEqual(system.commands().slice(0, 2), ['Load Settings', 'Enable']);
  // The daemon's times reach the page without a reload.
  await waitFor(() => system.settings().nextUpdate, 'the daemon to record the next check');
  await page.locator('#screen').getByRole('switch', { name: 'Check for Updates', checked: true }).waitFor();
}));

test('a change of the file by another writer shows in place; a press spanning it lands; the page draws its own change once', () => withSystem('live', async (system) => {
  const page = await paneSystem(system);
  await openPane(page);
  const badge = switchNamed(page, 'Badge on Cydia');
  await page.evaluate(() => { window.notReloaded = true; });
  system.writePlist(SETTINGS, { ...system.settings(), showBadge: false });
  await page.waitForFunction(() => document.querySelector('#screen [role=switch][aria-label="Badge on Cydia"]').getAttribute('aria-checked') === 'false');
  assert.equal(await page.evaluate(() => window.notReloaded), true);

  // A press that spans a live update: down on the switch, another process rewrites the file and
  // the page shows it, then up. The switch is the same node throughout, so the press lands.
  const box = await badge.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  system.writePlist(SETTINGS, { ...system.settings(), lastUpdate: '700000000' });
  await page.waitForFunction(() => /\d/.test(document.querySelector('#screen [data-value-of="Last Check"]').textContent));
  await page.mouse.up();
  await waitFor(() => system.settings().showBadge === true, 'the press to be written');
  await page.waitForFunction(() => document.querySelector('#screen [role=switch][aria-label="Badge on Cydia"]').getAttribute('aria-checked') === 'true');

  // The page's own change is drawn from its answer: when the file's change comes back through the
  // live feed, the page waits again without asking for the screen. Focus stays on the switch.
  const screens = [];
  const polls = [];
  page.on('request', (r) => {
    const url = new URL(r.url());
    if (/^\/api\/screens\/\d+$/.test(url.pathname)) screens.push(url.pathname);
    if (url.pathname === '/api/changes') polls.push(Number(url.searchParams.get('since')));
  });
  const answered = page.waitForResponse((r) => /\/set$/.test(r.url()));
  await badge.focus();
  await page.keyboard.press('Space'); // by keyboard
  const generation = (await (await answered).json()).generation;
  await waitFor(() => polls.includes(generation), 'the page to wait for changes after its own');
  assert.deepEqual(screens, []);
  assert.equal(system.settings().showBadge, false);
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Badge on Cydia');
  await waitFor(() => system.commands().length >= 2, 'the commands on the bus');
  assert.deepEqual(system.commands(), ['Load Settings', 'Load Settings']);
}));

test('the interval chooser is a pushed page of radio buttons', () => withSystem('interval', async (system) => {
  const page = await paneSystem(system);
  await openPane(page);
  await push(page, 'Check Every');
  const radios = page.locator('#screen').getByRole('radio');
  assert.equal(await radios.count(), 9);
  assert.equal(await page.getByRole('radio', { name: '12 hours' }).getAttribute('aria-checked'), 'true');
  await page.getByRole('radio', { name: '24 hours' }).click();
  await waitFor(() => system.settings().updateInterval === 24, 'the interval to be written');
  // The check moves when the host's answer reaches the page, after the file is written.
  await page.getByRole('radio', { name: '24 hours', checked: true }).waitFor();
  await waitFor(() => system.commands().length >= 2, 'the commands on the bus');
  assert.deepEqual(system.commands(), ['Load Settings', 'Set Interval']);
  // Back is one request: the list below comes with its answer.
  const sent = [];
  page.on('request', (r) => sent.push(`${r.method()} ${new URL(r.url()).pathname}`));
  await back(page);
  await page.getByRole('button', { name: 'Check Every: 24 hours' }).waitFor();
  assert.deepEqual(sent.filter((r) => !r.includes('/api/changes')), [`POST /api/screens/2/close`]);
}));

test('bad requests of the pane get a clear status and change nothing', () => withSystem('pane-bad-input', async (system) => {
  const page = await paneSystem(system);
  await openPane(page);
  const before = system.settings();
  const cases = [
    ['/api/screens/1/set', { row: '9999', value: 'true' }, 400],
    ['/api/screens/1/set', { row: '-1', value: 'true' }, 400],
    ['/api/screens/1/set', { row: '3', value: 'maybe' }, 400],
    ['/api/screens/1/select', { row: 'x' }, 400],
    ['/api/screens/999/select', { row: '1' }, 404],
    ['/api/open', { entry: '7' }, 400],
    ['/api/alerts/5/press', { button: '0' }, 404],
  ];
  for (const [path, fields, status] of cases) {
    const answer = await system.pagePost(path, fields);
    assert.equal(answer.status, status, `${path} ${JSON.stringify(fields)}: ${answer.body}`);
  }
  const broken = await system.page.evaluate(async () => {
    const token = document.querySelector('meta[name="tidewatch-token"]').content;
    const response = await fetch('/api/screens/1/set', { method: 'POST', body: 'row=%zz&value',
      headers: { 'X-Tidewatch-Token': token, 'Content-Type': 'application/x-www-form-urlencoded' } });
    return response.status;
  });
  assert.equal(broken, 400);
  assert.deepEqual(system.settings(), before);
}));

test('a missing bundle shows a clear page, and a broken entry is left out', () => withSystem('missing-bundle', async (system) => {
  system.makeDevice();
  system.installBundle();
  system.writeFile('/Library/PreferenceLoader/Preferences/broken.plist', '<plist><dict><key>entry');
  system.writePlist('/Library/PreferenceLoader/Preferences/ghost.plist', { entry: { label: 'Ghost', bundle: 'ghost', cell: 'PSLinkCell' } });
  await system.startBus();
  await system.startHost();
  const page = await system.openBrowser();
  assert.deepEqual(await page.locator('#screen .row').allTextContents(), ['Ghost', 'Mooringbell']);
  await page.getByRole('button', { name: 'Ghost' }).click();
  await page.locator('#screen .message').waitFor();
  assert.match(await page.locator('#screen .message').textContent(), /ghost\.bundle is missing/);
  await back(page);
  await openPane(page);
}));
