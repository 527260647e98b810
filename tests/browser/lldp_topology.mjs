// The links of the LLDP lab on the device topology and the device page. Stage "cabled": the second
// host is a neighbour outside the inventory (a grey node with its address), found with the search
// box and added through the device list's dialog the node offers; then the edge between the two
// devices with both port names on hover, the first device framed in the colour of its alarm, and
// the neighbours on the device page. Stage "down": the edge red once the far end is down.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { run, login, openPage, api, chooseLanguage, BASE } from './support.mjs';

const A = process.env.XELB_LLDP_A;
const B = process.env.XELB_LLDP_B;
const STAGE = process.env.XELB_LLDP_STAGE;
const RED = '#c62828';

async function openTopology(page, ready, arg) {
  await openPage(page, '/topology.html');
  await page.waitForFunction(ready, arg);
}

// The page point of the middle of an edge (on its curve) or of a node.
function middleOf(page, edgeId) {
  return page.evaluate((id) => {
    const { network } = window.topology;
    const point = network.canvasToDOM(network.body.edges[id].edgeType.getPoint(0.5));
    const box = document.getElementById('graph').getBoundingClientRect();
    return { x: box.left + point.x, y: box.top + point.y };
  }, edgeId);
}

// Hovers the edge and returns the text of the tooltip that comes up.
async function hoverEdge(page, edgeId) {
  const { x, y } = await middleOf(page, edgeId);
  await page.mouse.move(x - 20, y - 20);
  await page.mouse.move(x, y, { steps: 4 });
  await page.waitForSelector('.vis-tooltip', { state: 'visible' });
  return page.textContent('.vis-tooltip');
}

async function shot1440(page, shot, name) {
  await page.setViewportSize({ width: 1440, height: 900 });
  await shot(name);
}

async function waitForAlarm(page, id) {
  for (let tries = 0; tries < 100; tries += 1) {
    const alarms = (await api(page, 'GET', '/alarm/getAllAlarm')).data;
    if (alarms[id]) return alarms[id];
    await page.waitForTimeout(100);
  }
  throw new Error(`the alarm ${id} did not arrive`);
}

async function cabled(page, shot) {
  // A linkDown trap from the first device (sent to its own address, so that it comes from there).
  const ports = (await api(page, 'GET', '/port/ofDevice', { ip: A })).data;
  const lla = ports.find((port) => port.name === 'lla');
  execFileSync('snmptrap', ['-v', '2c', '-c', 'public', `${A}:1162`, '', '.1.3.6.1.6.3.1.1.5.3',
    '.1.3.6.1.2.1.2.2.1.1', 'i', String(lla.index)], { stdio: 'ignore' });
  const alarm = await waitForAlarm(page, `LinkDown_${lla.id}`);

  await page.setViewportSize({ width: 1440, height: 900 });
  await openTopology(page, () => window.topology && window.topology.nodes.get().some((node) => node.unmanaged));
  const neighbour = await page.evaluate(() => window.topology.nodes.get().find((node) => node.unmanaged));
  assert.equal(neighbour.label, `host-b\n${B}`);
  const first = await page.evaluate((id) => window.topology.nodes.get(id), A);
  assert.equal(first.severity, alarm.severity);
  assert.ok(first.shapeProperties.useBorderWithImage && first.color.border, 'the alarmed device is framed');
  const [edge] = await page.evaluate(() => window.topology.edges.get());
  assert.deepEqual([edge.from, edge.to, edge.fromPort, edge.toPort, edge.down], [A, neighbour.id, 'lla', 'llb', false]);

  // The search box finds the neighbour by its address; it offers to be added.
  await page.fill('#search', B);
  await page.press('#search', 'Enter');
  await page.waitForSelector('#info:not([hidden]) #add-neighbour');
  assert.deepEqual(await page.evaluate(() => window.topology.network.getSelectedNodes()), [neighbour.id]);
  await shot1440(page, shot, 'lldp-topology-unmanaged');
  await Promise.all([page.waitForURL(`${BASE}/device-list.html?add=${encodeURIComponent(B)}`), page.click('#add-neighbour')]);
  await page.waitForSelector('dialog[open] input[name=ip]');
  assert.equal(await page.inputValue('dialog[open] input[name=ip]'), B);
  await page.click('dialog[open] button.primary');
  await page.waitForSelector(`.toast:has-text("${B} added")`);
  for (const ip of [B, A]) assert.equal((await api(page, 'POST', '/device/sync', { ip })).code, 0);

  // Now one cable between two devices, its port names on hover.
  await openTopology(page, (b) => window.topology && window.topology.nodes.get(b) && window.topology.edges.length === 1, B);
  assert.equal(await page.evaluate(() => window.topology.nodes.get().filter((node) => node.unmanaged).length), 0);
  const [cable] = await page.evaluate(() => window.topology.edges.get());
  assert.deepEqual([new Set([cable.from, cable.to]), new Set([cable.fromPort, cable.toPort]), cable.down, cable.dashes],
    [new Set([A, B]), new Set(['lla', 'llb']), false, false]);
  const tip = await hoverEdge(page, cable.id);
  assert.match(tip, /lla/);
  assert.match(tip, /llb/);
  assert.match(tip, /Link up/);
  await shot1440(page, shot, 'lldp-topology-cabled');

  // The search box finds a device by its name.
  await page.fill('#search', 'HOST-B');
  await page.press('#search', 'Enter');
  await page.waitForSelector('#info:not([hidden]) h2');
  assert.deepEqual(await page.evaluate(() => window.topology.network.getSelectedNodes()), [B]);

  // The device page lists the neighbour, a link to its page.
  await openPage(page, `/device.html?ip=${encodeURIComponent(A)}`);
  await page.waitForSelector('#device-neighbours tbody tr[data-id]');
  const row = '#device-neighbours tbody tr[data-id]';
  assert.equal(await page.getAttribute(`${row} td:nth-child(2) a`, 'href'), `/device.html?ip=${B}`);
  assert.equal(await page.textContent(`${row} td:nth-child(2)`), 'host-b');
  assert.equal(await page.textContent(`${row} td:nth-child(1)`), 'lla');
  await shot('lldp-device-neighbours');
}

async function down(page, shot) {
  await page.setViewportSize({ width: 1440, height: 900 });
  await openTopology(page, () => window.topology && window.topology.edges.length === 1);
  const [cable] = await page.evaluate(() => window.topology.edges.get());
  assert.equal(cable.down, true);
  assert.equal(cable.color.color, RED);
  assert.match(await hoverEdge(page, cable.id), /Link down/);
  await shot1440(page, shot, 'lldp-topology-down');
  await chooseLanguage(page, 'zh');
  await openTopology(page, () => window.topology && window.topology.edges.length === 1);
  assert.match(await hoverEdge(page, cable.id), /链路断开/);
  await shot1440(page, shot, 'lldp-topology-down-zh');
  await chooseLanguage(page, 'en');
}

await run(async ({ page, shot }) => {
  await login(page);
  if (STAGE === 'cabled') await cabled(page, shot);
  else if (STAGE === 'down') await down(page, shot);
  else throw new Error(`unknown stage ${STAGE}`);
});
