// The settings host lets in only the person who started it: a session from the printed address
// (its key traded for an HttpOnly, SameSite=Strict cookie) for every request, reads included; our
// own Host; our own Origin and the session's token for a change; bounded bodies; strict forms.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { existsSync } from 'node:fs';
import { withSystem, waitFor, SETTINGS, packageDatabase } from './lib/system.mjs';
import { rawRequest } from './lib/raw_http.mjs';
import { openPane, switchNamed, push } from './lib/pane.mjs';

async function hostOnly(system, device = 'iphone') {
  system.makeDevice();
  await system.startBus();
  await system.startHost(device);
  return system.sessionCookie();
}

const tokenOf = (page) => /name="tidewatch-token" content="([0-9a-f]{32})"/.exec(page)[1];

test('changes need the session, its token, our Origin and our Host; other requests get a clear status', () => withSystem('security', async (system) => {
  const cookie = await hostOnly(system, 'ipad');
  const { origin } = system;
  const token = tokenOf((await rawRequest(`${origin}/`, { headers: { Cookie: cookie } })).body);
  const rotate = `${origin}/api/device/rotate`;
  const good = { Cookie: cookie, Origin: origin, 'X-Tidewatch-Token': token, 'Content-Type': 'application/x-www-form-urlencoded' };
  const without = (name) => Object.fromEntries(Object.entries(good).filter(([key]) => key !== name));
  const cases = [
    ['no session', { method: 'POST', headers: without('Cookie') }, 403],
    ['no token', { method: 'POST', headers: without('X-Tidewatch-Token') }, 403],
    ['wrong token', { method: 'POST', headers: { ...good, 'X-Tidewatch-Token': 'f'.repeat(32) } }, 403],
    ['no Origin', { method: 'POST', headers: without('Origin') }, 403],
    ['foreign Origin', { method: 'POST', headers: { ...good, Origin: 'http://evil.example' } }, 403],
    ['foreign port in Origin', { method: 'POST', headers: { ...good, Origin: 'http://127.0.0.1:1' } }, 403],
    ['foreign Host', { method: 'POST', headers: { ...good, Host: 'evil.example' } }, 421],
    ['localhost', { headers: { Cookie: cookie, Host: `localhost:${new URL(origin).port}` } }, 421],
    ['foreign Host on GET', { headers: { Cookie: cookie, Host: `rebound.example:${new URL(origin).port}` } }, 421],
    ['huge body', { method: 'POST', headers: good, body: 'x='.padEnd(1 << 20, 'y') }, 413],
    ['huge declared body', { method: 'POST', headers: { ...good, 'Content-Length': String(1 << 20) }, body: 'x='.padEnd(1 << 20, 'y') }, 413],
    ['huge body without a session', { method: 'POST', headers: without('Cookie'), body: 'x='.padEnd(1 << 20, 'y') }, 403],
    ['unknown path', { method: 'POST', headers: good, body: '', path: '/api/nothing' }, 404],
    ['GET of a change', { headers: { Cookie: cookie }, path: '/api/device/rotate' }, 405],
    ['other method', { method: 'PUT', headers: good, body: '' }, 405],
  ];
  for (const [name, options, status] of cases) {
    const answer = await rawRequest(options.path ? origin + options.path : rotate, options);
    assert.equal(answer.status, status, `${name}: ${answer.body}`);
  }
  // Nothing of the above turned the device.
  const device = JSON.parse((await rawRequest(`${origin}/api/device`, { headers: { Cookie: cookie } })).body).device;
  assert.deepEqual([device.orientation, device.width], [1, 768]);
  // The page's own request, with everything in place, does.
  const turned = await rawRequest(rotate, { method: 'POST', headers: good, body: '' });
  assert.equal(turned.status, 200, turned.body);
  assert.equal(JSON.parse(turned.body).device.width, 1024);
}));

test('every answer carries a strict Content-Security-Policy; GET requests change nothing', () => withSystem('get-changes-nothing', async (system) => {
  const cookie = await hostOnly(system);
  for (const headers of [{ Cookie: cookie }, {}]) {
    for (const path of ['/', '/app.js', '/app.css', '/api/device', '/api/entries', '/api/changes?since=0', '/api/device/rotate', '/api/open', '/nothing']) {
      const answer = await rawRequest(system.origin + path, { headers });
      assert.match(answer.headers['content-security-policy'] || '', /default-src 'none'; script-src 'self'/, path);
      assert.equal(answer.headers['x-content-type-options'], 'nosniff', path);
    }
  }
  assert.equal(existsSync(system.path(SETTINGS)), false, 'a GET wrote the settings file');
  // Paths that try to leave the page's own files: none is served, with a session or without.
  const traversals = ['/../../etc/passwd', '/..%2f..%2fetc%2fpasswd', '/%2e%2e/%2e%2e/etc/passwd', '/app.js/../../etc/passwd', '//etc/passwd',
    '/%2fetc%2fpasswd', '/./app.js/..', '/....//....//etc/passwd', '/\\..\\..\\etc\\passwd', '/app.js%00.css', '/web/app.js',
    '/settings-host/web/app.js', '/api/sounds/..%2f..%2fetc%2fpasswd.wav', '/api/sounds/1.wav/../../../etc/passwd', '/api/sounds/-1.wav',
    '/api/sounds/99999999999999999999.wav', '/api/sounds/1.wav?path=/etc/passwd', '/api/screens/1/../../../etc/passwd', '/forbidden.html', '/index.html/'];
  for (const path of traversals) {
    const answer = await rawRequest(system.origin + path, { headers: { Cookie: cookie } });
    assert.ok([400, 404].includes(answer.status), `${path}: ${answer.status}`);
    assert.doesNotMatch(answer.body, /root:/, path);
    assert.equal((await rawRequest(system.origin + path)).status, 403, `${path} without a session`);
  }
}));

test('the page loads under its policy, names every control and rotates the iPad', () => withSystem('page-skeleton', async (system) => {
  await hostOnly(system, 'ipad');
  const page = await system.openBrowser();
  assert.equal(new URL(page.url()).search, '', 'the key left the address bar');
  const frame = async () => page.locator('#device').boundingBox();
  assert.deepEqual([(await frame()).width, (await frame()).height], [768, 1024]);
  await page.getByRole('button', { name: 'Rotate device' }).click();
  await page.waitForFunction(() => document.getElementById('device').getBoundingClientRect().width === 1024);
  assert.equal((await frame()).height, 768);
  const unnamed = await page.evaluate(() => [...document.querySelectorAll('button, [role=switch], [role=radio], input, textarea')]
    .filter((node) => !node.closest('dialog') && !(node.getAttribute('aria-label') || node.textContent.trim() || node.labels?.length))
    .map((node) => node.outerHTML));
  assert.deepEqual(unnamed, []);
  assert.equal(await page.evaluate(() => document.cookie), '', 'the session cookie is HttpOnly');
  await system.screenshot('skeleton-ipad-landscape');
  assert.deepEqual(system.consoleErrors, []);
}));

// What another account on the machine tries: it finds the port, but every path answers 403 without
// the owner's cookie (reads included), whatever key it guesses; the Host it could answer for
// itself ("localhost", on [::1]) is refused. Runs as a user the test makes; needs root.
const PROBE = `
import { request } from 'node:http';
const [origin, screenRow] = process.argv.slice(1);
const port = new URL(origin).port;
const ask = (method, path, headers = {}, body = '') => new Promise((resolve) => {
  const req = request(origin + path, { method, headers: { Host: '127.0.0.1:' + port, ...headers } }, (res) => { res.resume(); resolve(res.statusCode); });
  req.on('error', (e) => resolve(String(e)));
  req.end(body);
});
const reads = ['/', '/index.html', '/app.js', '/app.css', '/favicon.svg', '/screen_list.js', '/forbidden.html', '/api/device', '/api/entries',
  '/api/changes?since=0', '/api/screens/1', '/api/screens/2/rows?from=0&count=10', '/api/sounds/1.wav', '/?key=' + '0'.repeat(32), '/?key=', '/nothing'];
const changes = [['/api/open', 'entry=0'], ['/api/device/rotate', ''], ['/api/screens/1/set', 'row=' + screenRow + '&value=true'],
  ['/api/screens/1/select', 'row=1'], ['/api/alerts/1/press', 'button=1'], ['/api/mail/1/finish', 'result=sent']];
const answers = {};
for (const path of reads) answers['GET ' + path] = await ask('GET', path);
for (const [path, body] of changes)
  answers['POST ' + path] = await ask('POST', path, { Origin: origin, 'X-Tidewatch-Token': 'f'.repeat(32), 'Content-Type': 'application/x-www-form-urlencoded' }, body);
answers['GET / as localhost'] = await ask('GET', '/', { Host: 'localhost:' + port });
console.log(JSON.stringify(answers));
`;

function otherUser() {
  if (process.getuid?.() !== 0) return { skip: 'making a second local user needs root' };
  const name = `tw-other-${process.pid}`;
  try {
    execFileSync('useradd', ['--system', '--no-create-home', '--shell', '/usr/sbin/nologin', name], { stdio: 'ignore' });
  } catch (error) {
    return { skip: `useradd could not make a second user: ${error.message}` };
  }
  const uid = Number(execFileSync('id', ['-u', name]).toString());
  const gid = Number(execFileSync('id', ['-g', name]).toString());
  return { name, uid, gid, remove: () => execFileSync('userdel', [name], { stdio: 'ignore' }) };
}

// A page of another site on this machine (another port of 127.0.0.1, which the browser counts as
// the same site and so sends it our cookie): a form, a no-cors fetch, and a fetch from a sandboxed
// frame, each trying to turn checking on.
function attackerSite(target, row) {
  const send = `fetch("${target}/api/screens/1/set", { method: "POST", mode: "no-cors", credentials: "include",
    headers: { "Content-Type": "application/x-www-form-urlencoded" }, body: "row=${row}&value=true" })`;
  const page = `<!doctype html><title>attack</title>
    <form method="POST" action="${target}/api/screens/1/set" target="_blank"><input name="row" value="${row}"><input name="value" value="true"></form>
    <iframe sandbox="allow-scripts" srcdoc='<script>${send}.finally(() => parent.postMessage("sent", "*"))<\/script>'></iframe>
    <script>
      let waiting = 2;
      const sent = () => { if (--waiting === 0) document.title = 'done'; };
      addEventListener('message', sent);
      ${send}.finally(sent);
      document.forms[0].submit();
    </script>`;
  const server = createServer((req, res) => { res.setHeader('Content-Type', 'text/html'); res.end(page); });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

test('another local user gets nothing; pages of other sites change nothing; the owner\'s browser works', (t) => withSystem('other-user', async (system) => {
  const user = otherUser();
  if (user.skip) {
    t.skip(user.skip);
    return;
  }
  try {
    // Names and values from outside the pane, shown as text and never run.
    const hostile = '<img src=x onerror="window.pwned=1">';
    system.makeDevice({ sources: [`https://repo.example/"><script>window.pwned=2</script>`] });
    system.writeFile('/var/lib/dpkg/status', `${packageDatabase(3)}\nPackage: com.example.hostile\nStatus: install ok installed\nName: ${hostile}\nVersion: 1\n`);
    system.writePlist(SETTINGS, { notificationSound: hostile });
    system.installBundle();
    const strings = '/Library/PreferenceBundles/tidewatch.bundle/Localizable.strings';
    system.writePlist(strings, { ...system.readPlist(strings), PRIVACY_FOOTER: `<svg onload="window.pwned=3">` });
    await system.startBus();
    await system.startHost();
    const page = await system.openBrowser();
    await openPane(page);
    const checking = switchNamed(page, 'Check for Updates');
    const row = Number((await checking.getAttribute('data-key')).replace('row-', ''));
    assert.equal(await page.locator('#screen').getByRole('button', { name: /^Sound: / }).locator('.detail-text').textContent(), hostile);
    await page.locator('#screen .footer', { hasText: '<svg onload="window.pwned=3">' }).waitFor();

    const probe = JSON.parse(execFileSync('setpriv', [`--reuid=${user.uid}`, `--regid=${user.gid}`, '--clear-groups',
      process.execPath, '--input-type=module', '-e', PROBE, system.origin, String(row)], { cwd: '/' }).toString());
    for (const [request, status] of Object.entries(probe))
      assert.equal(status, request.endsWith('as localhost') ? 421 : 403, request);

    const attacker = await attackerSite(system.origin, row);
    try {
      const other = await system.context.newPage();
      const popup = system.context.waitForEvent('page');
      await other.goto(`http://127.0.0.1:${attacker.address().port}/`);
      await other.waitForFunction(() => document.title === 'done');
      const formAnswer = await popup;
      await formAnswer.waitForLoadState();
      assert.match(await formAnswer.textContent('body'), /Origin/);
      await formAnswer.close();
      await other.close();
    } finally {
      attacker.close();
    }
    assert.equal(system.settings().enabled, false, 'a page of another site turned checking on');
    assert.deepEqual(system.busLines('command'), []);

    // The owner's page works throughout, and what came from outside stayed text.
    await checking.click();
    await waitFor(() => system.settings().enabled === true, 'the owner\'s switch to be written');
    await push(page, 'Excluded Packages');
    await page.getByRole('switch', { name: hostile }).waitFor();
    await page.locator('#back').click();
    await push(page, 'Excluded Repositories');
    await page.getByRole('switch', { name: /repo\.example/ }).waitFor();
    assert.equal(await page.evaluate(() => window.pwned), undefined);
    await system.screenshot('hostile-names-as-text');
    assert.deepEqual(system.consoleErrors, []);
  } finally {
    user.remove();
  }
}));
