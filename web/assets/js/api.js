// The one way the pages call the server's API. Every API reply is the envelope
// {"code","msg","data"}; code 0 is success.
//
//   const devices = await get('/device/all');                 // GET /api/device/all
//   await post('/device/add', { ip, community, groupID });    // form-encoded body
//   await post('/alarm/delete', { 'ids[]': ['a', 'b'] });     // an array repeats its key
//
// get and post resolve to `data`. A failure (code other than 0, a network error, an answer that
// is not JSON) is shown to the user as a toast and rejects with an ApiError carrying code and msg;
// pass { quiet: true } to handle it without the toast. A request without a session is answered
// with 307 to the login page. That redirect is not followed by fetch (a 307 repeats a POST, and
// the login page answers only GET): this module opens the login page instead, with the current
// page as the one to come back to.
import { t, serverText } from './i18n.js';

export class ApiError extends Error {
  constructor(code, msg) {
    super(msg);
    this.name = 'ApiError';
    this.code = code;
  }
}

// A body of form values; array values repeat the key, null and undefined send the empty text.
export function formBody(values) {
  if (values instanceof URLSearchParams) return values;
  const body = new URLSearchParams();
  for (const [key, value] of Object.entries(values || {})) {
    if (Array.isArray(value)) {
      for (const item of value) body.append(key, item);
    } else {
      body.append(key, value ?? '');
    }
  }
  return body;
}

export function loginPageFor(location = window.location) {
  const back = location.pathname + location.search;
  if (back === '/' || back.startsWith('/login.html')) return '/login.html';
  return '/login.html?next=' + encodeURIComponent(back);
}

async function call(method, path, { query, form, quiet = false } = {}) {
  let url = '/api' + path;
  if (query) {
    const text = formBody(query).toString();
    if (text) url += '?' + text;
  }
  const init = { method, credentials: 'same-origin', redirect: 'manual', headers: { Accept: 'application/json' } };
  if (method === 'POST') {
    init.headers['Content-Type'] = 'application/x-www-form-urlencoded';
    init.body = formBody(form).toString();
  }
  let reply;
  try {
    reply = await fetch(url, init);
  } catch (failure) {
    throw report(new ApiError(-1, t('error.network', { msg: failure.message })), quiet);
  }
  if (reply.type === 'opaqueredirect') {
    window.location.assign(loginPageFor());
    // The page is being replaced: leave the caller waiting instead of showing an error.
    return new Promise(() => {});
  }
  if (!reply.ok) throw report(new ApiError(reply.status, t('error.server', { status: reply.status })), quiet);
  const text = await reply.text();
  if (text === '') return null;  // the alarm delete route answers with an empty body
  let result;
  try {
    result = JSON.parse(text);
  } catch {
    throw report(new ApiError(-1, t('error.server', { status: reply.status })), quiet);
  }
  if (result.code !== 0) {
    // msg keeps the server's text (callers compare it); the toast shows it in the page's language.
    const failure = new ApiError(result.code, result.msg || String(result.code));
    failure.text = serverText(failure.message);
    throw report(failure, quiet);
  }
  return result.data;
}

function report(error, quiet) {
  if (!quiet) toast(error.text || error.message, 'error');
  return error;
}

export function get(path, query, options = {}) {
  return call('GET', path, { ...options, query });
}

export function post(path, form, options = {}) {
  return call('POST', path, { ...options, form });
}

// The most toasts shown at once; an older one gives way to a newer one.
const MAX_TOASTS = 2;

// Shows a short message at the bottom left for a few seconds. kind: 'error', 'ok' or 'info'. The
// same message again, while it is shown, counts up on it ("×3") instead of adding another.
export function toast(message, kind = 'info') {
  let box = document.querySelector('.toasts');
  if (!box) {
    box = document.createElement('div');
    box.className = 'toasts';
    box.setAttribute('role', 'status');
    box.setAttribute('aria-live', 'polite');
    document.body.append(box);
  }
  const text = String(message);
  let item = [...box.children].find((shown) => shown.dataset.text === text && shown.dataset.kind === kind);
  if (item) {
    const count = Number(item.dataset.count) + 1;
    item.dataset.count = String(count);
    item.querySelector('.repeat').textContent = `×${count}`;
    clearTimeout(Number(item.dataset.timer));
    box.append(item);  // the latest last
  } else {
    item = document.createElement('div');
    item.className = 'toast ' + kind;
    Object.assign(item.dataset, { text, kind, count: '1' });
    const repeat = document.createElement('span');
    repeat.className = 'repeat';
    item.append(text, repeat);
    box.append(item);
    while (box.children.length > MAX_TOASTS) box.firstElementChild.remove();
  }
  item.dataset.timer = String(setTimeout(() => item.remove(), kind === 'error' ? 8000 : 4000));
}
