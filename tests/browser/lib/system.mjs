// A fresh system for each browser test: a device root in a temporary directory, a private session
// bus, optionally the daemon and a stand-in update-check service, the settings host, and Debian's
// Chromium driven by playwright-core. stop() ends everything it started.
import { spawn, execFileSync } from 'node:child_process';
import { cpSync, mkdtempSync, mkdirSync, rmSync, writeFileSync, readFileSync, existsSync, copyFileSync, chmodSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

export const BUILD = process.env.TW_BUILD_DIR;
export const SOURCE = process.env.TW_SOURCE_DIR;
export const ARTIFACTS = process.env.TW_ARTIFACTS || join(BUILD || tmpdir(), 'artifacts');
if (!BUILD || !SOURCE) throw new Error('TW_BUILD_DIR and TW_SOURCE_DIR must be set (CTest sets them)');

export const SETTINGS = '/var/mobile/Library/Preferences/com.quillmoor.tidewatch.plist';
const CHROMIUM = '/usr/lib/chromium/chromium';

// Every wait here is for something that must come and takes well under a second on an idle
// machine; its limit only ends a hung test (CI's machine is shared and busy). Playwright's own
// waits (locators, actions, page functions, the browser's start) get the same limit.
export const HANG_GUARD_MS = 120_000;

// Waits until check() returns a truthy value; polls every 50 ms, gives up after the hang guard.
export async function waitFor(check, what = 'condition') {
  const deadline = Date.now() + HANG_GUARD_MS;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// Plists through Python's plistlib: JSON in, XML out, and back (dates as seconds, data as hex).
// Written beside and renamed over, so a reader never sees half a file.
const PLIST_WRITE = `import json, os, plistlib, sys\nwith open(sys.argv[1] + '.test-tmp', 'wb') as f: plistlib.dump(json.load(sys.stdin), f)\nos.replace(sys.argv[1] + '.test-tmp', sys.argv[1])`;
const PLIST_READ = `import json, plistlib, sys, datetime
def plain(v):
    if isinstance(v, dict): return {k: plain(x) for k, x in v.items()}
    if isinstance(v, list): return [plain(x) for x in v]
    if isinstance(v, bytes): return v.hex()
    if isinstance(v, datetime.datetime): return v.timestamp()
    return v
try:
    print(json.dumps(plain(plistlib.load(open(sys.argv[1], 'rb')))))
except FileNotFoundError:
    print('null')`;

// A package database of `count` installed packages: identifiers com.example.pkg00000..., display
// names "Package 00000"..., so the sorted list shows them in number order.
export function packageDatabase(count) {
  const records = [];
  for (let i = 0; i < count; i++) {
    const n = String(i).padStart(5, '0');
    records.push(`Package: com.example.pkg${n}\nStatus: install ok installed\nName: Package ${n}\nVersion: 1.${i % 10}\nArchitecture: iphoneos-arm\n`);
  }
  return records.join('\n');
}

export const packageId = (i) => `com.example.pkg${String(i).padStart(5, '0')}`;
export const packageName = (i) => `Package ${String(i).padStart(5, '0')}`;

export class TestSystem {
  // build: the build whose programs run (the benchmark compares two).
  constructor(name, { build = BUILD } = {}) {
    this.name = name;
    this.build = build;
    this.work = mkdtempSync(join(tmpdir(), 'tw-browser-'));
    this.root = join(this.work, 'device');
    this.children = [];
    this.env = { ...process.env, TIDEWATCH_DEVICE_ROOT: this.root, TZ: 'UTC', LANG: 'en_US.UTF-8', LC_ALL: 'en_US.UTF-8' };
    // xdg-open is a stand-in that records every address instead of starting a browser.
    const bin = join(this.work, 'bin');
    mkdirSync(bin);
    writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${join(this.work, 'xdg-open.log')}'\n`);
    chmodSync(join(bin, 'xdg-open'), 0o755);
    this.env.PATH = `${bin}:${process.env.PATH}`;
  }

  path(devicePath) { return join(this.root, devicePath); }

  writePlist(devicePath, value) {
    mkdirSync(dirname(this.path(devicePath)), { recursive: true });
    execFileSync('python3', ['-c', PLIST_WRITE, this.path(devicePath)], { input: JSON.stringify(value) });
  }

  readPlist(devicePath) {
    return JSON.parse(execFileSync('python3', ['-c', PLIST_READ, this.path(devicePath)]).toString());
  }

  settings() { return this.readPlist(SETTINGS); }

  writeFile(devicePath, text) {
    mkdirSync(dirname(this.path(devicePath)), { recursive: true });
    writeFileSync(this.path(devicePath), text);
  }

  // A device like the system tests': system version, Cydia, empty package database and sources.
  makeDevice({ version = '10.2', packages = 0, sources = [] } = {}) {
    this.writePlist('/System/Library/CoreServices/SystemVersion.plist', { ProductVersion: version });
    this.writePlist('/Applications/Cydia.app/Info.plist', { CFBundleIdentifier: 'com.saurik.Cydia' });
    mkdirSync(this.path('/var/mobile/Library/Preferences'), { recursive: true });
    this.writeFile('/var/lib/dpkg/status', packageDatabase(packages));
    this.writeFile('/private/etc/apt/sources.list.d/cydia.list', sources.map((s) => `deb ${s} ./\n`).join(''));
  }

  // The bundle and its entry, as the build lays them out for a device root.
  installBundle() {
    cpSync(join(this.build, 'device-root/Library'), this.path('/Library'), { recursive: true });
  }

  // The host's own fixture bundle: a screen of `rows` switch rows.
  installTableFixture(rows) {
    cpSync(join(this.build, 'fixture-root/Library'), this.path('/Library'), { recursive: true });
    this.writeFile('/Library/PreferenceBundles/TableFixture.bundle/rows.txt', String(rows));
  }

  spawn(command, args, options = {}) {
    const child = spawn(command, args, { env: this.env, stdio: ['ignore', 'pipe', 'pipe'], ...options });
    this.children.push(child);
    child.stderrText = '';
    child.stderr.on('data', (chunk) => { child.stderrText += chunk; });
    return child;
  }

  // A private session bus for this test alone.
  async startBus() {
    const bus = execFileSync('dbus-daemon', ['--session', '--fork', '--nopidfile', '--print-address=1', '--print-pid=1']).toString().trim().split('\n');
    this.env.DBUS_SESSION_BUS_ADDRESS = bus[0];
    this.busPid = Number(bus[1]);
    // Everything that crosses the bus, one line each ("command ...", "sound ...", "opened ...").
    this.busLog = [];
    const watch = this.spawn(join(this.build, 'tools/tidewatchctl'), ['watch']);
    createInterface({ input: watch.stdout }).on('line', (line) => this.busLog.push(line));
    await waitFor(() => {
      execFileSync(join(this.build, 'tools/tidewatchctl'), ['post', 'Watch Ready', '--object', 'test'], { env: this.env });
      return this.busLog.some((l) => l.includes('Watch Ready'));
    }, 'the bus watcher');
    this.busLog.length = 0;
  }

  // The bus lines of a kind, without the harness's own readiness probes.
  busLines(prefix) {
    return this.busLog.filter((l) => l.startsWith(prefix) && !/^command "(Watch Ready|Respring)"/.test(l));
  }

  // The names of the commands posted on the channel, in order.
  commands() { return this.busLines('command').map((line) => /^command "([^"]+)"/.exec(line)[1]); }

  // The settings host; resolves to the address it printed (with the run's key). `origin` is the
  // address without page or key.
  async startHost(device = 'iphone') {
    const host = this.spawn(join(this.build, 'settings-host/tidewatch-settings'), ['--device', device]);
    this.host = host;
    const firstLine = await new Promise((resolve, reject) => {
      createInterface({ input: host.stdout }).once('line', resolve);
      host.once('exit', (code) => reject(new Error(`tidewatch-settings exited with ${code}: ${host.stderrText}`)));
    });
    this.url = firstLine.trim();
    this.origin = new URL(this.url).origin;
    return this.url;
  }

  // A session of the host's own, as a browser gets one from the printed address: the Cookie
  // header to send with raw requests.
  async sessionCookie() {
    const { rawRequest } = await import('./raw_http.mjs');
    const traded = await rawRequest(this.url);
    if (traded.status !== 303) throw new Error(`the printed address answered ${traded.status}`);
    return traded.headers['set-cookie'][0].split(';')[0];
  }

  // Test certificates, with the test CA as the device's trust store.
  makeCertificates() {
    const certs = join(this.work, 'certs');
    execFileSync('bash', [join(SOURCE, 'tests/support/make_test_certificates.sh'), certs], { stdio: 'ignore' });
    mkdirSync(this.path('/etc/ssl/certs'), { recursive: true });
    copyFileSync(join(certs, 'ca.crt'), this.path('/etc/ssl/certs/ca-certificates.crt'));
    return certs;
  }

  // The stand-in update-check service; every request it receives is a JSON line of requestsFile.
  // Its answer can be changed while it runs with setStandInMode().
  async startStandIn(mode = 'count:3') {
    const certs = this.makeCertificates();
    this.requestsFile = join(this.work, 'requests');
    writeFileSync(this.requestsFile, '');
    this.modeFile = join(this.work, 'stand-in-mode');
    this.setStandInMode(mode);
    const service = this.spawn(join(this.build, 'tests/stand_in_service'), ['--cert', join(certs, 'server.crt'),
      '--key', join(certs, 'server.key'), '--port', '0', '--record', this.requestsFile, '--mode-file', this.modeFile]);
    const port = await new Promise((resolve) => createInterface({ input: service.stdout }).once('line', resolve));
    this.serviceSettings = { serviceURL: `https://127.0.0.1:${port.trim()}`, reachabilityHost: '127.0.0.1' };
    return this.serviceSettings;
  }

  setStandInMode(mode) { writeFileSync(this.modeFile, mode); }

  // The requests recorded whole: a large one is written in pieces, and is complete with its newline.
  requests() {
    return readFileSync(this.requestsFile, 'utf8').split('\n').slice(0, -1).map((line) => JSON.parse(line));
  }

  // The daemon; resolves once it hears commands ("Respring" marks Cydia's Info.plist then).
  async startDaemon() {
    this.daemon = this.spawn(join(this.build, 'daemon/tidewatchDaemon'), []);
    const info = '/Applications/Cydia.app/Info.plist';
    await waitFor(() => {
      execFileSync(join(this.build, 'tools/tidewatchctl'), ['post', 'Respring'], { env: this.env });
      return this.readPlist(info)?.SBAppUsesLocalNotifications === true;
    }, 'the daemon to hear commands');
    this.busLog.length = 0;
  }

  async openBrowser({ width = 1100, height = 1200 } = {}) {
    const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required', '--mute-audio'];
    if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
    this.browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args, env: { ...this.env, HOME: this.work }, timeout: HANG_GUARD_MS });
    this.context = await this.browser.newContext({ viewport: { width, height }, locale: 'en-US', timezoneId: 'UTC' });
    this.context.setDefaultTimeout(HANG_GUARD_MS);
    // TW_SLOW_ANSWERS=<ms> holds the host's answer to every press of the page that long: a test
    // that reads the page before its answer arrived then fails every time instead of now and then.
    if (process.env.TW_SLOW_ANSWERS) await this.context.route(/\/api\//, async (route) => {
      if (route.request().method() !== 'POST') return route.continue();
      const response = await route.fetch();
      await new Promise((resolve) => setTimeout(resolve, Number(process.env.TW_SLOW_ANSWERS)));
      await route.fulfill({ response });
    });
    this.page = await this.context.newPage();
    this.consoleErrors = [];
    this.page.on('console', (message) => { if (message.type() === 'error') this.consoleErrors.push(message.text()); });
    this.page.on('pageerror', (error) => this.consoleErrors.push(String(error)));
    await this.page.goto(this.url);
    await this.page.waitForSelector('body[data-ready="true"]');
    return this.page;
  }

  async screenshot(name) {
    mkdirSync(ARTIFACTS, { recursive: true });
    const file = join(ARTIFACTS, `${name}.png`);
    await this.page.screenshot({ path: file, fullPage: true });
    return file;
  }

  // The page's own POST, as its script sends it (token and Origin from the page).
  async pagePost(path, fields = {}, extraHeaders = {}) {
    return this.page.evaluate(async ({ path, fields, extraHeaders }) => {
      const token = document.querySelector('meta[name="tidewatch-token"]').content;
      const response = await fetch(path, { // the session's cookie goes along by itself
        method: 'POST',
        headers: { 'X-Tidewatch-Token': token, 'Content-Type': 'application/x-www-form-urlencoded', ...extraHeaders },
        body: new URLSearchParams(fields),
      });
      return { status: response.status, body: await response.text() };
    }, { path, fields, extraHeaders });
  }

  async stop() {
    if (this.browser) await this.browser.close().catch(() => {});
    for (const child of this.children.reverse()) {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        const exited = await new Promise((resolve) => {
          const timer = setTimeout(() => resolve(false), HANG_GUARD_MS);
          child.once('exit', () => { clearTimeout(timer); resolve(true); });
        });
        if (!exited) child.kill('SIGKILL');
      }
    }
    if (this.busPid) { try { process.kill(this.busPid); } catch { /* gone */ } }
    rmSync(this.work, { recursive: true, force: true });
    // A sanitizer's report from any program of the system fails the test.
    const reports = this.children.map((c) => c.stderrText).filter((t) => /Sanitizer|runtime error:/.test(t));
    if (reports.length) throw new Error(`sanitizer report:\n${reports.join('\n')}`);
  }
}

export async function withSystem(name, body) {
  const system = new TestSystem(name);
  try {
    await body(system);
  } finally {
    await system.stop();
  }
}
