// How a user reaches things on the page: by role and accessible name, as a screen reader would.
export async function openPane(page, name = 'Mooringbell') {
  await page.getByRole('button', { name, exact: true }).first().click();
  await page.locator('#title', { hasText: name }).waitFor();
  await page.locator('#screen .group').first().waitFor();
}

export const switchNamed = (page, name) => page.locator('#screen').getByRole('switch', { name, exact: true });

// The text of a value row ("Last Check: Disabled" gives "Disabled").
export async function valueOf(page, label) {
  return page.locator('#screen .row.value', { has: page.locator('.label', { hasText: label }) }).locator('.detail-text').textContent();
}

export async function push(page, name) {
  await page.locator('#screen').getByRole('button', { name: new RegExp(`^${name}`) }).click();
  await page.locator('#title', { hasText: name }).waitFor();
}

export async function back(page) {
  const title = await page.locator('#title').textContent();
  await page.locator('#back').click();
  await page.waitForFunction((old) => document.getElementById('title').textContent !== old, title);
}

// Resolves once the navigation bars have kept their size for a whole frame after the page last
// refitted them. A change of text size or window reaches the page as a bar of another size, and
// the page fits the bar's labels in the next frame, which may change the bar's size once more.
export async function barsSettled(page) {
  await page.evaluate(() => {
    const watch = { frame: 0, lastResize: 0, done: false };
    const observer = new ResizeObserver(() => { watch.lastResize = watch.frame; });
    for (const bar of document.querySelectorAll('.navbar')) observer.observe(bar);
    const tick = () => {
      watch.frame += 1;
      watch.done = watch.frame - watch.lastResize >= 2;
      if (watch.done) observer.disconnect();
      else requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    window.barWatch = watch;
  });
  await page.waitForFunction(() => window.barWatch.done); // bounded by the context's time-out
}
