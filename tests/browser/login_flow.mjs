// Logging in and out: a page opened without a session sends the user to the login page and back
// to it after the login; a wrong password is shown; logout ends the session.
import assert from 'node:assert/strict';
import { run, BASE, PASSWORD } from './support.mjs';

await run(async ({ page, shot }) => {
  await page.goto(`${BASE}/`);
  await page.waitForSelector('form#login');
  await shot('login');

  await page.goto(`${BASE}/port-list.html`);
  await page.waitForURL(/\/login\.html\?next=%2Fport-list\.html$/);

  await page.fill('input[name=name]', 'root');
  await page.fill('input[name=passwd]', 'not-the-password');
  await page.click('button[type=submit]');
  await page.waitForFunction(() => document.getElementById('message').textContent === 'login error');
  await shot('login-error');
  assert.match(page.url(), /login\.html/);

  await page.fill('input[name=passwd]', PASSWORD);
  await Promise.all([page.waitForURL(`${BASE}/port-list.html`), page.click('button[type=submit]')]);
  await page.waitForSelector('header.topbar .user-name');
  assert.equal(await page.textContent('header.topbar .user-name'), 'root');

  await Promise.all([page.waitForURL(`${BASE}/login.html`), page.click('header.topbar button.logout')]);
  await page.goto(`${BASE}/home.html`);
  await page.waitForURL(/\/login\.html\?next=%2Fhome\.html$/);
});
