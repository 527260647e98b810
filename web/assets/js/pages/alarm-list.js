// The active alarms: counts by level, a filter, and clearing the selected alarms. The list
// refreshes itself every 30 seconds.
import { get, post, toast } from '../api.js';
import { t, addTexts } from '../i18n.js';
import { mountLayout } from '../layout.js';
import { el, clear, fillRows, formatTime, confirmDialog } from '../util.js';
import { alarmCells, alarmHeads, alarmText, stat, isPortAlarm } from '../alarms.js';

addTexts({
  en: {
    'alarms.clear': 'Clear selected',
    'alarms.clearTitle': 'Clear alarms',
    'alarms.clearText': 'Clear {n} selected alarm(s)? They move to the cleared alarms.',
    'alarms.clearedN': '{n} alarm(s) cleared',
    'alarms.filter': 'Filter',
    'alarms.filterHint': 'alarm, device, port…',
    'alarms.selectAll': 'Select all',
    'alarms.select': 'Select',
    'alarms.kind': 'Level',
  },
  zh: {
    'alarms.clear': '清除所选',
    'alarms.clearTitle': '清除告警',
    'alarms.clearText': '清除所选的 {n} 条告警？清除后转入已清除告警。',
    'alarms.clearedN': '已清除 {n} 条告警',
    'alarms.filter': '筛选',
    'alarms.filterHint': '告警、设备、端口…',
    'alarms.selectAll': '全选',
    'alarms.select': '选择',
    'alarms.kind': '级别',
  },
});

mountLayout('alarm-list', 'alarms.title');

const tbody = document.querySelector('#alarms tbody');
const filters = document.getElementById('filters');
const selected = new Set();
let alarms = [];

const selectAll = el('input', { type: 'checkbox', 'aria-label': t('alarms.selectAll') });
const clearButton = el('button', { type: 'button', class: 'danger', id: 'clear', disabled: true }, t('alarms.clear'));
const refreshButton = el('button', { type: 'button', id: 'refresh' }, t('common.refresh'));
document.getElementById('actions').append(refreshButton, clearButton);
document.querySelector('#alarms thead tr').append(el('th', {}, selectAll), ...alarmHeads(),
  el('th', { class: 'hide-narrow' }, t('alarms.updated')), el('th', { class: 'num' }, t('alarms.counter')),
  el('th', { class: 'hide-narrow' }, t('alarms.source')));
filters.append(
  el('label', {}, t('alarms.kind'), el('select', { name: 'level' },
    el('option', { value: '' }, t('common.all')),
    el('option', { value: 'device' }, t('alarms.deviceLevel')),
    el('option', { value: 'port' }, t('alarms.portLevel')))),
  el('label', {}, t('alarms.filter'), el('input', { name: 'text', type: 'search', placeholder: t('alarms.filterHint') })));

function visible() {
  const level = filters.elements.level.value;
  const text = filters.elements.text.value.trim().toLowerCase();
  return alarms.filter((alarm) => (!level || (level === 'port') === isPortAlarm(alarm)) &&
    (!text || alarmText(alarm).includes(text)));
}

function updateSelection() {
  const shown = visible();
  clearButton.disabled = selected.size === 0;
  clearButton.textContent = selected.size ? `${t('alarms.clear')} (${selected.size})` : t('alarms.clear');
  selectAll.checked = shown.length > 0 && shown.every((alarm) => selected.has(alarm.id));
}

function row(alarm) {
  const box = el('input', { type: 'checkbox', checked: selected.has(alarm.id), 'aria-label': t('alarms.select'), value: alarm.id });
  const tr = el('tr', { dataset: { id: alarm.id }, class: selected.has(alarm.id) ? 'selected' : null },
    el('td', {}, box), ...alarmCells(alarm),
    el('td', { class: 'hide-narrow' }, formatTime(alarm.updateTime)),
    el('td', { class: 'num' }, String(alarm.counter)),
    el('td', { class: 'hide-narrow' }, alarm.createBy || '-', el('div', { class: 'muted mono' }, alarm.reporter || '')));
  box.addEventListener('change', () => {
    if (box.checked) selected.add(alarm.id); else selected.delete(alarm.id);
    tr.classList.toggle('selected', box.checked);
    updateSelection();
  });
  return tr;
}

function drawRows() {
  fillRows(tbody, visible().map(row), 10);
  updateSelection();
}

async function load() {
  const [listing, counts] = await Promise.all([get('/alarm/getAllAlarm'), get('/alarm/statistic')]);
  alarms = Object.values(listing || {}).sort((a, b) => Date.parse(b.updateTime) - Date.parse(a.updateTime));
  for (const id of [...selected]) if (!alarms.some((alarm) => alarm.id === id)) selected.delete(id);
  clear(document.getElementById('counts')).append(
    stat(t('common.total'), counts.total, counts.total ? 'danger' : 'ok'),
    stat(t('alarms.deviceLevel'), counts.deviceLevel, counts.deviceLevel ? 'danger' : 'ok'),
    stat(t('alarms.portLevel'), counts.portLevel, counts.portLevel ? 'warn' : 'ok'));
  drawRows();
}

async function clearSelected() {
  const ids = [...selected];
  if (!ids.length) return;
  if (!await confirmDialog(t('alarms.clearTitle'), t('alarms.clearText', { n: ids.length }), t('alarms.clear'))) return;
  await post('/alarm/delete', { 'ids[]': ids });
  selected.clear();
  toast(t('alarms.clearedN', { n: ids.length }), 'ok');
  await load();
}

selectAll.addEventListener('change', () => {
  for (const alarm of visible()) {
    if (selectAll.checked) selected.add(alarm.id); else selected.delete(alarm.id);
  }
  drawRows();
});
filters.addEventListener('input', drawRows);
filters.addEventListener('submit', (event) => event.preventDefault());
clearButton.addEventListener('click', () => clearSelected().catch(() => {}));
refreshButton.addEventListener('click', () => load().catch(() => {}));
load().catch(() => {});
setInterval(() => load().catch(() => {}), 30000);
