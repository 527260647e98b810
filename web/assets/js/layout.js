// The frame every page after the login shares: the navigation bar with all pages, the logged-in
// user, the language switch and logout. A page calls mountLayout once, before drawing itself:
//
//   import { mountLayout } from '../layout.js';
//   const user = mountLayout('device-list', 'nav.devices');   // -> { name }
//
// The page's own texts marked with data-i18n are filled at the same time.
import { get } from './api.js';
import { t, applyTexts, language, setLanguage, LANGUAGES } from './i18n.js';
import { el } from './util.js';

const LAST_USER_KEY = 'xelb.user';

// The pages reached from the navigation bar, in order (the login page is the thirteenth page).
export const PAGES = [
  { id: 'home', href: '/home.html', text: 'nav.home' },
  { id: 'device-list', href: '/device-list.html', text: 'nav.devices' },
  { id: 'port-list', href: '/port-list.html', text: 'nav.ports' },
  { id: 'group-list', href: '/group-list.html', text: 'nav.groups' },
  { id: 'alarm-list', href: '/alarm-list.html', text: 'nav.alarms' },
  { id: 'cleared-alarm-list', href: '/cleared-alarm-list.html', text: 'nav.cleared' },
  { id: 'topology', href: '/topology.html', text: 'nav.topology' },
  { id: 'topology-bgp', href: '/topology-bgp.html', text: 'nav.bgp' },
  { id: 'topology-gis', href: '/topology-gis.html', text: 'nav.gis' },
  { id: 'alarm_noti_settings', href: '/alarm_noti_settings.html', text: 'nav.notifications' },
  { id: 'user-list', href: '/user-list.html', text: 'nav.users' },
  { id: 'help', href: '/help.html', text: 'nav.help' },
];

// The name of the logged-in user. The session cookie is signed but readable (its payload is
// base64url of "issued|{json values}"), so the name shown is the one the server will act for;
// the name given at login is the fallback when the cookie cannot be read.
export function currentUserName() {
  const cookie = document.cookie.split(';').map((part) => part.trim())
    .find((part) => part.startsWith('mysession='));
  if (cookie) {
    try {
      const payload = cookie.slice('mysession='.length).split('.')[0];
      const text = atob(decodeURIComponent(payload).replace(/-/g, '+').replace(/_/g, '/'));
      const values = JSON.parse(new TextDecoder().decode(
        Uint8Array.from(text.slice(text.indexOf('|') + 1), (c) => c.charCodeAt(0))));
      if (values.user) return values.user;
    } catch {
      // not in the expected form: fall back to the remembered name
    }
  }
  try {
    return localStorage.getItem(LAST_USER_KEY) || '';
  } catch {
    return '';
  }
}

// Remembers the name given at a successful login (the login page calls this).
export function rememberUserName(name) {
  try {
    localStorage.setItem(LAST_USER_KEY, name);
  } catch {
    // no storage: the cookie still names the user
  }
}

// The logged-in user's record ({ name, role, ... }) from the user list, or { name } when the
// list does not hold it.
export async function currentUser() {
  const name = currentUserName();
  const users = (await get('/user/all')) || [];
  return users.find((user) => user.name === name) || { name, role: '' };
}

async function logout() {
  try {
    await get('/user/logout');
  } finally {
    window.location.assign('/login.html');
  }
}

function languageSwitch() {
  const select = el('select', { 'aria-label': t('nav.language'), title: t('nav.language') });
  for (const [code, name] of Object.entries(LANGUAGES)) {
    select.append(el('option', { value: code, selected: code === language() }, name));
  }
  select.addEventListener('change', () => setLanguage(select.value));
  return select;
}

export function mountLayout(pageId, titleKey) {
  const name = currentUserName();
  const links = el('nav', { class: 'nav-links', 'aria-label': 'main' },
    PAGES.map((page) => el('a', {
      href: page.href,
      class: page.id === pageId ? 'active' : null,
      'aria-current': page.id === pageId ? 'page' : null,
    }, t(page.text))));
  const bar = el('header', { class: 'topbar' },
    el('a', { class: 'brand', href: '/home.html' }, el('span', { class: 'brand-mark' }, 'X'), t('app.name')),
    el('button', {
      class: 'nav-toggle', type: 'button', 'aria-label': t('nav.menu'),
      onclick: () => bar.classList.toggle('open'),
    }, '☰'),
    links,
    el('div', { class: 'nav-user' },
      languageSwitch(),
      el('span', { class: 'user-name', title: name }, name || '?'),
      el('button', { type: 'button', class: 'logout', onclick: logout }, t('nav.logout'))));
  document.body.prepend(bar);
  applyTexts(document);
  document.title = `${t(titleKey)} · ${t('app.name')}`;
  return { name };
}
