// The settings host lets only its own page change anything: a token per run, its own Origin and
// Host, bounded bodies, strict forms, and GET requests that change nothing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { withSystem, SETTINGS } from './lib/system.mjs';
import { rawRequest } from './lib/raw_http.mjs';

async function hostOnly(system, device = 'iphone') {
  system.makeDevice();
  await system.startBus();
  return system.startHost(device);
}

function tokenOf(page) {
  return /name="tidewatch-token" content="([0-9a-f]{64})"/.exec(page)[1];
}

test('changes need the token, our Origin and our Host; other requests get a clear status', () => withSystem('security', async (system) => {
  const url = await hostOnly(system, 'ipad');
  const origin = url.replace(/\/$/, '');
  const token = tokenOf((await rawRequest(url)).body);
  const rotate = `${origin}/api/device/rotate`;
  const good = { Origin: origin, 'X-Tidewatch-Token': token, 'Content-Type': 'application/x-www-form-urlencoded' };
  const cases = [
    ['no token', { method: 'POST', headers: { Origin: origin } }, 403],
    ['wrong token', { method: 'POST', headers: { ...good, 'X-Tidewatch-Token': 'f'.repeat(64) } }, 403],
    ['no Origin', { method: 'POST', headers: { 'X-Tidewatch-Token': token } }, 403],
    ['foreign Origin', { method: 'POST', headers: { ...good, Origin: 'http://evil.example' } }, 403],
    ['foreign port in Origin', { method: 'POST', headers: { ...good, Origin: 'http://127.0.0.1:1' } }, 403],
    ['foreign Host', { method: 'POST', headers: { ...good, Host: 'evil.example' } }, 421],
    ['foreign Host on GET', { headers: { Host: `rebound.example:${new URL(url).port}` } }, 421],
    ['huge body', { method: 'POST', headers: good, body: 'x='.padEnd(1 << 20, 'y') }, 413],
    ['huge declared body', { method: 'POST', headers: { ...good, 'Content-Length': String(1 << 20) }, body: 'x='.padEnd(1 << 20, 'y') }, 413],
    ['unknown path', { method: 'POST', headers: good, body: '' , path: '/api/nothing' }, 404],
    ['GET of a change', { path: '/api/device/rotate' }, 405],
    ['other method', { method: 'PUT', headers: good, body: '' }, 405],
  ];
  for (const [name, options, status] of cases) {
    const answer = await rawRequest(options.path ? origin + options.path : rotate, options);
    assert.equal(answer.status, status, `${name}: ${answer.body}`);
  }
  // Nothing of the above turned the device.
  const device = JSON.parse((await rawRequest(`${origin}/api/device`)).body);
  assert.equal(device.orientation, 1);
  assert.equal(device.width, 768);
  // The page's own request, with everything in place, does.
  const turned = await rawRequest(rotate, { method: 'POST', headers: good, body: '' });
  assert.equal(turned.status, 200, turned.body);
  assert.equal(JSON.parse(turned.body).device.width, 1024);
}));

test('every answer carries a strict Content-Security-Policy; GET requests change nothing', () => withSystem('get-changes-nothing', async (system) => {
  const url = await hostOnly(system);
  const origin = url.replace(/\/$/, '');
  for (const path of ['/', '/app.js', '/app.css', '/api/device', '/api/entries', '/api/changes?since=0', '/api/device/rotate', '/api/open', '/nothing']) {
    const answer = await rawRequest(origin + path);
    assert.match(answer.headers['content-security-policy'] || '', /default-src 'none'; script-src 'self'/, path);
    assert.equal(answer.headers['x-content-type-options'], 'nosniff', path);
  }
  assert.equal(existsSync(system.path(SETTINGS)), false, 'a GET wrote the settings file');
  const device = JSON.parse((await rawRequest(`${origin}/api/device`)).body);
  assert.equal(device.orientation, 1);
}));

test('the page loads under its policy, names every control and rotates the iPad', () => withSystem('page-skeleton', async (system) => {
  await hostOnly(system, 'ipad');
  const page = await system.openBrowser();
  const frame = async () => page.locator('#device').boundingBox();
  assert.deepEqual([(await frame()).width, (await frame()).height], [768, 1024]);
  await page.getByRole('button', { name: 'Rotate device' }).click();
  await page.waitForFunction(() => document.getElementById('device').getBoundingClientRect().width === 1024);
  assert.equal((await frame()).height, 768);
  const unnamed = await page.evaluate(() => [...document.querySelectorAll('button, [role=switch], [role=radio], input, textarea')]
    .filter((node) => !node.closest('dialog') && !(node.getAttribute('aria-label') || node.textContent.trim() || node.labels?.length))
    .map((node) => node.outerHTML));
  assert.deepEqual(unnamed, []);
  await system.screenshot('skeleton-ipad-landscape');
  assert.deepEqual(system.consoleErrors, []);
}));
