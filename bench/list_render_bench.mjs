// Times of the port list of a large inventory in Chromium (run by list_render_bench.py inside its
// namespace): the page ready with its first rows from the start of the navigation (after a write to
// the database and without one), the status
// filter, a text filter and a column sort, each from the action reaching the page (its input,
// change or click event) to the rows drawn, with the list's own share (the server's answer or the
// list's filtering and sorting, then drawing the page of rows). All of them are read from the
// page's clock, so the browser driver's own delays are not counted. Prints one JSON line.
import { openBrowser, login, api, BASE } from '../tests/browser/support.mjs';

const RUNS = Number(process.env.XELB_RUNS || 5);

// Records the page's time of the first event of a user action, before any handler of the page runs.
function watchActions() {
  for (const type of ['input', 'change', 'click']) {
    document.addEventListener(type, () => { window.actionAt ??= performance.now(); }, true);
  }
}

async function drawn(page, test, arg) {
  await page.waitForFunction(test, arg);
  return page.evaluate(() => ({ actionAt: window.actionAt, ...window.portTable.stats }));
}

async function timed(page, action, test, arg) {
  await page.evaluate(() => { window.actionAt = null; });
  await action();
  const done = await drawn(page, test, arg);
  return { wall: done.drawnAt - done.actionAt, work: done.filterMs + done.drawMs };
}

const session = await openBrowser({ viewport: { width: 1440, height: 900 } });
const figures = { readyAfterWrite: [], ready: [], portsApi: [], portsApiStart: [], firstDraw: [], status: [], statusWork: [], text: [], textWork: [], sort: [], sortWork: [] };
const idle = (n) => `#ports:not([aria-busy])[data-shown="${n}"]`;
try {
  const { page } = session;
  await login(page);
  await page.addInitScript(watchActions);
  for (let run = 0; run < RUNS; run += 1) {
    // Once after a write to the database (the server reads the ports anew), then as usual (it
    // reuses what it read while the database is unchanged).
    await api(page, 'POST', '/port/setMonitor', { id: '10.88.0.1:1', monitor: 'true' });
    await page.goto(`${BASE}/port-list.html`);
    figures.readyAfterWrite.push((await drawn(page, () => Number(document.getElementById('ports').dataset.shown) > 0)).drawnAt);
    await page.goto(`${BASE}/port-list.html`);
    const ready = await drawn(page, () => Number(document.getElementById('ports').dataset.shown) > 0);
    figures.ready.push(ready.drawnAt);
    figures.firstDraw.push(ready.filterMs + ready.drawMs);
    const request = await page.evaluate(() => {
      const entry = performance.getEntriesByType('resource').find((e) => e.name.includes('/api/port/page'));
      return { start: entry.startTime, duration: entry.duration };
    });
    figures.portsApi.push(request.duration);
    figures.portsApiStart.push(request.start);
    const total = await page.getAttribute('#ports', 'data-shown');
    const status = await timed(page, () => page.selectOption('#filters select[name=status]', 'down'),
      (n) => document.getElementById('ports').dataset.shown !== n, total);
    figures.status.push(status.wall);
    figures.statusWork.push(status.work);
    await page.selectOption('#filters select[name=status]', '');
    await page.waitForSelector(idle(total), { state: 'attached' });
    const text = await timed(page, () => page.fill('#filters input[name=text]', 'eth42'),
      (n) => document.getElementById('ports').dataset.shown !== n, total);
    figures.text.push(text.wall);
    figures.textWork.push(text.work);
    const sort = await timed(page, () => page.click('#ports th[data-sort=speed]'),
      () => document.querySelector('#ports th[data-sort=speed]').getAttribute('aria-sort') === 'ascending' &&
        !document.getElementById('ports').hasAttribute('aria-busy'));
    figures.sort.push(sort.wall);
    figures.sortWork.push(sort.work);
  }
  console.log(JSON.stringify(figures));
} finally {
  await session.close();
}
