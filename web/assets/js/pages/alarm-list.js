// The active alarms: counts by severity, a filter, sorting, clearing the selected alarms, and
// acknowledging. Acknowledged alarms stay active and are listed apart, below the others, with
// who acknowledged them, when and why. The list refreshes itself every 30 seconds.
import { get, post, toast } from '../api.js';
import { t, addTexts } from '../i18n.js';
import { mountLayout } from '../layout.js';
import { el, clear, formatTime, confirmDialog, openDialog } from '../util.js';
import {
  alarmCells, alarmHeads, alarmColumns, alarmText, stat, isPortAlarm, severityClass, severityLabel, severitiesOf,
  severityMatches, fillSeveritySelect, sortSelect, SORTS, SEVERITIES, loadAliases,
} from '../alarms.js';
import { dataTable, autoRefresh } from '../datatable.js';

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
    'alarms.ack': 'Acknowledge',
    'alarms.unack': 'Unacknowledge',
    'alarms.ackShort': 'Ack',
    'alarms.unackShort': 'Unack',
    'alarms.ackTitle': 'Acknowledge {name}',
    'alarms.ackText': 'The alarm stays active, is listed with the acknowledged alarms and is not notified again.',
    'alarms.ackNote': 'Note (optional)',
    'alarms.ackNoteHint': 'e.g. known, a ticket number',
    'alarms.acked': 'Acknowledged',
    'alarms.ackedN': '{name} acknowledged',
    'alarms.unackedN': '{name} no longer acknowledged',
    'alarms.ackedTitle': 'Acknowledged alarms',
    'alarms.ackedTitleN': 'Acknowledged alarms ({n})',
    'alarms.ackedBy': 'Acknowledged by',
    'alarms.actions': 'Actions',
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
    'alarms.ack': '确认',
    'alarms.unack': '取消确认',
    'alarms.ackShort': '确认',
    'alarms.unackShort': '取消确认',
    'alarms.ackTitle': '确认告警：{name}',
    'alarms.ackText': '确认后告警仍为活动状态，列入已确认告警，且不再通知。',
    'alarms.ackNote': '备注（可选）',
    'alarms.ackNoteHint': '例如：已知问题、工单号',
    'alarms.acked': '已确认',
    'alarms.ackedN': '已确认 {name}',
    'alarms.unackedN': '已取消确认 {name}',
    'alarms.ackedTitle': '已确认告警',
    'alarms.ackedTitleN': '已确认告警（{n}）',
    'alarms.ackedBy': '确认人',
    'alarms.actions': '操作',
  },
});

mountLayout('alarm-list', 'alarms.title');

const openBody = document.querySelector('#alarms tbody');
const ackedBody = document.querySelector('#acked tbody');
const filters = document.getElementById('filters');
const selected = new Set();
let alarms = [];

const selectAll = el('input', { type: 'checkbox', 'aria-label': t('alarms.selectAll') });
const clearButton = el('button', { type: 'button', class: 'danger', id: 'clear', disabled: true }, t('alarms.clear'));
const refreshButton = el('button', { type: 'button', id: 'refresh' }, t('common.refresh'));
document.getElementById('actions').append(refreshButton, clearButton);
document.querySelector('#alarms thead tr').append(el('th', {}, selectAll), ...alarmHeads(),
  el('th', { class: 'hide-narrow' }, t('alarms.updated')), el('th', { class: 'num hide-narrow' }, t('alarms.counter')),
  el('th', { class: 'hide-narrow' }, t('alarms.source')), el('th', {}, t('alarms.actions')));
document.querySelector('#acked thead tr').append(el('th', {}), ...alarmHeads(),
  el('th', {}, t('alarms.ackedBy')), el('th', { class: 'num hide-narrow' }, t('alarms.counter')),
  el('th', { class: 'hide-narrow' }, t('alarms.source')), el('th', {}, t('alarms.actions')));
const severitySelect = el('select', { name: 'severity' });
// A severity that the address asks for is chosen before the alarms that have it are loaded.
const wantedSeverity = new URLSearchParams(window.location.search).get('severity');
if (wantedSeverity) severitySelect.append(el('option', { value: wantedSeverity, selected: true }, wantedSeverity));
filters.append(
  el('label', {}, t('alarms.severity'), severitySelect),
  el('label', {}, t('alarms.kind'), el('select', { name: 'level' },
    el('option', { value: '' }, t('common.all')),
    el('option', { value: 'device' }, t('alarms.deviceLevel')),
    el('option', { value: 'port' }, t('alarms.portLevel')))),
  sortSelect('order'),
  el('label', {}, t('alarms.filter'), el('input', { name: 'text', type: 'search', placeholder: t('alarms.filterHint') })));

function passes(alarm, values) {
  const text = (values.text || '').trim().toLowerCase();
  return (!values.level || (values.level === 'port') === isPortAlarm(alarm)) &&
    severityMatches(alarm, values.severity) && (!text || alarmText(alarm).includes(text));
}

// The alarms shown in both lists (on every page of them).
function visible() {
  return [...openTable.shown(), ...ackedTable.shown()];
}

function updateSelection() {
  const shown = visible();
  clearButton.disabled = selected.size === 0;
  clearButton.textContent = selected.size ? `${t('alarms.clear')} (${selected.size})` : t('alarms.clear');
  selectAll.checked = shown.length > 0 && shown.every((alarm) => selected.has(alarm.id));
}

function nameOf(alarm) {
  return alarm.displayName || alarm.name;
}

async function acknowledge(alarm) {
  const note = el('input', { name: 'note', maxlength: 1000, placeholder: t('alarms.ackNoteHint'), autocomplete: 'off' });
  await openDialog({
    title: t('alarms.ackTitle', { name: nameOf(alarm) }),
    body: el('form', { class: 'form' }, el('p', { class: 'hint' }, t('alarms.ackText')),
      el('label', {}, t('alarms.ackNote'), note)),
    buttons: [
      { label: t('common.cancel') },
      {
        label: t('alarms.ack'), class: 'primary',
        action: async () => {
          await post('/alarm/ack', { id: alarm.id, note: note.value.trim() });
          toast(t('alarms.ackedN', { name: nameOf(alarm) }), 'ok');
          await load();
        },
      },
    ],
  });
}

async function unacknowledge(alarm) {
  await post('/alarm/unack', { id: alarm.id });
  toast(t('alarms.unackedN', { name: nameOf(alarm) }), 'ok');
  await load();
}

function selectBox(alarm, tr) {
  const box = el('input', { type: 'checkbox', checked: selected.has(alarm.id), 'aria-label': t('alarms.select'), value: alarm.id });
  box.addEventListener('change', () => {
    if (box.checked) selected.add(alarm.id); else selected.delete(alarm.id);
    tr.classList.toggle('selected', box.checked);
    updateSelection();
  });
  return box;
}

function sourceCell(alarm) {
  return el('td', { class: 'hide-narrow' }, alarm.createBy || '-', el('div', { class: 'muted mono' }, alarm.reporter || ''));
}

function openRow(alarm) {
  const tr = el('tr', { dataset: { id: alarm.id }, class: `${severityClass(alarm.severity)}${selected.has(alarm.id) ? ' selected' : ''}` });
  tr.append(el('td', {}, selectBox(alarm, tr)), ...alarmCells(alarm),
    el('td', { class: 'hide-narrow' }, formatTime(alarm.updateTime)),
    el('td', { class: 'num hide-narrow' }, String(alarm.counter)),
    sourceCell(alarm),
    el('td', { class: 'actions' }, el('button', { type: 'button', class: 'small ack', title: t('alarms.ack'),
      onclick: () => acknowledge(alarm).catch(() => {}) }, t('alarms.ackShort'))));
  return tr;
}

function ackedRow(alarm) {
  const tr = el('tr', { dataset: { id: alarm.id }, class: `acked ${severityClass(alarm.severity)}${selected.has(alarm.id) ? ' selected' : ''}` });
  tr.append(el('td', {}, selectBox(alarm, tr)), ...alarmCells(alarm),
    el('td', { class: 'ack-by' }, alarm.ackUser || '-', el('div', { class: 'muted' }, formatTime(alarm.ackTime)),
      alarm.ackNote ? el('div', { class: 'ack-note' }, alarm.ackNote) : null),
    el('td', { class: 'num hide-narrow' }, String(alarm.counter)),
    sourceCell(alarm),
    el('td', { class: 'actions' }, el('button', { type: 'button', class: 'small unack', title: t('alarms.unack'),
      onclick: () => unacknowledge(alarm).catch(() => {}) }, t('alarms.unackShort'))));
  return tr;
}

const common = {
  form: filters,
  key: (alarm) => alarm.id,
  order: (values) => SORTS[values.order] || SORTS.severity,
  orderKey: (values) => values.order,
};
const openTable = dataTable({
  ...common,
  table: document.getElementById('alarms'),
  row: openRow,
  filter: (alarm, values) => !alarm.acked && passes(alarm, values),
  columns: [null, ...alarmColumns(), { name: 'updated', value: (alarm) => Date.parse(alarm.updateTime) || null },
    { name: 'count', value: (alarm) => Number(alarm.counter) }, { name: 'source', value: (alarm) => alarm.createBy }, null],
  afterDraw: showSelection,
});
const ackedTable = dataTable({
  ...common,
  table: document.getElementById('acked'),
  prefix: 'acked.',
  formInAddress: false,
  row: ackedRow,
  filter: (alarm, values) => alarm.acked && passes(alarm, values),
  columns: [null, ...alarmColumns(), { name: 'ackedBy', value: (alarm) => alarm.ackUser },
    { name: 'count', value: (alarm) => Number(alarm.counter) }, { name: 'source', value: (alarm) => alarm.createBy }, null],
  afterDraw: showSelection,
});

// Kept rows carry the check they had when drawn: they follow the selection here.
function showSelection(rows) {
  for (const tr of rows) {
    const box = tr.querySelector('input[type=checkbox]');
    const chosen = selected.has(tr.dataset.id);
    if (box) box.checked = chosen;
    tr.classList.toggle('selected', chosen);
  }
}

function drawRows() {
  openTable.setData(alarms);
  ackedTable.setData(alarms);
  document.getElementById('acked-head').textContent = t('alarms.ackedTitleN', { n: alarms.filter((a) => a.acked).length });
  updateSelection();
}

function drawCounts() {
  const present = severitiesOf(alarms);
  const shownSeverities = [...new Set([...SEVERITIES.slice(0, 3), ...present])];
  const acked = alarms.filter((alarm) => alarm.acked).length;
  clear(document.getElementById('counts')).append(
    stat(t('common.total'), alarms.length, alarms.length ? 'danger' : 'ok'),
    ...shownSeverities.map((severity) => {
      const count = alarms.filter((alarm) => (alarm.severity || '') === severity).length;
      const card = stat(severityLabel(severity), count, count ? severityClass(severity) : 'ok');
      card.dataset.severity = severity;
      return card;
    }),
    stat(t('alarms.acked'), acked, acked ? 'info' : ''));
}

async function load() {
  const [listing] = await Promise.all([get('/alarm/getAllAlarm'), loadAliases(get)]);
  alarms = Object.values(listing || {});
  for (const id of [...selected]) if (!alarms.some((alarm) => alarm.id === id)) selected.delete(id);
  fillSeveritySelect(severitySelect, alarms);
  drawCounts();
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
  for (const body of [openBody, ackedBody]) showSelection([...body.rows].filter((tr) => tr.dataset.id));
  updateSelection();
});
// The order chosen in the select replaces the one of a column head.
filters.elements.order.addEventListener('change', () => {
  openTable.sortBy('');
  ackedTable.sortBy('');
});
filters.addEventListener('input', () => setTimeout(updateSelection, 200));
filters.addEventListener('submit', (event) => event.preventDefault());
clearButton.addEventListener('click', () => clearSelected().catch(() => {}));
const timer = autoRefresh(load, document.getElementById('actions'));
refreshButton.addEventListener('click', () => timer.refresh().catch(() => {}));
timer.refresh().catch(() => {});
