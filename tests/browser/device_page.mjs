// The device page and the links that reach it: the server's own device synchronised from its
// page, its ports up, down and switched off (admin down, grey, apart from down) with the 10 Gb/s
// of a veth read from ifHighSpeed, a port's trap alarm with its severity on the page and a link
// from the alarm list to the port's row; the device list's address link and its ?ip= filter; a
// device never synchronised shown as such, also after a failed attempt.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { run, login, openPage, api, chooseLanguage, BASE } from './support.mjs';

const SERVER = '127.0.0.1';
const SILENT = '127.0.0.5';  // added with a community the agent does not know

async function waitForAlarm(page, id) {
  for (let tries = 0; tries < 100; tries += 1) {
    const alarms = (await api(page, 'GET', '/alarm/getAllAlarm')).data;
    if (alarms[id]) return alarms[id];
    await page.waitForTimeout(100);
  }
  throw new Error(`the alarm ${id} did not arrive`);
}

async function shots(page, shot, name) {
  for (const [width, height] of [[1440, 900], [390, 844]]) {
    await page.setViewportSize({ width, height });
    await shot(`${name}-${width}`);
  }
  await page.setViewportSize({ width: 1280, height: 800 });
}

await run(async ({ page, shot }) => {
  await login(page);

  // From the device list, the address opens the device page.
  await openPage(page, '/device-list.html');
  await Promise.all([page.waitForURL(`${BASE}/device.html?ip=${SERVER}`),
    page.click(`tr[data-ip="${SERVER}"] td.mono a`)]);
  await page.waitForSelector('#identity-list dd');
  assert.equal(await page.textContent('#device-ip'), SERVER);

  // Synchronised from its page: the ports appear with their states.
  await page.click('#sync');
  await page.waitForSelector(`.toast:has-text("${SERVER} synchronised")`);
  await page.waitForSelector('#device-ports tr:has(strong:text-is("spare1"))');
  const ports = (await api(page, 'GET', '/port/ofDevice', { ip: SERVER })).data;
  const byName = Object.fromEntries(ports.map((port) => [port.name, port]));
  const stateOf = async (name) => {
    const badge = `#port-${byName[name].index} td:first-child .badge`;
    return [await page.textContent(badge), await page.getAttribute(badge, 'class')];
  };
  assert.deepEqual(await stateOf('uplink0'), ['Up', 'badge ok']);
  assert.deepEqual(await stateOf('spare0'), ['Down', 'badge danger']);
  assert.deepEqual(await stateOf('spare1'), ['Admin down', 'badge neutral']);
  assert.equal(await page.textContent(`#port-${byName.uplink0.index} td.speed`), '10.0 Gbps');
  assert.equal(await page.textContent(`#port-${byName.lo.index} td.speed`), '10.0 Mbps');

  // The port list shows the switched-off port apart too.
  await openPage(page, '/port-list.html');
  await page.selectOption('#filters select[name=device]', SERVER);
  const spare1 = `tr[data-id="${byName.spare1.id}"]`;
  assert.equal(await page.textContent(`${spare1} .badge`), 'Admin down');
  assert.equal(await page.textContent(`tr[data-id="${byName.uplink0.id}"] td:nth-child(5)`), '10.0 Gbps');

  // A trap's alarm of the port: on the device page with its severity; the alarm list links to the
  // port's row of the page.
  execFileSync('snmptrap', ['-v', '2c', '-c', 'public', '127.0.0.1:1162', '', '.1.3.6.1.6.3.1.1.5.3',
    '.1.3.6.1.2.1.2.2.1.1', 'i', String(byName.spare0.index)], { stdio: 'ignore' });
  const alarmId = `LinkDown_${byName.spare0.id}`;
  const alarm = await waitForAlarm(page, alarmId);
  await openPage(page, '/alarm-list.html');
  await Promise.all([page.waitForURL(`${BASE}/device.html?ip=${SERVER}#port-${byName.spare0.index}`),
    page.click(`tr[data-id="${alarmId}"] a.device-link`)]);
  await page.waitForSelector(`#device-alarms tr[data-id="${alarmId}"]`);
  const severity = `#device-alarms tr[data-id="${alarmId}"] .badge[data-severity]`;
  assert.equal(await page.getAttribute(severity, 'data-severity'), alarm.severity);
  assert.equal((await page.textContent(severity)).toLowerCase(), alarm.severity);
  assert.ok(await page.$(`#port-${byName.spare0.index}.targeted`), 'the port of the alarm is marked');
  // An active alarm is no plain "Online".
  assert.equal(await page.getAttribute('#device-status .badge', 'data-state'), 'alarmed');
  await page.evaluate(() => window.scrollTo(0, 0));
  await shots(page, shot, 'device-page-en');
  await chooseLanguage(page, 'zh');
  await openPage(page, `/device.html?ip=${SERVER}`);
  await page.waitForSelector('#device-ports tbody tr');
  assert.equal(await page.textContent(`#port-${byName.spare1.index} td:first-child .badge`), '管理关闭');
  await shots(page, shot, 'device-page-zh');
  await chooseLanguage(page, 'en');

  // A device that was never synchronised says so, in the list and on its page, and a failed
  // attempt changes nothing of that.
  await api(page, 'POST', '/device/add', { ip: SILENT, community: 'not-the-community', groupID: '' });
  await openPage(page, `/device-list.html?ip=${SILENT}`);
  // The list opened with ?ip= shows that address only.
  assert.equal(await page.inputValue('#search input[name=ip]'), SILENT);
  await page.waitForSelector(`tr[data-ip="${SILENT}"]`);
  assert.deepEqual(await page.$$eval('#devices tbody tr', (rows) => rows.map((row) => row.dataset.ip)), [SILENT]);
  const silentRow = `tr[data-ip="${SILENT}"]`;
  assert.equal(await page.textContent(`${silentRow} td.status .badge`), 'Never synchronised');
  assert.equal(await page.textContent(`${silentRow} td.sync-time`), 'Never synchronised');
  await page.click(`${silentRow} button:text-is("Sync")`);
  await page.waitForSelector('.toast.error');
  await page.waitForSelector(`${silentRow} td.status .badge:text-is("Never synchronised")`);
  await openPage(page, `/device.html?ip=${SILENT}`);
  await page.waitForSelector('#state-list .never-synced');
  assert.equal(await page.textContent('#device-status .badge'), 'Never synchronised');
  await shot('device-page-never-synced');

  // Toasts: a repeated message counts up on one toast, at most two are shown, and they stay clear
  // of the rows' actions at the right.
  await openPage(page, '/device-list.html');
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.evaluate(async () => {
    const { toast } = await import('/assets/js/api.js');
    for (let i = 0; i < 6; i += 1) toast('The same failure', 'error');
  });
  assert.equal(await page.$$eval('.toast', (toasts) => toasts.length), 1);
  assert.equal(await page.textContent('.toast .repeat'), '×6');
  await page.evaluate(async () => {
    const { toast } = await import('/assets/js/api.js');
    toast('first'); toast('second'); toast('third');
  });
  assert.deepEqual(await page.$$eval('.toast', (toasts) => toasts.map((toast) => toast.dataset.text)), ['second', 'third']);
  const toasts = await page.locator('.toasts').boundingBox();
  const actions = await page.locator(`tr[data-ip="${SERVER}"] td.actions`).boundingBox();
  assert.ok(toasts.x + toasts.width < actions.x, 'the toasts cover the actions');
  await page.setViewportSize({ width: 1280, height: 800 });

  // An address no device has.
  await openPage(page, '/device.html?ip=192.0.2.77');
  await page.waitForSelector('#missing:has-text("192.0.2.77")');
});
