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
  // The cards open the lists they count.
  assert.deepEqual(await page.$$eval('#counts a.stat-link', (cards) => cards.map((card) => card.getAttribute('href'))),
    ['/device-list.html', '/port-list.html', '/alarm-list.html']);
  await page.waitForSelector('#traffic-chart canvas');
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
