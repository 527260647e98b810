// Small helpers shared by the pages: building elements, formatting values, dialogs.
import { t } from './i18n.js';

// el('button', { class: 'primary', onclick: f }, 'Save'): attributes starting with "on" become
// listeners, `dataset` an object of data- values; children are nodes or texts (null is skipped).
// Texts are set as text, never parsed as HTML, so values from devices cannot inject markup.
export function el(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes || {})) {
    if (value === null || value === undefined || value === false) continue;
    if (name.startsWith('on') && typeof value === 'function') {
      node.addEventListener(name.slice(2), value);
    } else if (name === 'dataset') {
      Object.assign(node.dataset, value);
    } else if (name in node && typeof value !== 'string') {
      node[name] = value;  // properties such as checked, value, disabled
    } else {
      node.setAttribute(name, value === true ? '' : value);
    }
  }
  for (const child of children.flat()) {
    if (child === null || child === undefined || child === false) continue;
    node.append(child instanceof Node ? child : String(child));
  }
  return node;
}

export function clear(node) {
  node.replaceChildren();
  return node;
}

const ZERO_TIME = /^0001-01-01/;

// A stored time (RFC 3339) as local date and time; the zero time and bad values as "-".
export function formatTime(value) {
  if (!value || ZERO_TIME.test(value)) return '-';
  const when = new Date(value);
  if (Number.isNaN(when.getTime())) return String(value);
  const pad = (n) => String(n).padStart(2, '0');
  return `${when.getFullYear()}-${pad(when.getMonth() + 1)}-${pad(when.getDate())} ` +
    `${pad(when.getHours())}:${pad(when.getMinutes())}:${pad(when.getSeconds())}`;
}

// An SNMP time in hundredths of a second (sysUpTime) as "3d 4h 12m"; other text as it is.
export function formatTicks(value) {
  if (!/^\d+$/.test(String(value ?? ''))) return value || '-';
  let seconds = Math.floor(Number(value) / 100);
  const days = Math.floor(seconds / 86400);
  seconds %= 86400;
  const hours = Math.floor(seconds / 3600);
  const minutes = Math.floor((seconds % 3600) / 60);
  if (days) return `${days}d ${hours}h ${minutes}m`;
  if (hours) return `${hours}h ${minutes}m`;
  return minutes ? `${minutes}m ${seconds % 60}s` : `${seconds % 60}s`;
}

// A rate in bits per second with K, M or G (powers of 1000), e.g. 12500000 -> "12.5 Mbps".
export function formatBits(bits) {
  const value = Number(bits) || 0;
  const units = ['bps', 'Kbps', 'Mbps', 'Gbps', 'Tbps'];
  let scaled = value;
  let unit = 0;
  while (Math.abs(scaled) >= 1000 && unit < units.length - 1) {
    scaled /= 1000;
    unit += 1;
  }
  const digits = scaled >= 100 || unit === 0 ? 0 : 1;
  return `${scaled.toFixed(digits)} ${units[unit]}`;
}

// A size in bytes with binary units, e.g. 1536 -> "1.5 KiB".
export function formatBytes(bytes) {
  const value = Number(bytes) || 0;
  const units = ['B', 'KiB', 'MiB', 'GiB', 'TiB', 'PiB'];
  let scaled = value;
  let unit = 0;
  while (scaled >= 1024 && unit < units.length - 1) {
    scaled /= 1024;
    unit += 1;
  }
  return `${scaled.toFixed(unit === 0 ? 0 : 1)} ${units[unit]}`;
}

// A modal dialog with a title, a body (node) and buttons. Resolves with the value of the button
// pressed, or null when closed with Escape. A button's `action` may return false (or a promise
// of false) to keep the dialog open, e.g. when a form does not validate.
export function openDialog({ title, body, buttons, wide = false }) {
  return new Promise((resolve) => {
    const dialog = el('dialog', { class: wide ? 'wide' : null });
    const foot = el('div', { class: 'dialog-foot' });
    let result = null;
    for (const choice of buttons || [{ label: t('common.close'), value: null }]) {
      const button = el('button', { type: 'button', class: choice.class || null }, choice.label);
      button.addEventListener('click', async () => {
        if (choice.action) {
          button.disabled = true;
          let keepOpen = false;
          try {
            keepOpen = (await choice.action()) === false;
          } catch {
            keepOpen = true;  // the action reported its failure already (a toast)
          } finally {
            button.disabled = false;
          }
          if (keepOpen) return;
        }
        result = choice.value ?? null;
        dialog.close();
      });
      foot.append(button);
    }
    dialog.append(el('div', { class: 'dialog-head' }, title), el('div', { class: 'dialog-body' }, body), foot);
    dialog.addEventListener('close', () => {
      dialog.remove();
      resolve(result);
    });
    document.body.append(dialog);
    dialog.showModal();
  });
}

// Asks a yes/no question; resolves true when confirmed.
export async function confirmDialog(title, message, confirmLabel = t('common.confirm')) {
  const answer = await openDialog({
    title,
    body: el('p', {}, message),
    buttons: [
      { label: t('common.cancel'), value: false },
      { label: confirmLabel, value: true, class: 'danger' },
    ],
  });
  return answer === true;
}

// A table body of rows, or one row saying there is nothing to show.
export function fillRows(tbody, rows, columnCount) {
  clear(tbody);
  if (!rows.length) {
    tbody.append(el('tr', {}, el('td', { colspan: columnCount, class: 'empty' }, t('common.noData'))));
    return;
  }
  tbody.append(...rows);
}

// An on/off switch bound to a change handler; the handler may reject to put the switch back.
export function monitorSwitch(checked, onChange, label) {
  const input = el('input', { type: 'checkbox', checked, 'aria-label': label || t('common.monitor') });
  input.addEventListener('change', async () => {
    input.disabled = true;
    try {
      await onChange(input.checked);
    } catch {
      input.checked = !input.checked;
    } finally {
      input.disabled = false;
    }
  });
  return el('label', { class: 'switch' }, input, el('span'));
}
