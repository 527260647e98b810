// The range picker of a port's traffic dialog, over a history that the Python side wrote through
// the server's own store (XELB_HISTORY_PORT, 5-minute points for 8 days up to now): in 1 Mbit/s
// with a 5 Mbit/s peak 6 hours ago and a 9 Mbit/s peak 3 days ago, out 2 Mbit/s, the port's
// threshold 3M. The 24-hour view shows the recent peak only, the 7-day view both; the threshold
// is drawn as a red dashed line.
import assert from 'node:assert/strict';
import { run, login, openPage, api } from './support.mjs';

const PORT = process.env.XELB_HISTORY_PORT;

// Pixels of the chart's canvas in the threshold's red (#cf222e).
function redPixels(page) {
  return page.$eval('dialog[open] .chart canvas', (canvas) => {
    const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
    let count = 0;
    for (let i = 0; i < data.length; i += 4) {
      if (data[i] > 180 && data[i + 1] < 80 && data[i + 2] < 90 && data[i + 3] > 200) count += 1;
    }
    return count;
  });
}

// The view of the range chosen, once it has replaced the view before it (the old one stays on
// screen until the range's history arrives, so its own elements prove nothing).
async function chooseRange(page, range) {
  const before = await page.textContent('dialog[open] .traffic-view');
  await page.click(`dialog[open] .range-picker button[data-range="${range}"]`);
  await page.waitForSelector(`dialog[open] .range-picker button[data-range="${range}"][aria-pressed="true"]`);
  await page.waitForFunction((old) => {
    const view = document.querySelector('dialog[open] .traffic-view');
    return view && view.textContent !== old && view.querySelector('.traffic-stats') && view.querySelector('.chart canvas');
  }, before);
  await page.waitForLoadState('networkidle');
  return {
    in: await page.textContent('dialog[open] .traffic-stats [data-stats=in]'),
    out: await page.textContent('dialog[open] .traffic-stats [data-stats=out]'),
  };
}

await run(async ({ page, shot }) => {
  await login(page);
  const saved = await api(page, 'POST', '/port/update', { id: PORT, groupId: '', descr: '', lowBits: '3M' });
  assert.equal(saved.code, 0);
  await openPage(page, '/port-list.html');
  const row = `tr[data-id="${PORT}"]`;
  await page.click(`${row} button:text-is("Traffic")`);
  // The dialog opens on today's samples, as it always did: this port is not polled.
  await page.waitForSelector('dialog[open] .range-picker button[data-range="today"][aria-pressed="true"]');
  await page.waitForSelector('dialog[open]:has-text("No traffic samples")');

  const day = await chooseRange(page, '24h');
  assert.equal(day.in, 'In: average 1.0 Mbps, maximum 5.0 Mbps, 95th percentile 1.0 Mbps');
  assert.equal(day.out, 'Out: average 2.0 Mbps, maximum 2.0 Mbps, 95th percentile 2.0 Mbps');
  assert.match(await page.textContent('dialog[open] .traffic-view'), /One point per 5 min/);
  assert.ok(await redPixels(page) > 100, 'the threshold line is drawn');
  await shot('port-history-24h');

  const week = await chooseRange(page, '7d');
  assert.equal(week.in, 'In: average 1.0 Mbps, maximum 9.0 Mbps, 95th percentile 1.0 Mbps');
  assert.ok(await redPixels(page) > 100, 'the threshold line is drawn');
  await shot('port-history-7d');

  // A year: the 2-hour archive; a custom range in the browser's zone.
  // 30 days: the half-hour archive, whose maxima stand above the averages as a band.
  const month = await chooseRange(page, '30d');
  assert.match(await page.textContent('dialog[open] .traffic-view'), /One point per 30 min/);
  assert.match(month.in, /maximum 9\.0 Mbps/);
  await shot('port-history-30d');
  await chooseRange(page, '1y');
  assert.match(await page.textContent('dialog[open] .traffic-view'), /One point per 2 h/);
  await page.click('dialog[open] .range-picker button[data-range="custom"]');
  const to = new Date(Date.now() - 2 * 86400 * 1000);
  const from = new Date(to.getTime() - 2 * 86400 * 1000);
  const local = (d) => new Date(d.getTime() - d.getTimezoneOffset() * 60000).toISOString().slice(0, 16);
  await page.fill('dialog[open] .range-custom input[name=from]', local(from));
  await page.fill('dialog[open] .range-custom input[name=to]', local(to));
  await page.click('dialog[open] .range-custom button[type=submit]');
  await page.waitForFunction(() => /maximum 9\.0 Mbps/.test(document.querySelector('dialog[open] .traffic-stats')?.textContent || ''));
  await shot('port-history-custom');

  await page.click('dialog[open] .dialog-foot button');
  await page.selectOption('header.topbar select', 'zh');
  await page.waitForSelector('header.topbar a.active:text-is("端口")');
  await page.waitForLoadState('networkidle');
  await page.click(`${row} button:text-is("流量")`);
  await page.click('dialog[open] .range-picker button[data-range="7d"]');
  await page.waitForSelector('dialog[open] .traffic-stats [data-stats=in]:has-text("最大 9.0 Mbps")');
  await page.waitForLoadState('networkidle');
  await shot('port-history-7d-zh');
});
