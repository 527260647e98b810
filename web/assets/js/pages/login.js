// The login page: name and password go to the login route, which answers with the page to open.
import { get, ApiError } from '../api.js';
import { t, addTexts, applyTexts, language, setLanguage, LANGUAGES } from '../i18n.js';
import { rememberUserName } from '../layout.js';
import { el } from '../util.js';

addTexts({
  en: { 'login.title': 'Log in', 'login.name': 'User name', 'login.password': 'Password', 'login.submit': 'Log in' },
  zh: { 'login.title': '登录', 'login.name': '用户名', 'login.password': '密码', 'login.submit': '登录' },
});

// Only a page of this server may follow the login: a path, not another origin ("//host").
function nextPage(fallback) {
  const next = new URLSearchParams(window.location.search).get('next');
  if (next && /^\/[A-Za-z0-9_-]+\.html(\?[^#]*)?$/.test(next) && !next.startsWith('/login.html')) return next;
  return fallback || '/home.html';
}

const form = document.getElementById('login');
const message = document.getElementById('message');
const languages = document.getElementById('lang');
for (const [code, name] of Object.entries(LANGUAGES)) {
  languages.append(el('option', { value: code, selected: code === language() }, name));
}
languages.addEventListener('change', () => setLanguage(languages.value));
applyTexts();
document.title = `${t('login.title')} · ${t('app.name')}`;

form.addEventListener('submit', async (event) => {
  event.preventDefault();
  message.textContent = '';
  const name = form.elements.name.value;
  const button = form.querySelector('button[type=submit]');
  button.disabled = true;
  try {
    const page = await get('/user/login', { name, passwd: form.elements.passwd.value }, { quiet: true });
    rememberUserName(name);
    window.location.assign(nextPage(page));
  } catch (failure) {
    message.textContent = failure instanceof ApiError ? failure.message : String(failure);
    form.elements.passwd.select();
  } finally {
    button.disabled = false;
  }
});
