// Every page of this group after login: drawn with the data the other flows put there, at
// 1280x800, on a narrow screen and in Chinese, without console errors, failed requests or
// requests to another host (support.mjs checks those).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { run, login, openPage, api } from './support.mjs';

const PAGES = ['/home.html', '/device-list.html', '/port-list.html', '/alarm-list.html', '/cleared-alarm-list.html'];

async function visitAll(page, shot, suffix) {
  for (const path of PAGES) {
    await openPage(page, path);
    assert.equal(await page.$$eval('header.topbar .nav-links a', (links) => links.length), 12);
    await page.waitForSelector('header.topbar .nav-alarms a.badge');
    await shot(path.slice(1, -'.html'.length) + suffix);
  }
}

await run(async ({ page, shot }) => {
  await login(page);
  // A synchronised device with its ports and an active alarm (an add of an address that is
  // stored already changes nothing).
  await api(page, 'POST', '/device/add', { ip: '127.0.0.2', community: 'public', groupID: '' });
  assert.equal((await api(page, 'POST', '/device/sync', { ip: '127.0.0.2' })).code, 0);
  execFileSync('snmptrap', ['-v', '2c', '-c', 'public', '127.0.0.1:1162', '', '.1.3.6.1.6.3.1.1.5.2'], { stdio: 'ignore' });
  await page.waitForFunction(async () => (await (await fetch('/api/alarm/statistic')).json()).data.total > 0);
  await openPage(page, '/home.html');
  await page.waitForSelector('#counts .stat');
  const counts = await page.$$eval('#counts .stat .value', (values) => values.map((v) => Number(v.textContent)));
  assert.ok(counts[0] >= 1 && counts[1] >= 3 && counts[2] >= 1, `counts ${counts}`);
  await page.waitForSelector('#cpu-body .bar-row');
  await page.waitForSelector('#storage-body .bar-row');
  // Memory: cache, buffers and shared memory are parts of the physical memory in use, told apart
  // in one line with the available memory; none of them is a bar of its own.
  const parts = await page.textContent('#memory-parts');
  assert.match(parts, /Cache \d/);
  assert.match(parts, /Available [1-9][\d.]* [KMGT]?i?B of /);
  for (const part of ['Cached memory', 'Memory buffers', 'Shared memory', 'Available memory']) {
    assert.equal(await page.$(`#storage-body [data-storage="${part}"]`), null, part);
  }
  // The cards open the lists they count, and their parts the lists filtered to them.
  assert.deepEqual(await page.$$eval('#counts a.stat-link', (cards) => cards.map((card) => card.getAttribute('href'))),
    ['/device-list.html', '/port-list.html', '/alarm-list.html']);
  assert.deepEqual(await page.$$eval('#counts .stat-detail a', (links) => links.map((link) => link.getAttribute('href'))),
    ['/device-list.html?status=online', '/device-list.html?status=offline', '/port-list.html?status=up',
      '/port-list.html?status=down']);
  const severities = (await api(page, 'GET', '/alarm/severityStatistic')).data.severities;
  assert.deepEqual(await page.$$eval('#severity-counts a', (links) => links.map((link) => link.getAttribute('href'))),
    severities.map((count) => `/alarm-list.html?severity=${encodeURIComponent(count.severity || '-')}`));
  const downPorts = (await api(page, 'POST', '/port/statistic')).data.down;
  await Promise.all([page.waitForURL(/port-list\.html\?status=down$/), page.click('#counts .stat-detail a[href$="status=down"]')]);
  await page.waitForFunction((n) => document.getElementById('ports').dataset.shown === String(n), downPorts);
  assert.equal(await page.inputValue('#filters select[name=status]'), 'down');
  await openPage(page, '/home.html');
  await page.waitForSelector('#counts .stat');
  await page.waitForSelector('#traffic-chart canvas');

  // The bar of every page counts the unacknowledged active alarms per severity, each count a link
  // to the active alarms of that severity.
  await page.waitForSelector('header.topbar .nav-alarms a');
  const open = (await api(page, 'GET', '/alarm/severityStatistic')).data.severities.filter((count) => count.total > count.acked);
  assert.ok(open.length > 0, JSON.stringify(open));
  assert.deepEqual(await page.$$eval('header.topbar .nav-alarms a', (links) => links.map((link) =>
    [link.dataset.severity, link.querySelector('strong').textContent])), open.map((count) => [count.severity, String(count.total - count.acked)]));
  const [first] = open;
  await Promise.all([page.waitForURL(/alarm-list\.html\?severity=/), page.click('header.topbar .nav-alarms a')]);
  await page.waitForSelector('#alarms tbody tr[data-id]');
  assert.equal(await page.inputValue('select[name=severity]'), first.severity || '-');
  const shownSeverities = await page.$$eval('#alarms tbody tr[data-id] .badge[data-severity]', (badges) => badges.map((b) => b.dataset.severity));
  assert.ok(shownSeverities.length > 0 && shownSeverities.every((severity) => severity === (first.severity || '')), String(shownSeverities));
  await visitAll(page, shot, '');
  await page.click('#refresh');

  await page.setViewportSize({ width: 390, height: 844 });
  await openPage(page, '/device-list.html');
  assert.equal(await page.isVisible('header.topbar .nav-links'), false);
  await page.click('header.topbar .nav-toggle');
  assert.equal(await page.isVisible('header.topbar .nav-links'), true);
  await shot('device-list-narrow');
  await openPage(page, '/alarm-list.html');
  await shot('alarm-list-narrow');

  await page.setViewportSize({ width: 1280, height: 800 });
  await page.selectOption('header.topbar select', 'zh');
  await page.waitForSelector('header.topbar a.active:text-is("告警")');
  await visitAll(page, shot, '-zh');
});
