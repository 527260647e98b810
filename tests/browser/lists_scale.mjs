// Lists of ten thousand ports: sorting by a column head (again to reverse), the status filter,
// pages of rows, the filters, order and page kept in the address across a reload, the first click
// after typing in the filter not lost, the device list filtered by ?ip= and by status, the map's
// marker of many devices in one place (on screen at any zoom, listing them), BGP peers filtered
// and sorted, and rows as cards on a phone. The times to draw and filter are measured and printed
// (never asserted) as lines "LIST_FIGURE <name> <milliseconds>".
//
// Reads XELB_FILLED_PORTS (the number of ports written into the store besides the agents' own),
// XELB_CLUSTER_COUNT (the devices at XELB_CLUSTER_LOCATION) and XELB_SHOTS (1: take the
// screenshots of the lists at 1440x900 and 390x844 in English and Chinese).
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { run, login, openPage, api, chooseLanguage, BASE, SCREENSHOT_DIR } from './support.mjs';

const FILLED = Number(process.env.XELB_FILLED_PORTS);
const CLUSTER = Number(process.env.XELB_CLUSTER_COUNT);
const CLUSTER_LOCATION = process.env.XELB_CLUSTER_LOCATION;
const SHOTS = process.env.XELB_SHOTS === '1';

function figure(name, ms) {
  console.log(`LIST_FIGURE ${name} ${ms.toFixed(1)}`);
}

// The order of the port list without a chosen column: device address, then interface index.
function addressOrder(a, b) {
  const pa = a.deviceIP.split('.').map(Number);
  const pb = b.deviceIP.split('.').map(Number);
  for (let i = 0; i < 4; i += 1) if (pa[i] !== pb[i]) return pa[i] - pb[i];
  return a.index - b.index;
}

async function shownCount(page, table = 'ports') {
  return Number(await page.getAttribute(`#${table}`, 'data-shown'));
}

async function rowIds(page) {
  return page.$$eval('#ports tbody tr', (rows) => rows.map((tr) => tr.dataset.id));
}

// Milliseconds from an action to the list showing `expected` rows, with the table's own figures
// of its last draw (filtering and sorting, then the rows of the page).
async function timed(page, action, expected) {
  const started = await page.evaluate(() => performance.now());
  await action();
  await page.waitForFunction((n) => document.getElementById('ports').dataset.shown === String(n), expected);
  const ended = await page.evaluate(() => performance.now());
  const stats = await page.evaluate(() => ({ ...window.portTable.stats }));
  return { wall: ended - started, work: stats.filterMs + stats.drawMs };
}

async function portList(page) {
  const ports = (await api(page, 'GET', '/port/all')).data;
  assert.ok(ports.length >= FILLED, `${ports.length} ports`);
  const byId = new Map(ports.map((port) => [port.id, port]));

  // Drawing: from the start of the navigation to the first page of rows.
  await page.goto(`${BASE}/port-list.html`);
  await page.waitForFunction((n) => document.getElementById('ports').dataset.shown === String(n), ports.length);
  const drawn = await page.evaluate(() => ({ at: performance.now(), ...window.portTable.stats }));
  figure('ports_page_ready', drawn.at);
  figure('ports_api_reply', await page.evaluate(() => performance.getEntriesByType('resource')
    .find((entry) => entry.name.includes('/api/port/all')).duration));
  figure('ports_first_order_and_filter', drawn.filterMs);
  figure('ports_first_draw_rows', drawn.drawMs);
  assert.equal(await page.locator('#ports tbody tr').count(), 50);
  assert.deepEqual(await rowIds(page), [...ports].sort(addressOrder).slice(0, 50).map((port) => port.id));
  assert.match(await page.textContent('.pager-info'), new RegExp(`^1–50 of ${ports.length}$`));

  // Sorting by speed: a click sorts ascending, a second click descending, with the head marked.
  await page.click('#ports th[data-sort=speed]');
  assert.equal(await page.getAttribute('#ports th[data-sort=speed]', 'aria-sort'), 'ascending');
  let speeds = (await rowIds(page)).map((id) => byId.get(id).speed);
  const slowest = Math.min(...ports.map((port) => port.speed).filter(Boolean));
  assert.equal(speeds[0], slowest);
  assert.deepEqual(speeds, [...speeds].sort((a, b) => a - b));
  await page.click('#ports th[data-sort=speed]');
  assert.equal(await page.getAttribute('#ports th[data-sort=speed]', 'aria-sort'), 'descending');
  speeds = (await rowIds(page)).map((id) => byId.get(id).speed);
  assert.equal(speeds[0], Math.max(...ports.map((port) => port.speed)));
  assert.deepEqual(speeds, [...speeds].sort((a, b) => b - a));

  // The status filter: down ports only, every one of them, fastest first.
  const down = ports.filter((port) => port.oper !== 1)
    .sort((a, b) => (b.speed || -1) - (a.speed || -1) || addressOrder(a, b));
  const filtered = await timed(page, () => page.selectOption('#filters select[name=status]', 'down'), down.length);
  figure('ports_status_filter_wall', filtered.wall);
  figure('ports_status_filter_work', filtered.work);
  assert.deepEqual(await rowIds(page), down.slice(0, 50).map((port) => port.id));

  // The second page: the next fifty of the same order.
  await page.click('.pager button[aria-label="Next page"]');
  await page.waitForFunction(() => document.querySelector('.pager-info').textContent.startsWith('51–100'));
  assert.deepEqual(await rowIds(page), down.slice(50, 100).map((port) => port.id));

  // The address keeps filter, order and page; a reload shows the same rows.
  const url = new URL(page.url());
  assert.deepEqual(['status', 'sort', 'dir', 'page'].map((name) => url.searchParams.get(name)), ['down', 'speed', 'desc', '2']);
  await page.reload();
  await page.waitForFunction((n) => document.getElementById('ports').dataset.shown === String(n), down.length);
  assert.deepEqual(await rowIds(page), down.slice(50, 100).map((port) => port.id));
  assert.equal(await page.inputValue('#filters select[name=status]'), 'down');
  assert.equal(await page.getAttribute('#ports th[data-sort=speed]', 'aria-sort'), 'descending');

  // Typing filters (after a short pause) without a rebuild on `change`: the first click after
  // typing opens the dialog of the row it lands on.
  await page.click('#filters button[type=reset]');
  await page.waitForFunction((n) => document.getElementById('ports').dataset.shown === String(n), ports.length);
  const text = 'eth42';
  const matching = ports.filter((port) => [port.name, port.descr, port.descrx].some((v) => (v || '').toLowerCase().includes(text)));
  assert.ok(matching.length > 1 && matching.length < ports.length);
  const typed = await timed(page, () => page.fill('#filters input[name=text]', text), matching.length);
  figure('ports_text_filter_wall', typed.wall);
  figure('ports_text_filter_work', typed.work);
  const firstRow = await page.$('#ports tbody tr');
  await page.click('#ports tbody tr:first-child button:text-is("Edit")');
  await page.waitForSelector('dialog[open]', { timeout: 5000 });
  assert.ok(await firstRow.evaluate((tr) => tr.isConnected), 'the row under the click was kept');
  await page.click('dialog[open] .dialog-foot button:text-is("Cancel")');
  assert.match(new URL(page.url()).searchParams.get('text'), /^eth42$/);
}

async function deviceList(page, ports) {
  const filledDevice = ports.find((port) => port.deviceIP.startsWith('10.88.')).deviceIP;
  await openPage(page, `/device-list.html?ip=${filledDevice}`);
  await page.waitForFunction(() => document.getElementById('devices').dataset.shown === '1');
  assert.equal(await page.inputValue('#search input[name=ip]'), filledDevice);
  assert.equal(await page.getAttribute('#devices tbody tr', 'data-ip'), filledDevice);

  // Offline only: the devices written into the store have never answered.
  await openPage(page, '/device-list.html?status=offline&sort=address&dir=desc');
  const devices = (await api(page, 'GET', '/device/all')).data;
  const offline = devices.filter((device) => !device.online);
  await page.waitForFunction((n) => document.getElementById('devices').dataset.shown === String(n), offline.length);
  const ips = await page.$$eval('#devices tbody tr', (rows) => rows.map((tr) => tr.dataset.ip));
  const expected = offline.map((device) => device.IP)
    .sort((a, b) => b.split('.').map(Number).reduce((d, n, i) => d || n - Number(a.split('.')[i]), 0)).slice(0, 50);
  assert.deepEqual(ips, expected);
  assert.ok(await page.isVisible('.auto-refresh .updated'));
  assert.match(await page.textContent('.auto-refresh .updated'), /Updated \d+ s ago/);
  await page.click('.auto-refresh button.pause');
  assert.match(await page.textContent('.auto-refresh .updated'), /paused/);
}

// The BGP peers of the agent (one established, one idle): the status filter and a sort by peer AS.
async function bgpPeers(page) {
  await openPage(page, '/topology-bgp.html?status=established');
  await page.waitForFunction(() => document.getElementById('peers').dataset.shown === '1');
  assert.match(await page.textContent('#peers tbody'), /10\.20\.0\.2/);
  await page.selectOption('#peer-filters select[name=status]', '');
  await page.waitForFunction(() => document.getElementById('peers').dataset.shown === '2');
  await page.click('#peers th[data-sort=peerAs]');
  await page.click('#peers th[data-sort=peerAs]');
  const peerAs = await page.$$eval('#peers tbody tr td:nth-child(5)', (cells) => cells.map((cell) => cell.textContent));
  assert.deepEqual(peerAs, ['65003', '65002']);
  assert.equal(new URL(page.url()).searchParams.get('sort'), 'peerAs');
}

async function clusterOnScreen(page) {
  const [marker, map] = await Promise.all([page.locator(`.map-cluster[data-count="${CLUSTER}"]`).boundingBox(),
    page.locator('#map').boundingBox()]);
  assert.ok(marker && marker.x >= map.x && marker.y >= map.y && marker.x + marker.width <= map.x + map.width &&
    marker.y + marker.height <= map.y + map.height, `the marker on the map: ${JSON.stringify([marker, map])}`);
}

async function mapCluster(page) {
  await openPage(page, '/topology-gis.html');
  await page.waitForSelector(`.map-cluster[data-count="${CLUSTER}"]`);
  await clusterOnScreen(page);
  for (let i = 0; i < 6; i += 1) await page.click('#zoom-in');
  await clusterOnScreen(page);
  for (let i = 0; i < 12; i += 1) await page.click('#zoom-out');
  await clusterOnScreen(page);
  await page.click(`.map-cluster[data-count="${CLUSTER}"]`);
  await page.waitForSelector('#info:not([hidden])');
  assert.equal(await page.locator('#info ul.cluster-list li').count(), CLUSTER);
  if (SHOTS) await page.screenshot({ path: join(SCREENSHOT_DIR, 'lists-map-cluster-open.png') });
  const one = await page.getAttribute('#info ul.cluster-list li a', 'href');
  assert.match(one, /^device-list\.html\?ip=/);
  await Promise.all([page.waitForURL(/device-list\.html\?location=/), page.click('#info > a')]);
  await page.waitForFunction((n) => document.getElementById('devices').dataset.shown === String(n), CLUSTER);
  assert.equal(await page.inputValue('#search input[name=location]'), CLUSTER_LOCATION);
}

async function phoneCards(page) {
  await page.setViewportSize({ width: 390, height: 844 });
  for (const [path, table] of [['/port-list.html', 'ports'], ['/device-list.html', 'devices'], ['/user-list.html', 'users']]) {
    await openPage(page, path);
    await page.waitForSelector(`#${table} tbody tr td.actions button`);
    assert.equal(await page.isVisible(`#${table} thead`), false, `${path}: no column heads on a phone`);
    const button = await page.locator(`#${table} tbody tr td.actions button`).first().boundingBox();
    assert.ok(button.x >= 0 && button.x + button.width <= 390, `${path}: the row's action on screen: ${JSON.stringify(button)}`);
    const label = await page.$eval(`#${table} tbody tr td[data-label]`, (td) => getComputedStyle(td, '::before').content);
    assert.notEqual(label, 'none', `${path}: a card names its values`);
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= 390), `${path}: no sideways scrolling`);
  }
  await page.setViewportSize({ width: 1440, height: 900 });
}

const SHOT_PAGES = ['port-list', 'device-list', 'topology-bgp', 'alarm-list', 'cleared-alarm-list', 'topology-gis', 'user-list', 'home'];

async function screenshots(page) {
  for (const lang of ['en', 'zh']) {
    await openPage(page, '/home.html');
    await chooseLanguage(page, lang);
    for (const [width, height] of [[1440, 900], [390, 844]]) {
      await page.setViewportSize({ width, height });
      for (const name of SHOT_PAGES) {
        await openPage(page, `/${name}.html`);
        // The whole page on a wide screen, the first screenful on a phone.
        await page.screenshot({ path: join(SCREENSHOT_DIR, `lists-${name}-${width}-${lang}.png`), fullPage: width > 1000 });
      }
    }
  }
  await page.setViewportSize({ width: 1440, height: 900 });
  await openPage(page, '/home.html');
  await chooseLanguage(page, 'en');
}

await run(async ({ page }) => {
  assert.ok(FILLED >= 10000 && CLUSTER > 1, `XELB_FILLED_PORTS ${process.env.XELB_FILLED_PORTS}`);
  await login(page);
  await portList(page);
  const ports = (await api(page, 'GET', '/port/all')).data;
  await deviceList(page, ports);
  await bgpPeers(page);
  await mapCluster(page);
  await phoneCards(page);
  if (SHOTS) await screenshots(page);
}, { viewport: { width: 1440, height: 900 } });
