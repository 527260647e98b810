// Notification settings (secrets never shown, an empty secret keeps the stored one, recipients
// per channel, the test button's result) and the help page with the supported device types.
import assert from 'node:assert/strict';
import { run, login, openPage, api } from './support.mjs';

const SMTP_PORT = process.env.XELB_SMTP_PORT;
const SMTP_USER = process.env.XELB_SMTP_USER;
const SMTP_SECRET = process.env.XELB_SMTP_SECRET;
const CORP_ID = process.env.XELB_CORP_ID;
const WECHAT_SECRET = process.env.XELB_WECHAT_SECRET;

async function save(page, form) {
  await page.click(`${form} button[type=submit]`);
  await page.waitForSelector('.toast.ok');
  await page.evaluate(() => document.querySelectorAll('.toast').forEach((node) => node.remove()));
}

// Presses a test button and gives the result shown beside it once the answer is in.
async function sendTest(page, form, to) {
  await page.fill(`${form} input[name=to]`, to);
  await page.click(`${form} button[type=submit]`);
  const result = await page.waitForSelector(`${form} .test-result.ok, ${form} .test-result.error`);
  return { ok: await result.evaluate((node) => node.classList.contains('ok')), text: await result.textContent() };
}

async function email(page) {
  await page.fill('#email-form input[name=smtp]', '127.0.0.1');
  await page.fill('#email-form input[name=port]', SMTP_PORT);
  await page.fill('#email-form input[name=email]', SMTP_USER);
  await page.fill('#email-form input[name=password]', SMTP_SECRET);
  await save(page, '#email-form');
  assert.equal(await page.inputValue('#email-form input[name=password]'), '');

  await page.reload();
  await page.waitForFunction(() => document.querySelector('#email-form input[name=smtp]').value === '127.0.0.1');
  assert.equal(await page.inputValue('#email-form input[name=port]'), SMTP_PORT);
  assert.equal(await page.inputValue('#email-form input[name=password]'), '');
  assert.ok(!(await page.content()).includes(SMTP_SECRET), 'the secret is nowhere in the page');
  // Saved again with the secret field empty: the stored password stays (the test reads the database).
  await save(page, '#email-form');

  // A port that is not a number is caught before anything is sent.
  await page.fill('#email-form input[name=port]', 'abc');
  await page.click('#email-form button[type=submit]');
  assert.match(await page.textContent('#email-form .error'), /1 to 65535/);
  assert.equal((await api(page, 'GET', '/alarm/noti/emailServer')).data.port, Number(SMTP_PORT));
  await page.fill('#email-form input[name=port]', SMTP_PORT);

  // The empty password field stands for the stored one; a wrong one typed in is refused by the server.
  assert.deepEqual(await sendTest(page, '#email-test', 'ops@example.test'), { ok: true, text: 'Sent to ops@example.test.' });
  await page.fill('#email-form input[name=password]', 'not-the-password');
  const refused = await sendTest(page, '#email-test', 'ops@example.test');
  assert.equal(refused.ok, false);
  assert.match(refused.text, /^Not sent: ./);
  await page.fill('#email-form input[name=password]', '');
}

async function wechat(page) {
  await page.fill('#wechat-form input[name=corpid]', CORP_ID);
  await page.fill('#wechat-form input[name=agentid]', '1000002');
  await page.fill('#wechat-form input[name=corpsecret]', WECHAT_SECRET);
  await save(page, '#wechat-form');
  assert.equal(await page.inputValue('#wechat-form input[name=corpsecret]'), '');
  assert.deepEqual((await api(page, 'GET', '/alarm/noti/wechatServer')).data,
    { id: 1, corpid: CORP_ID, corpsecret: '', agentid: 1000002 });
  await save(page, '#wechat-form');

  assert.deepEqual(await sendTest(page, '#wechat-test', 'zhangsan|lisi'), { ok: true, text: 'Sent to zhangsan|lisi.' });
  await page.fill('#wechat-form input[name=corpsecret]', 'not-the-secret');
  const refused = await sendTest(page, '#wechat-test', 'zhangsan');
  assert.equal(refused.ok, false);
  assert.match(refused.text, /^Not sent: .*invalid credential/);
  await page.fill('#wechat-form input[name=corpsecret]', '');
}

async function recipients(page) {
  // One address can be on both channels; removing it from one keeps it on the other.
  for (const [service, id] of [[1, 'ops@example.test'], [1, 'noc@example.test'], [2, 'zhangsan'],
    [2, 'noc@example.test']]) {
    await page.fill(`.recipients[data-service="${service}"] input[name=id]`, id);
    await page.click(`.recipients[data-service="${service}"] button[type=submit]`);
    await page.waitForSelector(`.recipients[data-service="${service}"] li[data-id="${id}"]`);
  }
  await page.click('.recipients[data-service="1"] li[data-id="noc@example.test"] button');
  await page.click('dialog .dialog-foot button.danger');
  await page.waitForSelector('.recipients[data-service="1"] li[data-id="noc@example.test"]', { state: 'detached' });
  const users = (await api(page, 'GET', '/alarm/noti/users')).data;
  assert.deepEqual(users.map((u) => [u.id, u.service]).sort(),
    [['noc@example.test', 2], ['ops@example.test', 1], ['zhangsan', 2]]);
}

async function settings(page, shot) {
  await openPage(page, '/alarm_noti_settings.html');
  await email(page);
  await wechat(page);
  await recipients(page);
  await shot('alarm_noti_settings');
}

async function help(page, shot) {
  await openPage(page, '/help.html');
  await page.waitForSelector('#types li');
  const types = await page.$$eval('#types li', (items) => items.map((item) => item.textContent));
  const served = (await api(page, 'GET', '/help/supportDeviceTypes')).data.deviceType;
  assert.deepEqual(types, [...new Set(served)].filter(Boolean).sort((a, b) => a.localeCompare(b)));
  assert.ok(types.includes('Linux'));
  await page.fill('#type-filter', 'linux');
  assert.deepEqual(await page.$$eval('#types li', (items) => items.map((item) => item.textContent)), ['Linux']);
  await page.fill('#type-filter', '');
  assert.equal(await page.$$eval('#guide li', (items) => items.length), 7);
  await shot('help');
}

await run(async ({ page, shot }) => {
  await login(page);
  await settings(page, shot);
  await help(page, shot);
  // The same pages in Chinese.
  await page.selectOption('header.topbar select', 'zh');
  await page.waitForSelector('header.topbar a.active:text-is("帮助")');
  await shot('help-zh');
  await openPage(page, '/alarm_noti_settings.html');
  await page.waitForSelector('#email-card h2:text-is("邮件 (SMTP)")');
  await shot('alarm_noti_settings-zh');
});
