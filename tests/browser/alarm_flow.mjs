// Alarms from real traps (Debian's snmptrap to the trap port): they appear in the alarm list with
// their counts, one is cleared there and then shows in the cleared list.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { run, login, openPage, api } from './support.mjs';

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

await run(async ({ page, shot }) => {
  await login(page);
  snmptrap('.1.3.6.1.6.3.1.1.5.1');  // coldStart
  snmptrap('.1.3.6.1.6.3.1.1.5.3', '.1.3.6.1.2.1.2.2.1.1.1', 'i', '1');  // linkDown of ifIndex 1
  const ids = await waitForAlarms(page, ['CordStart', 'LinkDown']);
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
  await shot('cleared-alarm-list');
});
