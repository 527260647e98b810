// The device topology (a node dragged, the layout saved, the same place after a reload), the BGP
// graph of the synchronised agent (the AS view, then one AS opened by a click) and the map (the
// agent placed by its coordinates, a device without them listed).
import assert from 'node:assert/strict';
import { run, login, openPage, api } from './support.mjs';

const AGENT = '127.0.0.1';
const NEIGHBOUR = '127.0.0.2';  // another agent at the same coordinates
const UNPLACED = '127.0.0.3';

// The page coordinates of a node of a vis-network drawing.
function nodeOnPage(page, id) {
  return page.evaluate((id) => {
    const { network } = window.topology;
    const point = network.canvasToDOM(network.getPositions([id])[id]);
    const box = document.getElementById('graph').getBoundingClientRect();
    return { x: box.left + point.x, y: box.top + point.y };
  }, id);
}

// Moves the pointer to an empty corner of the drawing, so that no tooltip covers the screenshot.
async function awayFromNodes(page) {
  const box = await page.locator('#graph').boundingBox();
  await page.mouse.move(box.x + 8, box.y + 8);
}

function positionOf(page, id) {
  return page.evaluate((id) => window.topology.network.getPositions([id])[id], id);
}

async function deviceTopology(page, shot) {
  // Positions are whatever text was saved last: text that is not a layout leaves the nodes on a grid.
  assert.equal((await api(page, 'POST', '/topo/save', { positions: '{not json <&>' })).code, 0);
  await openPage(page, '/topology.html');
  await page.waitForFunction(() => window.topology && window.topology.nodes.length === 3);
  const icon = await page.evaluate((id) => window.topology.nodes.get(id).image, AGENT);
  assert.equal(icon, '/assets/img/devices/linux.png');

  const before = await positionOf(page, AGENT);
  const start = await nodeOnPage(page, AGENT);
  await page.mouse.move(start.x, start.y);
  await page.mouse.down();
  await page.mouse.move(start.x - 60, start.y + 30, { steps: 5 });
  await page.mouse.move(start.x - 160, start.y + 70, { steps: 5 });
  await page.mouse.up();
  await page.waitForSelector('#unsaved', { state: 'visible' });
  const dragged = await positionOf(page, AGENT);
  assert.ok(Math.abs(dragged.x - before.x) > 30 && Math.abs(dragged.y - before.y) > 20, 'the node moved');
  await page.click('#save');
  await page.waitForSelector('#unsaved', { state: 'hidden' });
  const stored = JSON.parse((await api(page, 'GET', '/topo/default')).data.positions);
  assert.deepEqual(stored[AGENT], { x: Math.round(dragged.x), y: Math.round(dragged.y) });

  await page.reload();
  await page.waitForFunction(() => window.topology && window.topology.nodes.length === 3);
  const restored = await positionOf(page, AGENT);
  assert.deepEqual(restored, { x: Math.round(dragged.x), y: Math.round(dragged.y) });
  await page.mouse.click(...Object.values(await nodeOnPage(page, AGENT)));
  await page.waitForSelector('#info:not([hidden]) h2');
  assert.equal(await page.textContent('#info h2'), 'xelb-test-agent');
  await awayFromNodes(page);
  await shot('topology');
}

async function bgpTopology(page, shot) {
  await openPage(page, '/topology-bgp.html');
  await page.waitForFunction(() => window.topology && window.topology.nodes.length === 3);
  assert.deepEqual(await page.evaluate(() => window.topology.nodes.getIds().sort()), ['as:65001', 'as:65002', 'as:65003']);
  assert.equal(await page.evaluate(() => window.topology.edges.length), 2);
  assert.equal(await page.$$eval('#peers tbody tr', (rows) => rows.length), 2);
  assert.match(await page.textContent('#peers tbody'), /xelb-test-agent/);
  await shot('topology-bgp');

  const as = await page.evaluate(() => {
    const { network } = window.topology;
    const point = network.canvasToDOM(network.getPositions(['as:65001'])['as:65001']);
    const box = document.getElementById('graph').getBoundingClientRect();
    return { x: box.left + point.x, y: box.top + point.y };
  });
  await page.mouse.click(as.x, as.y);
  await page.waitForFunction(() => window.location.hash === '#as=65001' && window.topology.nodes.get('dev:xelb-test-agent'));
  await page.waitForLoadState('networkidle');
  assert.deepEqual(await page.evaluate(() => window.topology.nodes.getIds().sort()),
    ['as:65002', 'as:65003', 'dev:xelb-test-agent']);
  assert.match(await page.textContent('#crumbs'), /AS 65001/);
  assert.equal(await page.isVisible('#back'), true);
  await awayFromNodes(page);
  await shot('topology-bgp-as');
  await page.click('#back');
  await page.waitForFunction(() => window.topology.nodes.length === 3 && !window.topology.nodes.get('dev:xelb-test-agent'));
}

// Location texts and what the map makes of them: [text, {lat, lon} or null].
const LOCATIONS = [
  ['31.2304,121.4737', { lat: 31.2304, lon: 121.4737 }],
  [' -33.8688 , 151.2093 ', { lat: -33.8688, lon: 151.2093 }],
  ['+0,-.5', { lat: 0, lon: -0.5 }],
  ['90,180', { lat: 90, lon: 180 }],
  ['-90,-180', { lat: -90, lon: -180 }],
  ['90.0001,0', null],
  ['0,180.5', null],
  ['test-lab', null],
  ['', null],
  ['31.2,121.4,5', null],
  ['31.2;121.4', null],
  ['1e2,3', null],
  ['NaN,1', null],
  ['31.2,', null],
  [',121.4', null],
];

async function coordinates(page) {
  const read = await page.evaluate(async (texts) => {
    const geo = await import('/assets/js/geo.js');
    return texts.map((text) => geo.parseLatLon(text));
  }, LOCATIONS.map(([text]) => text));
  assert.deepEqual(read, LOCATIONS.map(([, point]) => point));
  // The area shown holds its points, stays on the globe, and is the whole globe when empty.
  const views = await page.evaluate(async () => {
    const geo = await import('/assets/js/geo.js');
    return [geo.viewAround([]), geo.viewAround([{ lat: 31.2, lon: 121.4 }]),
      geo.viewAround([{ lat: 89.5, lon: 179.9 }, { lat: 10, lon: 170 }])];
  });
  assert.deepEqual(views[0], { west: -180, east: 180, south: -90, north: 90 });
  const one = views[1];
  assert.ok(one.west < 121.4 && one.east > 121.4 && one.south < 31.2 && one.north > 31.2 && one.east - one.west >= 2);
  const edge = views[2];
  assert.ok(edge.east <= 180 && edge.north <= 90 && edge.west < 170 && edge.south < 10 && edge.east >= 179.9 && edge.north >= 89.5);
}

async function map(page, shot) {
  await openPage(page, '/topology-gis.html');
  // Two devices in one place are one marker that counts them and lists both.
  const cluster = '.map-cluster[data-count="2"]';
  await page.waitForSelector(cluster);
  assert.equal(await page.locator('.map-device').count(), 0);
  assert.match(await page.textContent('#unplaced tbody'), new RegExp(UNPLACED.replaceAll('.', '\\.')));
  assert.doesNotMatch(await page.textContent('#unplaced tbody'), new RegExp(`${AGENT.replaceAll('.', '\\.')}\\b`));
  await page.click(cluster);
  await page.waitForSelector('#info:not([hidden])');
  assert.match(await page.textContent('#info'), /31\.2304, 121\.4737/);
  assert.deepEqual(await page.$$eval('#info li', (items) => items.map((item) => item.dataset.ip).sort()), [AGENT, NEIGHBOUR].sort());
  assert.equal(await page.getAttribute(`#info li[data-ip="${AGENT}"] a`, 'href'), `device-list.html?ip=${AGENT}`);
  await shot('topology-gis');
  await page.click('#zoom-out');
  await page.click('#fit');
  await page.waitForSelector(cluster);
}

await run(async ({ page, shot }) => {
  await login(page);
  assert.equal((await api(page, 'POST', '/device/add', { ip: UNPLACED, community: 'public', groupID: '' })).code, 0);
  assert.equal((await api(page, 'POST', '/device/add', { ip: NEIGHBOUR, community: 'public', groupID: '' })).code, 0);
  assert.equal((await api(page, 'POST', '/device/sync', { ip: NEIGHBOUR })).code, 0);
  await deviceTopology(page, shot);
  await bgpTopology(page, shot);
  await map(page, shot);
  await coordinates(page);
  // A narrow screen: the pages stay usable.
  await page.setViewportSize({ width: 390, height: 844 });
  await openPage(page, '/topology-gis.html');
  await page.waitForSelector('.map-cluster[data-count="2"]');
  await shot('topology-gis-narrow');
  await openPage(page, '/topology.html');
  await page.waitForFunction(() => window.topology && window.topology.nodes.length === 3);
  await shot('topology-narrow');
});
