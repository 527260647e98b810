// SNMPv3 in the pages: the device dialogs show the v3 fields only for version 3, add a v3 device
// whose SNMP test succeeds against the agent, and leave the pass phrases empty when editing
// (the test then uses the stored keys); the notification page's trap user section adds a user.
// Screenshots of the dialogs and the section, wide and narrow, in English and Chinese.
import assert from 'node:assert/strict';
import { run, login, openPage, api, chooseLanguage } from './support.mjs';

const AGENT = process.env.XELB_V3_AGENT;
const USER = process.env.XELB_V3_USER;
const AUTH_PASS = process.env.XELB_V3_AUTH_PASS;
const PRIV_PASS = process.env.XELB_V3_PRIV_PASS;

async function dialogButton(page, label) {
  await page.click(`dialog[open] .dialog-foot button:text-is("${label}")`);
}

async function v3Shown(page) {
  return page.$eval('dialog[open] .snmp-v3', (node) => !node.hidden && node.offsetHeight > 0);
}

async function addV3Device(page, shot, suffix) {
  await openPage(page, '/device-list.html');
  await page.click('#add');
  assert.equal(await page.inputValue('dialog[open] select[name=version]'), '2c');
  assert.equal(await v3Shown(page), false);
  await page.selectOption('dialog[open] select[name=version]', '3');
  assert.equal(await v3Shown(page), true);
  await page.fill('dialog[open] input[name=ip]', AGENT);
  await page.fill('dialog[open] input[name=user]', USER);
  await page.selectOption('dialog[open] select[name=authProto]', 'SHA');
  await page.fill('dialog[open] input[name=authPass]', AUTH_PASS);
  await page.selectOption('dialog[open] select[name=privProto]', 'AES');
  await page.fill('dialog[open] input[name=privPass]', 'not-the-privacy-phrase');
  await shot(`device-add-v3${suffix}`);
  // A wrong privacy pass phrase is named; the right one answers.
  await dialogButton(page, 'Test');
  await page.waitForSelector('dialog[open] .error:has-text("privacy pass phrase")', { timeout: 60000 });
  await page.fill('dialog[open] input[name=privPass]', PRIV_PASS);
  await dialogButton(page, 'Test');
  await page.waitForSelector(`.toast:has-text("${AGENT} answers SNMP")`, { timeout: 60000 });
  assert.equal(await page.textContent('dialog[open] .error'), '');
  await dialogButton(page, 'Add');
  await page.waitForSelector('dialog[open]', { state: 'detached' });
  const row = `tr[data-ip="${AGENT}"]`;
  await page.waitForSelector(row);
  const stored = (await api(page, 'GET', '/device/one', { ip: AGENT })).data;
  assert.deepEqual([stored.version, stored.user, stored.authProto, stored.privProto, stored.authPass, stored.privPass],
    ['3', USER, 'SHA', 'AES', '', '']);
  // The row's test uses the stored keys.
  await page.click(`${row} button:text-is("Test")`);
  await page.waitForSelector(`.toast.ok:has-text("${AGENT} answers SNMP")`, { timeout: 60000 });
}

async function editV3Device(page, shot, suffix, testLabel, saveLabel) {
  const row = `tr[data-ip="${AGENT}"]`;
  await page.click(`${row} button:text-is("Edit"), ${row} button:text-is("编辑")`);
  await page.waitForSelector('dialog[open] select[name=version]');
  assert.equal(await page.inputValue('dialog[open] select[name=version]'), '3');
  assert.equal(await v3Shown(page), true);
  assert.equal(await page.inputValue('dialog[open] input[name=user]'), USER);
  assert.equal(await page.inputValue('dialog[open] input[name=authPass]'), '');
  assert.equal(await page.inputValue('dialog[open] input[name=privPass]'), '');
  await shot(`device-edit-v3${suffix}`);
  // Empty pass phrases: the test and the save keep the stored keys.
  await page.evaluate(() => document.querySelectorAll('.toast').forEach((node) => node.remove()));
  await dialogButton(page, testLabel);
  await page.waitForSelector('.toast.ok', { timeout: 60000 });
  await dialogButton(page, saveLabel);
  await page.waitForSelector('dialog[open]', { state: 'detached' });
}

async function trapUsers(page, shot, suffix) {
  await openPage(page, '/alarm_noti_settings.html');
  await page.waitForSelector('#trap-users-card:not([hidden])');
  await page.fill('#trap-user-form input[name=user]', `pagetrap${suffix.replace(/\W/g, '')}`);
  await page.selectOption('#trap-user-form select[name=authProto]', 'SHA-256');
  await page.fill('#trap-user-form input[name=authPass]', 'page-auth-phrase');
  await page.selectOption('#trap-user-form select[name=privProto]', 'AES');
  await page.fill('#trap-user-form input[name=privPass]', 'page-priv-phrase');
  await page.fill('#trap-user-form input[name=engineId]', '0x8000000001020304');
  await page.click('#trap-user-form button[type=submit]');
  await page.waitForSelector(`#trap-user-list li[data-user="pagetrap${suffix.replace(/\W/g, '')}"]`);
  assert.equal(await page.inputValue('#trap-user-form input[name=authPass]'), '');
  await page.$eval('#trap-users-card', (node) => node.scrollIntoView());
  await shot(`trap-users${suffix}`);
}

for (const [viewport, size] of [[{ width: 1440, height: 900 }, 'wide'], [{ width: 390, height: 844 }, 'narrow']]) {
  await run(async ({ page, shot }) => {
    await login(page);
    await addV3Device(page, shot, `-${size}`);
    await editV3Device(page, shot, `-${size}`, 'Test', 'Save');
    await trapUsers(page, shot, `-${size}`);
    const users = (await api(page, 'GET', '/trapUser/all')).data;
    assert.ok(users.every((user) => user.authPass === '' && user.privPass === ''));
    assert.ok(!(await page.content()).includes('page-auth-phrase'));

    await chooseLanguage(page, 'zh');
    await openPage(page, '/device-list.html');
    await editV3Device(page, shot, `-${size}-zh`, '测试', '保存');
    await page.click('#add');
    await page.selectOption('dialog[open] select[name=version]', '3');
    await page.waitForSelector('dialog[open] label:has-text("认证协议")');
    await shot(`device-add-v3-${size}-zh`);
    await dialogButton(page, '取消');
    await trapUsers(page, shot, `-${size}-zh`);
    await chooseLanguage(page, 'en');
    assert.equal((await api(page, 'POST', '/device/remove', { ip: AGENT })).code, 0);
  }, { viewport });
}
