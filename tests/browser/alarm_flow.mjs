// Alarms from real traps (Debian's snmptrap to the trap port): they appear in the alarm list with
// their counts and the severity of alarm.conf, one is acknowledged there (listed apart with its
// note) and taken back, one is cleared there and then shows in the cleared list with its severity.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { run, login, openPage, api, chooseLanguage } from './support.mjs';

function snmptrap(...args) {
  execFileSync('snmptrap', ['-v', '2c', '-c', 'public', '127.0.0.1:1162', '', ...args], { stdio: 'ignore' });
}

// Waits until an alarm of each name is active (other alarms, such as low traffic on a port that
// another flow gave a threshold, may be there too); returns the active alarms' IDs.
async function waitForAlarms(page, names) {
  for (let tries = 0; tries < 100; tries += 1) {
    const ids = Object.keys((await api(page, 'GET', '/alarm/getAllAlarm')).data);
    if (names.every((name) => ids.some((id) => id.startsWith(`${name}_`)))) return ids;
    await page.waitForTimeout(100);
  }
  throw new Error(`the alarms ${names} did not arrive`);
}

// Screenshots at a desktop and a phone size; the desktop size stays set afterwards.
async function shotsOfBothSizes(page, shot, name) {
  await page.setViewportSize({ width: 390, height: 844 });
  await shot(`${name}-390`);
  await page.setViewportSize({ width: 1440, height: 900 });
  await shot(`${name}-1440`);
}

await run(async ({ page, shot }) => {
  await login(page);
  snmptrap('.1.3.6.1.6.3.1.1.5.1');  // coldStart
  snmptrap('.1.3.6.1.6.3.1.1.5.2');  // warmStart, a minor alarm in alarm.conf
  snmptrap('.1.3.6.1.6.3.1.1.5.3', '.1.3.6.1.2.1.2.2.1.1.1', 'i', '1');  // linkDown of ifIndex 1
  const ids = await waitForAlarms(page, ['CordStart', 'LinkDown', 'WarmStart']);
  const coldStart = ids.find((id) => id.startsWith('CordStart_'));
  const linkDown = ids.find((id) => id.startsWith('LinkDown_'));
  assert.ok(coldStart && linkDown, `alarms: ${ids}`);

  await openPage(page, '/alarm-list.html');
  await page.waitForSelector(`tr[data-id="${coldStart}"]`);
  await page.waitForSelector(`tr[data-id="${linkDown}"] .badge:text-is("Port")`);
  // The count shown and the rows come from one load.
  const shown = Number(await page.textContent('#counts .stat:first-child .value'));
  assert.ok(shown >= 2);
  assert.equal(await page.$$eval('#alarms tbody tr', (rows) => rows.length), shown);
  await shot('alarm-list');

  // Severity: the first column, as the API gives it (alarm.conf's level), and a filter.
  const listed = (await api(page, 'GET', '/alarm/getAllAlarm')).data;
  for (const id of [coldStart, linkDown]) {
    const badge = `#alarms tr[data-id="${id}"] td:nth-child(2) .badge`;
    assert.equal(await page.getAttribute(badge, 'data-severity'), listed[id].severity);
    assert.equal((await page.textContent(badge)).toLowerCase(), listed[id].severity);
  }
  assert.equal(listed[linkDown].severity, 'major');
  assert.equal(await page.textContent(`#counts .stat[data-severity="major"] .value`),
    String(Object.values(listed).filter((alarm) => alarm.severity === 'major').length));
  const warmStart = ids.find((id) => id.startsWith('WarmStart_'));
  assert.equal(listed[warmStart].severity, 'minor');
  await page.selectOption('#filters select[name=severity]', 'minor');
  await page.waitForSelector(`#alarms tr[data-id="${linkDown}"]`, { state: 'detached' });
  await page.waitForSelector(`#alarms tr[data-id="${warmStart}"] .badge:text-is("Minor")`);
  await page.selectOption('#filters select[name=severity]', '');
  // Sorted by severity (the default): the major alarms come before the minor one.
  const order = await page.$$eval('#alarms tbody tr .badge[data-severity]', (badges) => badges.map((b) => b.dataset.severity));
  assert.ok(order.lastIndexOf('major') < order.indexOf('minor'), `order: ${order}`);
  // A second click on the Severity head reverses the order; the address keeps it and a filter.
  await page.click('#alarms th[data-sort=severity]');
  await page.click('#alarms th[data-sort=severity]');
  const severities = () => page.$$eval('#alarms tbody tr .badge[data-severity]', (badges) => badges.map((b) => b.dataset.severity));
  let reversed = await severities();
  assert.ok(reversed.lastIndexOf('minor') < reversed.indexOf('major'), `order: ${reversed}`);
  await page.reload();
  await page.waitForSelector(`#alarms tr[data-id="${linkDown}"]`);
  assert.equal(await page.getAttribute('#alarms th[data-sort=severity]', 'aria-sort'), 'descending');
  reversed = await severities();
  assert.ok(reversed.lastIndexOf('minor') < reversed.indexOf('major'), `order after a reload: ${reversed}`);
  await openPage(page, '/alarm-list.html?severity=minor');
  await page.waitForSelector(`#alarms tr[data-id="${warmStart}"]`);
  assert.deepEqual(await severities(), ['minor']);
  assert.equal(await page.inputValue('#filters select[name=severity]'), 'minor');
  await openPage(page, '/alarm-list.html');
  await page.waitForSelector(`#alarms tr[data-id="${linkDown}"]`);

  // Acknowledge the link-down alarm with a note: it moves to the acknowledged list.
  await page.click(`#alarms tr[data-id="${linkDown}"] button.ack`);
  await page.fill('dialog[open] input[name=note]', 'cable work until noon');
  await page.click('dialog[open] .dialog-foot button.primary');
  await page.waitForSelector(`#acked tr[data-id="${linkDown}"] .ack-note:text-is("cable work until noon")`);
  await page.waitForSelector(`#alarms tr[data-id="${linkDown}"]`, { state: 'detached' });
  assert.match(await page.textContent(`#acked tr[data-id="${linkDown}"] .ack-by`), /^root/);
  assert.match(await page.textContent('#acked-head'), /\(1\)/);
  const acked = (await api(page, 'GET', '/alarm/one', { id: linkDown })).data;
  assert.deepEqual([acked.acked, acked.ackUser, acked.ackNote], [true, 'root', 'cable work until noon']);
  await page.selectOption('#filters select[name=severity]', '');
  await shotsOfBothSizes(page, shot, 'alarm-list-acked');
  // ...and back.
  await page.click(`#acked tr[data-id="${linkDown}"] button.unack`);
  await page.waitForSelector(`#alarms tr[data-id="${linkDown}"]`);
  assert.equal((await api(page, 'GET', '/alarm/one', { id: linkDown })).data.acked, false);

  await page.check(`tr[data-id="${coldStart}"] input[type=checkbox]`);
  assert.equal(await page.textContent('#clear'), 'Clear selected (1)');
  await page.click('#clear');
  await page.click('dialog[open] .dialog-foot button.danger');
  await page.waitForSelector(`tr[data-id="${coldStart}"]`, { state: 'detached' });
  await page.waitForSelector(`tr[data-id="${linkDown}"]`);
  const left = Object.keys((await api(page, 'GET', '/alarm/getAllAlarm')).data);
  assert.ok(!left.includes(coldStart) && left.includes(linkDown), `left: ${left}`);

  await openPage(page, '/cleared-alarm-list.html');
  await page.waitForSelector('#alarms tbody tr td:has-text("CordStart"), #alarms tbody tr strong');
  const cleared = await page.$$eval('#alarms tbody tr', (rows) => rows.map((row) => row.textContent));
  assert.equal(cleared.length, 1, cleared.join('\n'));
  assert.match(cleared[0], /127\.0\.0\.1/);
  assert.equal(await page.getAttribute('#alarms tbody tr .badge[data-severity]', 'data-severity'),
    listed[coldStart].severity);
  await shot('cleared-alarm-list');
  await shotsOfBothSizes(page, shot, 'cleared-alarm-list');

  // The same pages in Chinese, with an acknowledged alarm among the active ones.
  await api(page, 'POST', '/alarm/ack', { id: linkDown, note: '光缆施工' });
  await chooseLanguage(page, 'zh');
  await openPage(page, '/alarm-list.html');
  await page.waitForSelector(`#acked tr[data-id="${linkDown}"] .badge:text-is("主要")`);
  await shotsOfBothSizes(page, shot, 'alarm-list-acked-zh');
  await openPage(page, '/cleared-alarm-list.html');
  await shotsOfBothSizes(page, shot, 'cleared-alarm-list-zh');
  await openPage(page, '/home.html');
  await page.waitForSelector('#severity-counts .badge[data-severity="major"]');
  await shotsOfBothSizes(page, shot, 'home-severity-zh');
  await chooseLanguage(page, 'en');
  await openPage(page, '/home.html');
  await page.waitForSelector('#severity-counts .badge[data-severity="major"]:has-text("acknowledged")');
  await shotsOfBothSizes(page, shot, 'home-severity');
  await api(page, 'POST', '/alarm/unack', { id: linkDown });
});
