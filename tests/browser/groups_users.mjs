// Groups and users through their pages: a group added and removed (the server's own protected
// group refused), an Admin adding, editing and deleting users, and an Oper who sees no Admin
// action and whose requests the server refuses.
import assert from 'node:assert/strict';
import { run, login, openPage, api } from './support.mjs';

const PROTECTED_GROUP = 'NMS 服务器_1';

async function confirmDialog(page) {
  await page.click('dialog .dialog-foot button.danger');
  await page.waitForSelector('dialog', { state: 'detached' });
}

async function groups(page, shot) {
  await openPage(page, '/group-list.html');
  await page.waitForSelector(`#groups tbody tr[data-id="${PROTECTED_GROUP}"]`);

  // The dialog refuses an empty name without asking the server.
  await page.click('#add');
  await page.click('dialog .dialog-foot button.primary');
  assert.match(await page.textContent('dialog .error'), /name/i);
  await page.fill('dialog input[name=name]', 'Core switches');
  await page.selectOption('dialog select[name=type]', '1');
  await page.click('dialog .dialog-foot button.primary');
  await page.waitForSelector('#groups tbody tr[data-id="Core switches_1"]');
  const stored = (await api(page, 'GET', '/group/allDeviceGroup')).data;
  assert.ok(stored.some((group) => group.id === 'Core switches_1' && group.name === 'Core switches'));
  assert.equal(await page.textContent('#counts .stat:first-child .value'), String(3));
  await shot('group-list');

  // Search: the port groups only.
  await page.selectOption('#search select[name=type]', '2');
  await page.click('#search button[type=submit]');
  await page.waitForSelector('#groups tbody tr[data-id="Core switches_1"]', { state: 'detached' });
  const types = await page.$$eval('#groups tbody tr td:nth-child(2)', (cells) => cells.map((c) => c.textContent));
  assert.deepEqual(types, ['Port group']);
  await page.click('#search button[type=reset]');
  await page.waitForSelector('#groups tbody tr[data-id="Core switches_1"]');

  // The protected group stays, and the refusal is shown to the user.
  await page.click(`#groups tbody tr[data-id="${PROTECTED_GROUP}"] button.danger`);
  await confirmDialog(page);
  await page.waitForSelector('.toast.error');
  // The server's Chinese texts are shown in the page's language.
  assert.match(await page.textContent('.toast.error'), /^Protected resource/);
  assert.equal(await page.textContent(`#groups tbody tr[data-id="${PROTECTED_GROUP}"] strong`), 'NMS servers');
  assert.ok(await page.$(`#groups tbody tr[data-id="${PROTECTED_GROUP}"]`));

  await page.click('#groups tbody tr[data-id="Core switches_1"] button.danger');
  await confirmDialog(page);
  await page.waitForSelector('#groups tbody tr[data-id="Core switches_1"]', { state: 'detached' });
  assert.ok(!(await api(page, 'GET', '/group/all')).data.some((group) => group.id === 'Core switches_1'));
}

async function addUser(page, { name, email, role, password }) {
  await page.click('#add');
  await page.fill('dialog input[name=name]', name);
  await page.fill('dialog input[name=email]', email);
  await page.selectOption('dialog select[name=role]', role);
  await page.fill('dialog input[name=passwd]', password);
  await page.fill('dialog input[name=passwdAgain]', password);
  await page.click('dialog .dialog-foot button.primary');
  await page.waitForSelector(`#users tbody tr[data-name="${name}"]`);
}

async function usersAsAdmin(page, shot) {
  await openPage(page, '/user-list.html');
  await page.waitForSelector('#users tbody tr[data-name="root"]');
  assert.equal(await page.isVisible('#add'), true);
  assert.equal(await page.isDisabled('#users tbody tr[data-name="root"] button.danger'), true);

  // Two passwords that differ are caught in the dialog.
  await page.click('#add');
  await page.fill('dialog input[name=name]', 'nobody');
  await page.fill('dialog input[name=passwd]', 'one');
  await page.fill('dialog input[name=passwdAgain]', 'two');
  await page.click('dialog .dialog-foot button.primary');
  assert.match(await page.textContent('dialog .error'), /differ/);
  await page.click('dialog .dialog-foot button:not(.primary)');

  await addUser(page, { name: 'oper1', email: 'oper1@example.test', role: 'Oper', password: 'oper1-password' });
  await addUser(page, { name: 'temp', email: 'temp@example.test', role: 'Admin', password: 'temp-password' });
  let users = (await api(page, 'GET', '/user/all')).data;
  assert.deepEqual(users.map((u) => [u.name, u.role, u.passwd]).sort(),
    [['oper1', 'Oper', ''], ['root', 'Admin', ''], ['temp', 'Admin', '']]);

  // Edit: a new e-mail and phone; the empty role choice keeps the role.
  await page.click('#users tbody tr[data-name="temp"] button:not(.danger)');
  assert.equal(await page.inputValue('dialog input[name=email]'), 'temp@example.test');
  await page.fill('dialog input[name=email]', 'temp2@example.test');
  await page.fill('dialog input[name=phone]', '+86 10 5555 0101');
  await page.selectOption('dialog select[name=role]', '');
  await page.click('dialog .dialog-foot button.primary');
  await page.waitForSelector('#users tbody tr[data-name="temp"] td:has-text("temp2@example.test")');
  users = (await api(page, 'GET', '/user/all')).data;
  const temp = users.find((u) => u.name === 'temp');
  assert.deepEqual([temp.email, temp.phone, temp.role], ['temp2@example.test', '+86 10 5555 0101', 'Admin']);
  await shot('user-list');

  await page.click('#users tbody tr[data-name="temp"] button.danger');
  await confirmDialog(page);
  await page.waitForSelector('#users tbody tr[data-name="temp"]', { state: 'detached' });
  assert.ok(!(await api(page, 'GET', '/user/all')).data.some((u) => u.name === 'temp'));
}

async function usersAsOper(page, shot) {
  await page.click('header.topbar button.logout');
  await page.waitForURL((url) => url.pathname === '/login.html');
  await login(page, 'oper1', 'oper1-password');
  await openPage(page, '/user-list.html');
  await page.waitForSelector('#users tbody tr[data-name="oper1"]');
  assert.equal(await page.isVisible('#add'), false);
  assert.equal(await page.isVisible('#not-admin'), true);
  assert.equal(await page.$$eval('#users td.actions, #users button', (nodes) => nodes.length), 0);
  await shot('user-list-oper');
  // The server refuses an Oper whatever the page shows.
  const refused = { code: 3, msg: '请验证你的权限是否可以进行此操作', data: null };
  assert.deepEqual(await api(page, 'POST', '/user/add', { name: 'x', passwd: 'x' }), refused);
  assert.deepEqual(await api(page, 'POST', '/user/edit', { name: 'oper1', role: 'Admin' }), refused);
  assert.deepEqual(await api(page, 'POST', '/user/delete', { name: 'oper1' }), refused);
}

await run(async ({ page, shot }) => {
  await login(page);
  await groups(page, shot);
  await usersAsAdmin(page, shot);
  await usersAsOper(page, shot);
});
