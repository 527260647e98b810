// Devices and ports: add the namespace's agent as a device (the address checked first), refuse a
// second add, synchronise it, give it an alias that a synchronisation keeps, see its ports, switch a port to monitored and set its threshold
// (checked before anything is sent), remove a device, and the protected server refused.
import assert from 'node:assert/strict';
import { run, login, openPage, api, chooseLanguage } from './support.mjs';

const AGENT = '127.0.0.2';

async function dialogButton(page, label) {
  await page.click(`dialog[open] .dialog-foot button:text-is("${label}")`);
}

async function toastSays(page, text) {
  await page.waitForSelector(`.toast:has-text("${text}")`);
}

await run(async ({ page, shot }) => {
  await login(page);
  await openPage(page, '/device-list.html');

  await page.click('#add');
  await page.fill('dialog[open] input[name=ip]', '300.1.1.1');
  await dialogButton(page, 'Add');
  await page.waitForSelector('dialog[open] .error:has-text("Not an IPv4 address")');
  await shot('device-add-invalid');
  await page.fill('dialog[open] input[name=ip]', AGENT);
  // The SNMP test in the dialog: a wrong community gets no answer, the right one does.
  await page.fill('dialog[open] input[name=community]', 'not-the-community');
  await dialogButton(page, 'Test');
  await page.waitForFunction(() => document.querySelector('dialog[open] .error').textContent !== '', null, { timeout: 60000 });
  await page.fill('dialog[open] input[name=community]', 'public');
  await dialogButton(page, 'Test');
  await toastSays(page, `${AGENT} answers SNMP`);
  assert.equal(await page.textContent('dialog[open] .error'), '');
  await dialogButton(page, 'Add');
  await page.waitForSelector('dialog[open]', { state: 'detached' });
  await page.waitForSelector(`tr[data-ip="${AGENT}"]`);

  await page.click('#add');
  await page.fill('dialog[open] input[name=ip]', AGENT);
  await dialogButton(page, 'Add');
  await page.waitForSelector('dialog[open] .error:has-text("A device with this address exists already")');
  await dialogButton(page, 'Cancel');

  const row = `tr[data-ip="${AGENT}"]`;
  await page.click(`${row} button:text-is("Sync")`);
  await toastSays(page, `${AGENT} synchronised`);
  await page.waitForSelector(`${row} td:has-text("xelb-test-agent")`);
  assert.equal(await page.textContent(`${row} .badge`), 'Online');
  await page.click(`${row} button:text-is("Test")`);
  await toastSays(page, `${AGENT} answers SNMP`);

  // Search by type and part of the address.
  await page.selectOption('#search select[name=deviceType]', 'Linux');
  await page.fill('#search input[name=ip]', '0.0.2');
  await page.click('#search button[type=submit]');
  await page.waitForFunction(() => document.querySelectorAll('#devices tbody tr').length === 1);
  await page.waitForSelector(row);
  await page.click('#search button[type=reset]');
  await page.waitForSelector('tr[data-ip="127.0.0.1"]');

  await page.click(`${row} button:text-is("Edit")`);
  await page.selectOption('dialog[open] select[name=groupID]', { label: 'NMS servers' });
  await dialogButton(page, 'Save');
  await page.waitForSelector(`${row} td:has-text("NMS servers")`);
  // The operator's alias: set in Edit, shown with the sysName beside it, kept by a synchronisation.
  await page.click(`${row} button:text-is("Edit")`);
  await page.fill('dialog[open] input[name=alias]', 'Lab core switch');
  await dialogButton(page, 'Save');
  await page.waitForSelector(`${row} .device-name .alias:text-is("Lab core switch")`);
  assert.equal(await page.textContent(`${row} .device-name .sysname`), 'xelb-test-agent');
  await page.click(`${row} button:text-is("Sync")`);
  await toastSays(page, `${AGENT} synchronised`);
  await page.waitForSelector(`${row} .device-name .alias:text-is("Lab core switch")`);
  const aliased = (await api(page, 'GET', '/device/one', { ip: AGENT })).data;
  assert.deepEqual([aliased.alias, aliased.name], ['Lab core switch', 'xelb-test-agent']);
  await page.click(`${row} .switch`);
  await toastSays(page, `Monitoring ${AGENT}`);
  const device = (await api(page, 'GET', '/device/one', { ip: AGENT })).data;
  assert.equal(device.monitor, true);
  assert.equal(device.groupID, 'NMS 服务器_1');
  await shot('device-list');
  for (const [width, height] of [[390, 844], [1440, 900]]) {
    await page.setViewportSize({ width, height });
    await shot(`device-list-alias-${width}`);
  }
  await chooseLanguage(page, 'zh');
  await openPage(page, '/device-list.html');
  await page.waitForSelector(`${row} .alias`);
  for (const [width, height] of [[390, 844], [1440, 900]]) {
    await page.setViewportSize({ width, height });
    await shot(`device-list-alias-zh-${width}`);
  }
  await page.click(`${row} button:text-is("编辑")`);
  await page.waitForSelector('dialog[open] input[name=alias]');
  await shot('device-edit-alias-zh');
  await page.click('dialog[open] .dialog-foot button:text-is("取消")');
  await chooseLanguage(page, 'en');
  await page.setViewportSize({ width: 1280, height: 800 });

  // A device that is not the server can be removed; the server's own address is protected.
  await api(page, 'POST', '/device/add', { ip: '127.0.0.3', community: 'public', groupID: '' });
  await openPage(page, '/device-list.html');
  await page.click('tr[data-ip="127.0.0.3"] button:text-is("Remove")');
  await dialogButton(page, 'Remove');
  await toastSays(page, '127.0.0.3 removed');
  await page.waitForSelector('tr[data-ip="127.0.0.3"]', { state: 'detached' });
  await page.click('tr[data-ip="127.0.0.1"] button:text-is("Remove")');
  await dialogButton(page, 'Remove');
  await toastSays(page, 'This device is the management server itself and cannot be removed');
  assert.equal((await api(page, 'GET', '/device/one', { ip: '127.0.0.1' })).code, 0);
  await page.waitForSelector('tr[data-ip="127.0.0.1"]');

  await openPage(page, '/port-list.html');
  await page.selectOption('#filters select[name=device]', AGENT);
  const uplink = `tr[data-id^="${AGENT}:"]:has(strong:text-is("uplink0"))`;
  const spare = `tr[data-id^="${AGENT}:"]:has(strong:text-is("spare0"))`;
  assert.match(await page.textContent(uplink), /Lab core switch \(xelb-test-agent\)/, 'ports name the device by its alias');
  assert.equal(await page.textContent(`${uplink} .badge`), 'Up');
  assert.equal(await page.textContent(`${spare} .badge`), 'Down');
  const portId = await page.getAttribute(uplink, 'data-id');

  await page.click(`${uplink} .switch`);
  await toastSays(page, 'Monitoring port uplink0');

  const updates = [];
  page.on('request', (request) => { if (request.url().includes('/api/port/update')) updates.push(request.postData()); });
  await page.click(`${uplink} button:text-is("Edit")`);
  for (const bad of ['1.5M', '10', '10b', '-5M']) {
    await page.fill('dialog[open] input[name=lowBits]', bad);
    await dialogButton(page, 'Save');
    await page.waitForSelector('dialog[open] #lowbits-error:has-text("such as 10M")');
  }
  await shot('port-threshold-invalid');
  assert.deepEqual(updates, [], 'an invalid threshold was sent');
  await page.fill('dialog[open] input[name=lowBits]', '10M');
  await page.fill('dialog[open] input[name=descr]', 'to the core');
  await dialogButton(page, 'Save');
  await page.waitForSelector('dialog[open]', { state: 'detached' });
  await page.waitForSelector(`${uplink} td:text-is("10M")`);
  assert.equal(updates.length, 1);
  const ports = (await api(page, 'GET', '/port/all')).data;
  const saved = ports.find((port) => port.id === portId);
  assert.equal(saved.monitor, true);
  assert.equal(saved.lowBits, '10M');
  assert.equal(saved.descrx, 'to the core');

  // Today's traffic: an unmonitored port has none; the monitored one is polled every 3 seconds
  // and its samples are drawn.
  await page.click(`${spare} button:text-is("Traffic")`);
  await page.waitForSelector('dialog[open]:has-text("No traffic samples")');
  await dialogButton(page, 'Close');
  for (let tries = 0; ; tries += 1) {
    const traffic = (await api(page, 'GET', '/port/traffic', { id: portId, peroid: 'D' })).data;
    if (traffic && traffic.data.length >= 2) break;
    assert.ok(tries < 100, 'the monitored port got no traffic samples');
    await page.waitForTimeout(300);
  }
  await page.click(`${uplink} button:text-is("Traffic")`);
  await page.waitForSelector('dialog[open] .chart canvas');
  await shot('port-traffic');
  await dialogButton(page, 'Close');
  await shot('port-list');
});
