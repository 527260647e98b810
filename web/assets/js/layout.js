// The frame every page after the login shares: the navigation bar with all pages, the logged-in
// user, the language switch, the change of one's password and logout; and, while the user's
// password is still the initial one, a prompt to change it. A page calls mountLayout once, before drawing itself:
//
//   import { mountLayout } from '../layout.js';
//   const user = mountLayout('device-list', 'nav.devices');   // -> { name }
//
// The page's own texts marked with data-i18n are filled at the same time. The bar also counts
// the active alarms per severity, each count a link to the active alarms of that severity; the
// counts are read again with the page's auto-refresh (the 'xelb:refresh' event of datatable.js),
// or every 30 seconds on a page without one.
import { get, post } from './api.js';
import { t, addTexts, applyTexts, language, setLanguage, LANGUAGES } from './i18n.js';
import { severityClass, severityLabel } from './alarms.js';
import { changePasswordDialog } from './password.js';
import { el } from './util.js';

const LAST_USER_KEY = 'xelb.user';
// Whether the last answer of the server asked for a password change, kept for this tab, so that
// the next page draws the prompt at once rather than moving its content down once the answer
// comes.
const PROMPT_KEY = 'xelb.passwordPrompt';

function tabValue(key, value) {
  try {
    if (value === undefined) return sessionStorage.getItem(key);
    if (value === null) sessionStorage.removeItem(key);
    else sessionStorage.setItem(key, value);
  } catch {
    // no storage: the prompt waits for the server's answer on every page
  }
  return null;
}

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

// The name of the logged-in user as far as the page knows it without asking the server: from the
// session cookie where the page can read it (cookies written before they became HttpOnly), else
// the name given at the last login. The bar shows the server's answer (/user/current) once it
// comes.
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

// The logged-in user's record ({ name, role, mustChangePassword, ... }) as the server knows it,
// or { name, role: '' } when it cannot be read.
export async function currentUser() {
  const me = await get('/user/current', null, { quiet: true }).catch(() => null);
  return me || { name: currentUserName(), role: '' };
}

async function logout() {
  try {
    // A POST: the server refuses it from pages of other sites.
    await post('/user/logout');
  } finally {
    tabValue(PROMPT_KEY, null);
    window.location.assign('/login.html');
  }
}

addTexts({
  en: {
    'nav.alarmCounts': 'Active alarms by severity',
    'nav.alarmCount': '{severity}: {n} active alarms',
    'nav.alarmCountAcked': '{severity}: {n} active alarms, {acked} more acknowledged',
  },
  zh: {
    'nav.alarmCounts': '按严重程度统计的活动告警',
    'nav.alarmCount': '{severity}：{n} 条活动告警',
    'nav.alarmCountAcked': '{severity}：{n} 条活动告警，另有 {acked} 条已确认',
  },
});

const ALARM_COUNTS_EVERY_MS = 30000;
let alarmCountsAt = 0;
let alarmCountsDriven = false;  // the page's auto-refresh reads them

// The unacknowledged active alarms per severity, most urgent first; a severity whose alarms are
// all acknowledged shows no count. The link opens the active alarms of that severity ('-' is
// the severity that alarm.conf does not define).
async function drawAlarmCounts(box) {
  alarmCountsAt = Date.now();
  const counts = await get('/alarm/severityStatistic', null, { quiet: true });
  const shown = ((counts && counts.severities) || []).filter((count) => count.total > count.acked);
  box.replaceChildren(...shown.map((count) => {
    const n = count.total - count.acked;
    const label = severityLabel(count.severity);
    const text = count.acked ? t('nav.alarmCountAcked', { severity: label, n, acked: count.acked })
      : t('nav.alarmCount', { severity: label, n });
    return el('a', {
      class: `badge ${severityClass(count.severity)}`, href: `/alarm-list.html?severity=${encodeURIComponent(count.severity || '-')}`,
      title: text, 'aria-label': text, dataset: { severity: count.severity || '' },
    }, el('span', { class: 'sev-name' }, label), ' ', el('strong', {}, String(n)));
  }));
}

// Runs `work` once the page's module has run (its first requests are sent): after the load event.
function afterPageStart(work) {
  if (document.readyState === 'complete') setTimeout(work);
  else window.addEventListener('load', () => work(), { once: true });
}

function alarmCounts() {
  const box = el('nav', { class: 'nav-alarms', 'aria-label': t('nav.alarmCounts') });
  const draw = () => drawAlarmCounts(box).catch(() => {});
  window.addEventListener('xelb:refresh', () => {
    alarmCountsDriven = true;
    if (document.readyState === 'complete' && Date.now() - alarmCountsAt > 2000) draw();
  });
  afterPageStart(draw);
  setInterval(() => {
    if (!alarmCountsDriven && !document.hidden && Date.now() - alarmCountsAt >= ALARM_COUNTS_EVERY_MS) draw();
  }, 5000);
  return box;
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
    alarmCounts(),
    el('div', { class: 'nav-user' },
      languageSwitch(),
      el('span', { class: 'user-name', title: name }, name || '?'),
      el('button', {
        type: 'button', class: 'change-password', title: t('password.change'),
        onclick: () => changeOwnPassword(),
      }, t('password.menu')),
      el('button', { type: 'button', class: 'logout', onclick: logout }, t('nav.logout'))));
  document.body.prepend(bar);
  applyTexts(document);
  document.title = `${t(titleKey)} · ${t('app.name')}`;
  if (tabValue(PROMPT_KEY) === '1') showPrompt(bar);
  // The bar's own questions wait until the page has asked for its content.
  afterPageStart(() => showWhoIsLoggedIn(bar).catch(() => {}));
  return { name };
}

// Opens the dialog for the logged-in user's own password; the prompt goes once it is changed.
async function changeOwnPassword() {
  const name = document.querySelector('header.topbar .user-name').textContent;
  if (!await changePasswordDialog({ name, own: true })) return;
  tabValue(PROMPT_KEY, '0');
  document.getElementById('password-prompt')?.remove();
}

function showPrompt(bar) {
  if (document.getElementById('password-prompt')) return;
  bar.after(el('div', { id: 'password-prompt', class: 'prompt-bar', role: 'alert' },
    el('span', {}, t('password.initialPrompt')),
    el('button', { type: 'button', class: 'primary small', onclick: () => changeOwnPassword() },
      t('password.changeNow'))));
}

// The name the server acts for (the cookie cannot be read by the page), and the prompt to change
// an initial password. A failure leaves the bar as it is: the page's own requests report it.
async function showWhoIsLoggedIn(bar) {
  const me = await get('/user/current', null, { quiet: true });
  if (!me) return;
  const shown = bar.querySelector('.user-name');
  shown.textContent = me.name;
  shown.title = me.name;
  rememberUserName(me.name);
  tabValue(PROMPT_KEY, me.mustChangePassword ? '1' : '0');
  if (me.mustChangePassword) showPrompt(bar);
  else document.getElementById('password-prompt')?.remove();
}
