// The settings host cannot be held down or filled up: strangers' connections, idle or trickling a
// byte at a time, do not keep the page's request out and are closed; a session's waiting live
// updates, screens and alerts are bounded. No browser: raw connections to the real host. The
// verdicts count what happened, never how long it took; time limits only guard against a hang.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { connect } from 'node:net';
import { withSystem, waitFor, SETTINGS } from '../browser/lib/system.mjs';
import { rawRequest } from '../browser/lib/raw_http.mjs';

const HANG_GUARD = 180; // seconds; the host answers in milliseconds

// The promise's value; a failure if it takes longer than `seconds` (a hang, not a slow machine).
function within(promise, seconds, what) {
  let timer;
  const guard = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`no answer for ${what} in ${seconds} s`)), seconds * 1000); });
  return Promise.race([promise, guard]).finally(() => clearTimeout(timer));
}

async function hostSystem(system, { bundle = false } = {}) {
  system.makeDevice();
  if (bundle) system.installBundle();
  await system.startBus();
  await system.startHost();
  return system.sessionCookie();
}

// A connection of a stranger: it sends `trickle` bytes of a never-ending head, one at a time, or
// nothing at all. `closedByHost` turns true when the host ends it; the test never does until the end.
function stranger(port, trickle) {
  const socket = connect(port, '127.0.0.1');
  const peer = { socket, closedByHost: false, ended: false };
  socket.on('error', () => {});
  socket.on('close', () => { peer.closedByHost = !peer.ended; });
  if (trickle) {
    const head = `GET / HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nX-Slow: `;
    let sent = 0;
    peer.timer = setInterval(() => {
      if (!socket.destroyed) socket.write(sent < head.length ? head[sent] : 'a');
      sent++;
    }, 250);
  }
  peer.end = () => { peer.ended = true; clearInterval(peer.timer); socket.destroy(); };
  return peer;
}

test('idle and trickling strangers do not keep the page out, and the host closes them', () => withSystem('host-limits', async (system) => {
  const cookie = await hostSystem(system);
  const port = Number(new URL(system.origin).port);
  // More trickling strangers than the host takes connections: kept busy a byte at a time, they
  // would hold every place for as long as they go on; then idle ones.
  const strangers = [];
  for (let i = 0; i < 64; i++) strangers.push(stranger(port, true));
  for (let i = 0; i < 16; i++) strangers.push(stranger(port, false));
  await waitFor(() => strangers.every((s) => s.socket.readyState !== 'opening'), HANG_GUARD, 'the strangers to connect');
  try {
    const page = await within(rawRequest(`${system.origin}/`, { headers: { Cookie: cookie } }), HANG_GUARD, 'the page');
    assert.equal(page.status, 200, page.body);
    assert.match(page.body, /tidewatch-token/);
    // Served while every stranger was still sending or waiting: the host made room by closing some.
    assert.ok(strangers.some((s) => s.closedByHost), 'the host closed no stranger to make room');
    // A request line far longer than any of the page's is no request of ours either.
    const longAddress = stranger(port, false);
    longAddress.socket.write(`GET /api/device?${Array.from({ length: 500 }, (_, i) => `p${i}=${'v'.repeat(20)}`).join('&')} HTTP/1.1\r\n`);
    strangers.push(longAddress);
    // Every stranger is closed by the host: no complete head within the deadline.
    await waitFor(() => strangers.every((s) => s.closedByHost), HANG_GUARD, 'the host to close every stranger');
    // And the page is still served.
    assert.equal((await rawRequest(`${system.origin}/api/device`, { headers: { Cookie: cookie } })).status, 200);
  } finally {
    for (const s of strangers) s.end();
  }
}));

// A chunked body from someone without a session is not read: the refusal comes while the rest of the
// body is still held back by the sender.
test('a change without a session is refused before its body is read', () => withSystem('host-body', async (system) => {
  await hostSystem(system);
  const port = Number(new URL(system.origin).port);
  const socket = connect(port, '127.0.0.1');
  socket.on('error', () => {});
  let answer = '';
  socket.on('data', (chunk) => { answer += chunk; });
  socket.write(`POST /api/open HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nOrigin: ${system.origin}\r\n`
    + 'Content-Type: application/x-www-form-urlencoded\r\nTransfer-Encoding: chunked\r\n\r\n' + '1000\r\n' + 'x'.repeat(4096) + '\r\n');
  try {
    await waitFor(() => /^HTTP\/1\.1 \d+/.test(answer), HANG_GUARD, 'an answer before the body is complete');
    assert.match(answer, /^HTTP\/1\.1 403 /);
  } finally {
    socket.destroy();
  }
}));

test('a session keeps a bounded number of waiting live updates', () => withSystem('host-polls', async (system) => {
  const cookie = await hostSystem(system);
  const { generation } = JSON.parse((await rawRequest(`${system.origin}/api/changes?since=0`, { headers: { Cookie: cookie } })).body);
  const polls = Array.from({ length: 10 }, () => {
    const poll = { answer: null };
    rawRequest(`${system.origin}/api/changes?since=${generation}`, { headers: { Cookie: cookie } }).then((a) => { poll.answer = a; });
    return poll;
  });
  // The oldest six are answered at once with the generation they have; four wait.
  await waitFor(() => polls.filter((p) => p.answer).length >= 6, HANG_GUARD, 'the oldest polls to be answered');
  const answered = polls.filter((p) => p.answer);
  assert.equal(answered.length, 6, 'nothing but the bound answers a poll while the file stays as it is');
  for (const p of answered) assert.equal(JSON.parse(p.answer.body).generation, generation);
  // The file changes: the four waiting hear of it.
  system.writePlist(SETTINGS, { showBadge: false });
  await waitFor(() => polls.every((p) => p.answer), HANG_GUARD, 'the waiting polls to hear of the change');
  for (const p of polls.filter((q) => !answered.includes(q))) assert.ok(JSON.parse(p.answer.body).generation > generation);
}));

test('a session holds a bounded number of screens and alerts', () => withSystem('host-screens', async (system) => {
  const cookie = await hostSystem(system, { bundle: true });
  const page = (await rawRequest(`${system.origin}/`, { headers: { Cookie: cookie } })).body;
  const token = /name="tidewatch-token" content="([0-9a-f]+)"/.exec(page)[1];
  const post = async (path, fields = {}) => {
    const answer = await rawRequest(system.origin + path, { method: 'POST', body: new URLSearchParams(fields).toString(),
      headers: { Cookie: cookie, Origin: system.origin, 'X-Tidewatch-Token': token, 'Content-Type': 'application/x-www-form-urlencoded' } });
    return { status: answer.status, json: answer.status === 200 ? JSON.parse(answer.body) : null, body: answer.body };
  };
  const root = (await post('/api/open', { entry: 0 })).json.screen;
  const rowNamed = (name) => root.groups.flatMap((g) => g.rows).find((r) => r.label === name).row;
  // Choosing "Excluded Packages" again while it is open goes back to it: one screen, however often.
  const opened = new Set();
  for (let i = 0; i < 20; i++) {
    const answer = await post(`/api/screens/${root.id}/select`, { row: rowNamed('Excluded Packages') });
    assert.equal(answer.status, 200, answer.body);
    opened.add(answer.json.screen.id);
    assert.equal(answer.json.stack.length, 2);
  }
  assert.equal(opened.size, 1);
  // Alerts nobody answers: the oldest are dropped, the newest can still be answered.
  const alerts = [];
  for (let i = 0; i < 20; i++) alerts.push((await post(`/api/screens/${root.id}/select`, { row: rowNamed('Donate') })).json.effects.alerts[0].id);
  assert.equal((await post(`/api/alerts/${alerts[0]}/press`, { button: 0 })).status, 404);
  assert.equal((await post(`/api/alerts/${alerts[19]}/press`, { button: 0 })).status, 200);
}));
