// The host's windowed tables, on its fixture bundle: only the rows in view are made, a flip at the
// last of 10,000 rows is kept after scrolling away and back, and frames are CSS pixels that follow
// the iPad's rotation.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withSystem } from './lib/system.mjs';
import { openPane, push } from './lib/pane.mjs';

async function fixtureSystem(system, device, rows) {
  system.makeDevice();
  system.installTableFixture(rows);
  await system.startBus();
  await system.startHost(device);
  const page = await system.openBrowser();
  await openPane(page, 'Table Fixture');
  await push(page, 'Rows');
  await page.locator('#screen .table-row').first().waitFor();
  return page;
}

const scrollTo = (page, where) => page.evaluate((where) => {
  const scroll = document.querySelector('.table-scroll');
  scroll.scrollTop = where === 'end' ? scroll.scrollHeight : where;
}, where);

test('10,000 rows: a window of them exists, and a flip at the last row survives scrolling away', () => withSystem('table-10000', async (system) => {
  const page = await fixtureSystem(system, 'iphone', 10000);
  const table = await page.locator('[data-frame=table]').boundingBox();
  const device = await page.locator('#device').boundingBox();
  assert.deepEqual([table.width, table.height], [375, 667]);
  assert.deepEqual([table.x - device.x, table.y - device.y], [0, 0]);
  assert.ok(await page.locator('#screen .table-row').count() < 60, 'only the rows in view are made');
  await scrollTo(page, 'end');
  const last = page.getByRole('switch', { name: 'Row 09999' });
  await last.waitFor();
  assert.ok(await page.locator('#screen .table-row').count() < 60);
  await last.click();
  await page.waitForFunction(() => document.querySelector('[data-key="cell-9999"]')?.getAttribute('aria-checked') === 'true');
  await system.screenshot('table-iphone-last-row');
  await scrollTo(page, 0);
  await page.getByRole('switch', { name: 'Row 00000' }).waitFor();
  assert.equal(await page.getByRole('switch', { name: 'Row 09999' }).count(), 0, 'the far row is gone from the document');
  await scrollTo(page, 'end');
  await page.getByRole('switch', { name: 'Row 09999' }).waitFor();
  assert.equal(await page.getByRole('switch', { name: 'Row 09999' }).getAttribute('aria-checked'), 'true');
  assert.equal(await page.getByRole('switch', { name: 'Row 09998' }).getAttribute('aria-checked'), 'false');
  assert.deepEqual(system.consoleErrors, []);
}));

test('on an iPad the table has its frame in CSS pixels, before and after a rotation', () => withSystem('table-ipad', async (system) => {
  const page = await fixtureSystem(system, 'ipad', 50);
  const frame = async () => {
    const table = await page.locator('[data-frame=table]').boundingBox();
    const detail = await page.locator('#detail').boundingBox();
    return [table.x - detail.x, table.y - detail.y, table.width, table.height];
  };
  assert.deepEqual(await frame(), [0, 0, 468, 1024]);
  await system.screenshot('table-ipad-portrait');
  await page.getByRole('button', { name: 'Rotate device' }).click();
  await page.waitForFunction(() => document.querySelector('[data-frame=table]').getBoundingClientRect().width === 704);
  assert.deepEqual(await frame(), [0, 0, 704, 768]);
  await system.screenshot('table-ipad-landscape');
}));
