// Forms of a page on another port of the same host, sent by the browser with the session cookie,
// change nothing; the prompt to change root's initial password, the password dialog of the user
// menu (its own checks, the server's refusal, English and Chinese), and an Admin setting another
// user's password from the user page.
//   XELB_ATTACKER_URL   the other page's server, e.g. http://127.0.0.1:8001
//   XELB_NEW_PASSWORD   root's password after the change
//   XELB_OPERATOR       a user the script adds, and XELB_OPERATOR_PASSWORD the password it sets
import assert from 'node:assert/strict';
import { run, login, openPage, api, BASE, PASSWORD } from './support.mjs';

const ATTACKER = process.env.XELB_ATTACKER_URL;
const NEW_PASSWORD = process.env.XELB_NEW_PASSWORD;
const OPERATOR = process.env.XELB_OPERATOR;
const OPERATOR_PASSWORD = process.env.XELB_OPERATOR_PASSWORD;
const SAVE = 'dialog .dialog-foot button.primary';

// The attacker's pages submit their form as soon as they load; the browser shows the reply.
async function crossSiteForms(page, shot) {
  for (const [file, path] of [['add-group.html', '/api/group/add'], ['logout.html', '/api/user/logout']]) {
    const [reply] = await Promise.all([
      page.waitForResponse((response) => response.url() === `${BASE}${path}`),
      page.goto(`${ATTACKER}/${file}`),
    ]);
    const envelope = await reply.json();
    assert.equal(envelope.code, 5, `${path}: ${JSON.stringify(envelope)}`);
    assert.match(envelope.msg, /Sec-Fetch-Site is "same-site"/);  // the cookie went with it
  }
  await page.waitForLoadState('load');
  await shot('cross-site-form-refused');
  // Still logged in, and no group was added.
  await openPage(page, '/group-list.html');
  const groups = (await api(page, 'GET', '/group/all')).data;
  assert.ok(!groups.some((group) => group.name === 'csrf-attack'), JSON.stringify(groups));
}

async function fillPasswords(page, values) {
  for (const [name, value] of Object.entries(values)) await page.fill(`dialog input[name=${name}]`, value);
}

async function dialogError(page, pattern) {
  await page.waitForFunction((text) => document.querySelector('dialog .error')?.textContent.includes(text),
    pattern);
}

async function promptAndOwnChange(page, shot) {
  await openPage(page, '/home.html');
  await page.waitForSelector('#password-prompt');
  assert.match(await page.textContent('#password-prompt'), /initial password/);
  await shot('password-prompt');

  await page.click('#password-prompt button');
  await page.waitForSelector('dialog input[name=old]');
  // The page's own checks: nothing is sent.
  for (const [values, text] of [
    [{ old: '', new: 'long-enough-1', newAgain: 'long-enough-1' }, 'current password'],
    [{ old: PASSWORD, new: 'short', newAgain: 'short' }, 'at least 8 characters'],
    [{ old: PASSWORD, new: '七个字的密码码', newAgain: '七个字的密码码' }, 'at least 8 characters'],
    [{ old: PASSWORD, new: 'long-enough-1', newAgain: 'long-enough-2' }, 'differ'],
  ]) {
    await fillPasswords(page, values);
    await page.click(SAVE);
    await dialogError(page, text);
  }
  // The server's refusal is shown in the dialog.
  await fillPasswords(page, { old: 'not-the-password', new: NEW_PASSWORD, newAgain: NEW_PASSWORD });
  await page.click(SAVE);
  await dialogError(page, 'The current password is wrong');
  await shot('password-dialog');

  await fillPasswords(page, { old: PASSWORD });
  await page.click(SAVE);
  await page.waitForSelector('dialog', { state: 'detached' });
  await page.waitForSelector('.toast.ok');
  assert.equal(await page.$('#password-prompt'), null);
  // This browser stays logged in with its new cookie, and the prompt stays away.
  await openPage(page, '/device-list.html');
  assert.equal(await page.$('#password-prompt'), null);
  const me = await api(page, 'GET', '/user/current');
  assert.deepEqual([me.code, me.data.name, me.data.mustChangePassword], [0, 'root', false]);
}

async function dialogInChinese(page, shot) {
  await page.evaluate(() => localStorage.setItem('xelb.lang', 'zh'));
  await openPage(page, '/home.html');
  await page.click('header.topbar button.change-password');
  await page.waitForSelector('dialog input[name=old]');
  assert.equal(await page.textContent('dialog .dialog-head'), '修改密码');
  await fillPasswords(page, { old: NEW_PASSWORD, new: 'short', newAgain: 'short' });
  await page.click(SAVE);
  await dialogError(page, '新密码至少需要 8 个字符');
  await shot('password-dialog-zh');
  await page.click('dialog .dialog-foot button:not(.primary)');
  await page.waitForSelector('dialog', { state: 'detached' });
  await page.evaluate(() => localStorage.setItem('xelb.lang', 'en'));
}

async function adminSetsAnotherUsersPassword(page, shot) {
  assert.equal((await api(page, 'POST', '/user/add', { name: OPERATOR, passwd: 'first-password' })).code, 0);
  await openPage(page, '/user-list.html');
  await page.click(`#users tbody tr[data-name="${OPERATOR}"] button.set-password`);
  await page.waitForSelector('dialog input[name=new]');
  assert.equal(await page.$('dialog input[name=old]'), null, 'an Admin is not asked for the old password');
  const asName = OPERATOR.toUpperCase();
  await fillPasswords(page, { new: asName, newAgain: asName });
  await page.click(SAVE);
  await dialogError(page, 'must not be the user name');
  await fillPasswords(page, { new: OPERATOR_PASSWORD, newAgain: OPERATOR_PASSWORD });
  await shot('password-set-by-admin');
  await page.click(SAVE);
  await page.waitForSelector('dialog', { state: 'detached' });
  await page.waitForSelector(`.toast.ok:has-text("${OPERATOR}")`);
}

await run(async ({ page, shot }) => {
  await login(page);
  await crossSiteForms(page, shot);
  await promptAndOwnChange(page, shot);
  await dialogInChinese(page, shot);
  await adminSetsAnotherUsersPassword(page, shot);
}, { otherHosts: [new URL(ATTACKER).host] });
