// Times of the port list of a large inventory in Chromium (run by list_render_bench.py inside its
// namespace): the page ready with its first rows from the start of the navigation, the status
// filter, a text filter and a column sort, each from the action to the rows drawn, with the
// list's own share (filtering and sorting, then drawing the page of rows). Prints one JSON line.
import { openBrowser, login, BASE } from '../tests/browser/support.mjs';

const RUNS = Number(process.env.XELB_RUNS || 5);

async function until(page, test, arg) {
  await page.waitForFunction(test, arg);
  return page.evaluate(() => ({ at: performance.now(), ...window.portTable.stats }));
}

async function timed(page, action, test, arg) {
  const started = await page.evaluate(() => performance.now());
  await action();
  const done = await until(page, test, arg);
  return { wall: done.at - started, work: done.filterMs + done.drawMs };
}

const session = await openBrowser({ viewport: { width: 1440, height: 900 } });
const figures = { ready: [], portsApi: [], firstDraw: [], status: [], statusWork: [], text: [], textWork: [], sort: [], sortWork: [] };
try {
  const { page } = session;
  await login(page);
  for (let run = 0; run < RUNS; run += 1) {
    await page.goto(`${BASE}/port-list.html`);
    const ready = await until(page, () => Number(document.getElementById('ports').dataset.shown) > 0);
    figures.ready.push(ready.at);
    figures.firstDraw.push(ready.filterMs + ready.drawMs);
    figures.portsApi.push(await page.evaluate(() => performance.getEntriesByType('resource')
      .find((entry) => entry.name.includes('/api/port/all')).duration));
    const total = await page.getAttribute('#ports', 'data-shown');
    const status = await timed(page, () => page.selectOption('#filters select[name=status]', 'down'),
      (n) => document.getElementById('ports').dataset.shown !== n, total);
    figures.status.push(status.wall);
    figures.statusWork.push(status.work);
    await page.selectOption('#filters select[name=status]', '');
    await page.waitForFunction((n) => document.getElementById('ports').dataset.shown === n, total);
    const text = await timed(page, () => page.fill('#filters input[name=text]', 'eth42'),
      (n) => document.getElementById('ports').dataset.shown !== n, total);
    figures.text.push(text.wall);
    figures.textWork.push(text.work);
    const sort = await timed(page, () => page.click('#ports th[data-sort=speed]'),
      () => document.querySelector('#ports th[data-sort=speed]').getAttribute('aria-sort') === 'ascending');
    figures.sort.push(sort.wall);
    figures.sortWork.push(sort.work);
  }
  console.log(JSON.stringify(figures));
} finally {
  await session.close();
}
