// Notification settings (secrets never shown, an empty secret keeps the stored one, recipients
// per channel, the test button's result) and the help page with the supported device types.
import assert from 'node:assert/strict';
import { run, login, openPage, api } from './support.mjs';

const SECRET = process.env.XELB_SMTP_SECRET;

async function save(page, form) {
  await page.click(`${form} button[type=submit]`);
  await page.waitForSelector('.toast.ok');
  await page.evaluate(() => document.querySelectorAll('.toast').forEach((node) => node.remove()));
}

async function settings(page, shot) {
  await openPage(page, '/alarm_noti_settings.html');
  await page.fill('#email-form input[name=smtp]', '127.0.0.1');
  await page.fill('#email-form input[name=port]', '2525');
  await page.fill('#email-form input[name=email]', 'alarms@example.test');
  await page.fill('#email-form input[name=password]', SECRET);
  await save(page, '#email-form');
  assert.equal(await page.inputValue('#email-form input[name=password]'), '');

  await page.reload();
  await page.waitForFunction(() => document.querySelector('#email-form input[name=smtp]').value === '127.0.0.1');
  assert.equal(await page.inputValue('#email-form input[name=port]'), '2525');
  assert.equal(await page.inputValue('#email-form input[name=password]'), '');
  assert.ok(!(await page.content()).includes(SECRET), 'the secret is nowhere in the page');
  // Saved again with the secret field empty: the stored password stays (the test reads the database).
  await save(page, '#email-form');

  // A port that is not a number is caught before anything is sent.
  await page.fill('#email-form input[name=port]', 'abc');
  await page.click('#email-form button[type=submit]');
  assert.match(await page.textContent('#email-form .error'), /1 to 65535/);
  assert.equal((await api(page, 'GET', '/alarm/noti/emailServer')).data.port, 2525);
  await page.fill('#email-form input[name=port]', '2525');

  // Nothing listens on the SMTP port: the test button shows the server's failure beside it.
  await page.fill('#email-test input[name=to]', 'ops@example.test');
  await page.click('#email-test button[type=submit]');
  await page.waitForSelector('#email-test .test-result.error');
  assert.match(await page.textContent('#email-test .test-result'), /^Not sent: ./);

  await page.fill('#wechat-form input[name=corpid]', 'corp-77');
  await page.fill('#wechat-form input[name=agentid]', '1000002');
  await page.fill('#wechat-form input[name=corpsecret]', 'wechat-secret-never-shown');
  await save(page, '#wechat-form');
  assert.equal(await page.inputValue('#wechat-form input[name=corpsecret]'), '');
  assert.deepEqual((await api(page, 'GET', '/alarm/noti/wechatServer')).data,
    { id: 1, corpid: 'corp-77', corpsecret: '', agentid: 1000002 });

  for (const [service, id] of [[1, 'ops@example.test'], [1, 'noc@example.test'], [2, 'zhangsan']]) {
    await page.fill(`.recipients[data-service="${service}"] input[name=id]`, id);
    await page.click(`.recipients[data-service="${service}"] button[type=submit]`);
    await page.waitForSelector(`.recipients[data-service="${service}"] li[data-id="${id}"]`);
  }
  await page.click('.recipients[data-service="1"] li[data-id="noc@example.test"] button');
  await page.click('dialog .dialog-foot button.danger');
  await page.waitForSelector('.recipients[data-service="1"] li[data-id="noc@example.test"]', { state: 'detached' });
  const users = (await api(page, 'GET', '/alarm/noti/users')).data;
  assert.deepEqual(users.map((u) => [u.id, u.service]).sort(), [['ops@example.test', 1], ['zhangsan', 2]]);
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
