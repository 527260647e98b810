// Shared helpers of the browser tests: Debian's Chromium driven by playwright-core against the
// real server. A test script runs inside the test's network namespace and reads:
//   XELB_URL             the server's address (default http://127.0.0.1:8000)
//   XELB_PASSWORD        root's password
//   XELB_SCREENSHOT_DIR  where screenshots go (default: a directory under the system's temp dir)
//
// Every session records what a user would call broken: console errors, uncaught page errors,
// failed requests, HTTP errors, and any request to a host other than the server's own (such a
// request is also blocked; `otherHosts` of openBrowser names hosts a test serves itself, such
// as an attacker's page). expectClean() fails the test on any of them.
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

export const BASE = process.env.XELB_URL || 'http://127.0.0.1:8000';
export const PASSWORD = process.env.XELB_PASSWORD || '';
export const SCREENSHOT_DIR = process.env.XELB_SCREENSHOT_DIR || join(tmpdir(), 'xelb-screenshots');

const LAUNCH_ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

function isLocal(url, otherHosts = []) {
  if (url.startsWith('data:') || url.startsWith('blob:') || url.startsWith('about:')) return true;
  const host = new URL(url).host;
  return host === new URL(BASE).host || otherHosts.includes(host);
}

// Opens a browser with a fresh profile. options: viewport ({ width, height }), locale ('en-US'),
// otherHosts (["127.0.0.1:8001"]: hosts besides the server's that the test serves itself).
// Returns { context, page, problems, shot(name), expectClean(), close() }.
export async function openBrowser({ viewport = { width: 1280, height: 800 }, locale = 'en-US', otherHosts = [] } = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'xelb-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium', headless: true, args: LAUNCH_ARGS, viewport, locale,
  });
  const problems = [];
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (isLocal(url, otherHosts)) return route.continue();
    problems.push(`request to another host: ${url}`);
    return route.abort('blockedbyclient');
  });
  const page = context.pages()[0] || await context.newPage();
  watch(page, problems, otherHosts);
  mkdirSync(SCREENSHOT_DIR, { recursive: true });
  return {
    context,
    page,
    problems,
    async shot(name) {
      const path = join(SCREENSHOT_DIR, `${name}.png`);
      await page.screenshot({ path, fullPage: true });
      return path;
    },
    expectClean() {
      assert.deepEqual(problems, [], 'the pages had problems');
    },
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

function watch(page, problems, otherHosts) {
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console error on ${page.url()}: ${message.text()}`);
  });
  page.on('pageerror', (error) => problems.push(`page error on ${page.url()}: ${error.message}`));
  page.on('requestfailed', (request) => {
    const reason = request.failure()?.errorText || '';
    // A request cut short because the page moved on (logout, login, the next page opened while
    // the icon or a fetch was still loading) is not a failure; a missing or refused one is.
    if (reason === 'net::ERR_ABORTED') return;
    if (!isLocal(request.url(), otherHosts)) return;  // recorded by the route already
    problems.push(`request failed: ${request.method()} ${request.url()} ${reason}`);
  });
  page.on('response', (response) => {
    if (response.status() >= 400) problems.push(`HTTP ${response.status()}: ${response.url()}`);
  });
}

// Logs in through the login page as `name` and waits for the page the server names.
export async function login(page, name = 'root', password = PASSWORD) {
  await page.goto(`${BASE}/login.html`);
  await page.fill('input[name=name]', name);
  await page.fill('input[name=passwd]', password);
  await Promise.all([
    page.waitForURL((url) => !url.pathname.startsWith('/login.html')),
    page.click('button[type=submit]'),
  ]);
}

// Switches the pages' language with the top bar's selector and waits for the reload that the
// switch makes, so that the next navigation or request does not race it.
export async function chooseLanguage(page, lang) {
  await Promise.all([page.waitForEvent('load'), page.selectOption('header.topbar select', lang)]);
  await page.waitForSelector('header.topbar');
  await page.waitForLoadState('networkidle');
}

// Opens a page of the server and waits until its scripts have drawn it: the navigation bar is
// there and no request is pending.
export async function openPage(page, path) {
  await page.goto(`${BASE}${path}`);
  await page.waitForSelector('header.topbar');
  await page.waitForLoadState('networkidle');
}

// Calls the API from inside the page (with its session); resolves to the reply envelope.
export function api(page, method, path, form) {
  return page.evaluate(async ({ method, path, form }) => {
    const init = { method, credentials: 'same-origin' };
    let url = '/api' + path;
    if (form && method === 'GET') url += '?' + new URLSearchParams(form);
    if (form && method === 'POST') {
      init.headers = { 'Content-Type': 'application/x-www-form-urlencoded' };
      init.body = new URLSearchParams(form).toString();
    }
    const reply = await fetch(url, init);
    const text = await reply.text();
    return text ? JSON.parse(text) : null;
  }, { method, path, form });
}

// Runs the steps of a test script, closing the browser on every path and ending the process
// with status 1 on a failure, so that the Python side sees it.
export async function run(steps, options) {
  const session = await openBrowser(options);
  try {
    await steps(session);
    session.expectClean();
  } catch (error) {
    console.error(error);
    try {
      console.error('screenshot of the failure:', await session.shot('failure'));
    } catch {
      // the page may be gone
    }
    process.exitCode = 1;
  } finally {
    await session.close();
  }
}
