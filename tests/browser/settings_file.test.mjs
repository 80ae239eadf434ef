// The shared settings file as a user with many exclusions meets it, with the real host, bundle and
// daemon: the file survives the pane; another process holding the writers' lock does not freeze
// the page, and what the user changed meanwhile lands once the lock is free; a file too large to
// read is set aside, not lost.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { dirname, basename } from 'node:path';
import { createInterface } from 'node:readline';
import { withSystem, waitFor, SETTINGS, BUILD } from './lib/system.mjs';
import { openPane, switchNamed, push, back, valueOf } from './lib/pane.mjs';

const EXCLUSIONS = 100000;
const INSTALLED = 1000;
// Identifiers as long as real ones: 100,000 exclusions then make a file of about 6 MiB.
const id = (i) => `com.example.excluded.package.p${String(i).padStart(7, '0')}`;
const name = (i) => `Package ${String(i).padStart(7, '0')}`;

// Python writes the large files and answers questions about them, so the test never parses 6 MiB
// of XML in JavaScript.
const ASK = `import plistlib, sys
d = plistlib.load(open(sys.argv[1], 'rb'))
print(sum(1 for k in d if k.startswith('com.example.excluded.')), d.get(sys.argv[2], '<none>'), d.get('enabled'))`;

test('a user with 100,000 exclusions: the file survives, a held lock does not freeze the page, a file too large is set aside', () => withSystem('settings-file', async (s) => {
  s.makeDevice();
  s.writeFile('/var/lib/dpkg/status', Array.from({ length: INSTALLED }, (_, i) =>
    `Package: ${id(i)}\nStatus: install ok installed\nName: ${name(i)}\nVersion: 1.0\n`).join('\n'));
  s.installBundle();
  await s.startBus();
  const service = await s.startStandIn('count:0');
  const settingsFile = s.path(SETTINGS);
  execFileSync('python3', ['-c', `import json, plistlib, sys
d = json.loads(sys.argv[2])
d.update({f"com.example.excluded.package.p{i:07d}": True for i in range(${EXCLUSIONS})})
plistlib.dump(d, open(sys.argv[1], 'wb'))`, settingsFile, JSON.stringify({ enabled: false, ...service })]);
  const size = statSync(settingsFile).size;
  assert.ok(size > 5.5 * 2 ** 20 && size < 7 * 2 ** 20, `a file of ${size} bytes`);
  const ask = (key = 'none') => {
    const [count, value, enabled] = execFileSync('python3', ['-c', ASK, settingsFile, key]).toString().trim().split(' ');
    return { count: Number(count), value, enabled };
  };

  await s.startDaemon();
  await s.startHost('iphone');
  const page = await s.openBrowser();

  // Opening the pane and a flip keep every other exclusion; the next check leaves them out.
  await openPane(page);
  assert.equal(ask().count, EXCLUSIONS);
  await push(page, 'Excluded Packages');
  const first = page.getByRole('switch', { name: name(0) });
  assert.equal(await first.getAttribute('aria-checked'), 'true');
  await first.click();
  await waitFor(() => ask(id(0)).value === '<none>', 'the flip to be written');
  assert.equal(ask().count, EXCLUSIONS - 1);
  await back(page);
  await page.locator('#screen').getByRole('button', { name: 'Check Now', exact: true }).click();
  await waitFor(() => s.requests().length === 1, 'a request at the stand-in service');
  const sent = Object.values(s.requests()[0]).filter((v) => v && typeof v === 'object' && 'bundle' in v).map((v) => v.bundle);
  assert.deepEqual(sent, [id(0)]);

  // Another process holds the writers' lock. The host answers the page's requests all the while:
  // it shows the switch turned, pages come and go. It lets go only once the page has answered.
  const holder = s.spawn('python3', ['-c', `import fcntl, sys
lock = open(sys.argv[1])
fcntl.flock(lock, fcntl.LOCK_SH)
print('held', flush=True)
sys.stdin.readline()`, `${settingsFile}.lock`], { stdio: ['pipe', 'pipe', 'pipe'] });
  await new Promise((resolve) => createInterface({ input: holder.stdout }).once('line', resolve));
  s.busLog.length = 0;
  const checking = switchNamed(page, 'Check for Updates');
  await checking.click();
  await waitFor(async () => (await checking.getAttribute('aria-checked')) === 'true', 'the page to show the switch on');
  await push(page, 'Check Every');
  assert.equal(await page.getByRole('radio', { name: '12 hours' }).getAttribute('aria-checked'), 'true');
  await back(page);
  assert.equal(await switchNamed(page, 'Check for Updates').getAttribute('aria-checked'), 'true', 'the page shows what the user set');
  assert.equal(ask().enabled, 'False', 'nothing written while the lock is held');
  assert.deepEqual(s.commands(), [], 'nor the daemon told');
  holder.stdin.end('\n');
  await waitFor(() => ask().enabled === 'True', 'the change to land after the release');
  assert.equal(ask().count, EXCLUSIONS - 1);
  await waitFor(() => s.commands().length >= 2, 'the commands after the write');
  assert.deepEqual(s.commands().slice(0, 2), ['Load Settings', 'Enable']);
  await waitFor(() => s.requests().length === 2, 'the daemon to check once checking is on');
  // The daemon records the check (with the next one's time, now that checking is on) after the
  // request has gone; on a busy machine that can come late, and would then find the file below.
  await waitFor(() => ask('nextUpdate').value !== '<none>', "the daemon's record of the check");

  // A file past the size cap cannot be read: the next opening moves it aside, whole, and says so.
  execFileSync('python3', ['-c', `import plistlib, sys
plistlib.dump({'padding': 'x' * (20 << 20), 'enabled': True}, open(sys.argv[1], 'wb'))`, settingsFile]);
  const digest = (path) => createHash('sha256').update(readFileSync(path)).digest('hex');
  const before = digest(settingsFile);
  await back(page);
  await openPane(page);
  const aside = readdirSync(dirname(settingsFile)).filter((f) => f.startsWith(`${basename(settingsFile)}.unreadable-`));
  assert.equal(aside.length, 1);
  assert.match(aside[0], /\.unreadable-\d{8}T\d{6}Z$/);
  assert.equal(digest(`${dirname(settingsFile)}/${aside[0]}`), before, 'set aside whole');
  assert.equal(s.settings().enabled, false, 'a fresh file of defaults');
  const devicePath = `${SETTINGS}.unreadable-`;
  await waitFor(async () => (await valueOf(page, 'Last Attempt')).includes(`set aside as ${devicePath}`), 'the row to say where');
  await page.locator('#screen .row.value', { has: page.locator('.label', { hasText: 'Last Attempt' }) }).scrollIntoViewIfNeeded();
  await s.screenshot('settings-file-set-aside');
  const ctl = (...args) => execFileSync(`${BUILD}/tools/tidewatchctl`, ['status', ...args], { env: s.env }).toString();
  assert.match(ctl(), new RegExp(`Set aside: +${devicePath.replaceAll('.', '\\.')}\\d{8}T\\d{6}Z`));
  assert.equal(JSON.parse(ctl('--json')).setAsideFile, `${SETTINGS}.unreadable-${aside[0].split('.unreadable-')[1]}`);
  assert.deepEqual(s.consoleErrors, []);
}));
