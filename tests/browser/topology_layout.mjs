// The device topology of a large network: a layout of every device (XELB_DEVICE_COUNT of them,
// over a thousand) saved with the page's own Save button comes back unchanged, from the API and
// on the page after a reload.
import assert from 'node:assert/strict';
import { run, login, openPage, api } from './support.mjs';

const COUNT = Number(process.env.XELB_DEVICE_COUNT);

function drawnPositions(page) {
  return page.evaluate(() => Object.fromEntries(Object.entries(window.topology.network.getPositions())
    .map(([id, point]) => [id, { x: Math.round(point.x), y: Math.round(point.y) }])));
}

async function allNodesDrawn(page) {
  await page.waitForFunction((count) => window.topology && window.topology.nodes.length === count, COUNT);
}

await run(async ({ page }) => {
  assert.ok(COUNT > 1000, `XELB_DEVICE_COUNT is ${process.env.XELB_DEVICE_COUNT}`);
  await login(page);
  await openPage(page, '/topology.html');
  await allNodesDrawn(page);
  // A layout of the user's own, unlike the grid that a device without a stored place gets.
  await page.evaluate(() => {
    const { nodes } = window.topology;
    nodes.update(nodes.getIds().map((id, i) => ({ id, x: (i % 37) * 113 - 2000, y: Math.floor(i / 37) * -71 + 900 })));
  });
  const layout = await drawnPositions(page);
  assert.equal(Object.keys(layout).length, COUNT);

  await page.click('#save');
  const toast = await page.waitForSelector('.toast');
  assert.equal(await toast.getAttribute('class'), 'toast ok', await toast.textContent());
  const stored = JSON.parse((await api(page, 'GET', '/topo/default')).data.positions);
  assert.deepEqual(stored, layout);

  await page.reload();
  await allNodesDrawn(page);
  assert.deepEqual(await drawnPositions(page), layout);
});
