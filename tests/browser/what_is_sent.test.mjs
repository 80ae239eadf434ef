// "What Is Sent" shows what a check would send, before anything is sent: the same address, device
// identifier, help flag, repositories and packages with versions that `tidewatchctl request` prints
// for the same device root, with the excluded ones marked as left out, and never the device's hash
// or the request key's salts, which the request does not carry.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { withSystem, SETTINGS, packageId } from './lib/system.mjs';
import { openPane, push } from './lib/pane.mjs';

const PACKAGES = 10000;
const SOURCES = ['https://repo.alpha.example/', 'https://repo.beta.example/', 'https://repo.gamma.example/', 'https://repo.delta.example/'];
const LEFT_OUT_PACKAGES = [packageId(0), packageId(4242), packageId(PACKAGES - 1)];
const LEFT_OUT_SOURCES = [SOURCES[1]];
const SECRETS = { hash: 'device-hash-never-shown', serviceKeySalt1: 'SaltOneSaltOneSaltOne123', serviceKeySalt2: 'SaltTwoSaltTwoSaltTwo456' };
const SUMMARY = ['Service', 'Key', 'ID', 'Help Improve', 'Repositories', 'Packages'];

// Every row of the shown table, as the host hands them to the page (500 at a time).
async function allRows(page) {
  return page.evaluate(async () => {
    const id = document.querySelector('[data-screen]').dataset.screen;
    const rows = [];
    for (let from = 0; ; from += 500) {
      const answer = await (await fetch(`/api/screens/${id}/rows?from=${from}&count=500`)).json();
      rows.push(...answer.rows);
      if (answer.rows.length < 500) return rows;
    }
  });
}

for (const device of ['iphone', 'ipad']) {
  test(`${device}: What Is Sent matches tidewatchctl request at ${PACKAGES} packages, exclusions marked`, () => withSystem(`what-is-sent-${device}`, async (system) => {
    system.makeDevice({ packages: PACKAGES, sources: SOURCES });
    system.installBundle();
    const exclusions = Object.fromEntries([...LEFT_OUT_PACKAGES, ...LEFT_OUT_SOURCES].map((key) => [key, true]));
    system.writePlist(SETTINGS, { ...SECRETS, serviceURL: 'https://updates.example.org', helpImprove: true, ...exclusions });

    const printed = execFileSync(join(system.build, 'tools/tidewatchctl'), ['request'], { env: system.env }).toString().split('\n');
    const url = printed[0].replace(/^POST /, '');
    const body = JSON.parse(printed[1]);
    const sentPackages = new Map();
    for (let i = 0; i < Number(body['1']); i++) sentPackages.set(body[String(i + 4)].bundle, body[String(i + 4)].version);
    assert.equal(sentPackages.size, PACKAGES - LEFT_OUT_PACKAGES.length);

    await system.startBus();
    await system.startHost(device);
    const page = await system.openBrowser();
    await openPane(page);
    const link = page.locator('#screen').getByRole('button', { name: /^What Is Sent/ });
    await link.scrollIntoViewIfNeeded();
    await system.screenshot(`what-is-sent-${device}-privacy-group`);
    await push(page, 'What Is Sent');
    await page.locator('#screen .table-row').first().waitFor();
    const rows = await allRows(page);

    const summary = Object.fromEntries(rows.slice(0, SUMMARY.length).map((row) => [row.text, row.detail]));
    assert.deepEqual(Object.keys(summary), SUMMARY);
    assert.equal(`${summary.Service}/checkUpdatesV2.php?key=${summary.Key}`, url);
    assert.equal(summary.ID, body['0']);
    assert.equal(summary['Help Improve'], body['3']);
    assert.equal(summary.Repositories, `${body['2'].length} sent, ${LEFT_OUT_SOURCES.length} left out`);
    assert.equal(summary.Packages, `${body['1']} sent, ${LEFT_OUT_PACKAGES.length} left out`);

    const repositoryRows = rows.slice(SUMMARY.length, SUMMARY.length + SOURCES.length);
    assert.deepEqual(repositoryRows.filter((row) => !row.detail).map((row) => row.text), body['2'].map((pair) => pair[0]));
    assert.deepEqual(repositoryRows.filter((row) => row.detail === 'Left Out').map((row) => row.text), LEFT_OUT_SOURCES);

    const packageRows = rows.slice(SUMMARY.length + SOURCES.length);
    assert.equal(packageRows.length, PACKAGES);
    const leftOut = packageRows.filter((row) => row.detail === 'Left Out');
    assert.deepEqual(leftOut.map((row) => row.text), LEFT_OUT_PACKAGES);
    assert.ok(leftOut.every((row) => row.detailColor), 'a left-out mark has its own colour');
    assert.deepEqual(new Map(packageRows.filter((row) => row.detail !== 'Left Out').map((row) => [row.text, row.detail])), sentPackages);

    // Nothing on the screen carries what the request does not.
    const shown = JSON.stringify(rows) + await page.locator('body').innerText();
    for (const secret of Object.values(SECRETS)) assert.ok(!shown.includes(secret), `the screen shows ${secret}`);

    // The table is windowed: only the rows in view exist, and the last one comes into view.
    assert.ok(await page.locator('#screen .table-row').count() < 60);
    await system.screenshot(`what-is-sent-${device}-top`);
    await page.evaluate(() => { const scroll = document.querySelector('.table-scroll'); scroll.scrollTop = scroll.scrollHeight; });
    const last = page.locator('#screen .table-row', { has: page.locator('.label', { hasText: packageId(PACKAGES - 1) }) });
    await last.waitFor();
    assert.equal(await last.locator('.cell-detail').textContent(), 'Left Out');
    assert.ok(await page.locator('#screen .table-row').count() < 60);
    await system.screenshot(`what-is-sent-${device}-end`);
    assert.deepEqual(system.consoleErrors, []);
  }));
}
