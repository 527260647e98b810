// The cleared alarms of the last N days (all of them for "all"), by severity or newest first.
import { get } from '../api.js';
import { t, addTexts } from '../i18n.js';
import { mountLayout } from '../layout.js';
import { el, clear, formatTime } from '../util.js';
import { dataTable, autoRefresh } from '../datatable.js';
import {
  alarmCells, alarmHeads, alarmColumns, alarmText, stat, severityClass, severityLabel, severitiesOf, severityMatches,
  fillSeveritySelect, sortSelect, compareSeverity, SEVERITIES, loadAliases,
} from '../alarms.js';

addTexts({
  en: {
    'cleared.period': 'Cleared within',
    'cleared.days': 'the last {n} days',
    'cleared.day': 'the last day',
    'cleared.all': 'any time',
    'cleared.filter': 'Filter',
    'cleared.filterHint': 'alarm, device, port…',
    'cleared.count': 'Cleared alarms',
  },
  zh: {
    'cleared.period': '时间范围',
    'cleared.days': '最近 {n} 天',
    'cleared.day': '最近 1 天',
    'cleared.all': '全部',
    'cleared.filter': '筛选',
    'cleared.filterHint': '告警、设备、端口…',
    'cleared.count': '已清除告警',
  },
});

mountLayout('cleared-alarm-list', 'cleared.title');

const filters = document.getElementById('filters');
let alarms = [];

const refreshButton = el('button', { type: 'button', id: 'refresh' }, t('common.refresh'));
document.getElementById('actions').append(refreshButton);
document.querySelector('#alarms thead tr').append(...alarmHeads(),
  el('th', {}, t('alarms.clearedAt')), el('th', { class: 'hide-narrow' }, t('alarms.clearedBy')),
  el('th', { class: 'num hide-narrow' }, t('alarms.counter')));
const days = el('select', { name: 'lastNDays' },
  el('option', { value: '1' }, t('cleared.day')),
  el('option', { value: '7', selected: true }, t('cleared.days', { n: 7 })),
  el('option', { value: '30' }, t('cleared.days', { n: 30 })),
  el('option', { value: '90' }, t('cleared.days', { n: 90 })),
  el('option', { value: '0' }, t('cleared.all')));
const severitySelect = el('select', { name: 'severity' });
// A severity that the address asks for is chosen before the alarms that have it are loaded.
const wantedSeverity = new URLSearchParams(window.location.search).get('severity');
if (wantedSeverity) severitySelect.append(el('option', { value: wantedSeverity, selected: true }, wantedSeverity));
const sort = sortSelect('order');
// Cleared lists sort by the clear time where the active list sorts by the last time seen.
sort.querySelector('option[value=updated]').textContent = t('alarms.clearedAt');
filters.append(el('label', {}, t('cleared.period'), days), el('label', {}, t('alarms.severity'), severitySelect), sort,
  el('label', {}, t('cleared.filter'), el('input', { name: 'text', type: 'search', placeholder: t('cleared.filterHint') })));

const ORDERS = {
  severity: (a, b) => compareSeverity(a.severity, b.severity) || byClearTime(a, b),
  updated: (a, b) => byClearTime(a, b),
  created: (a, b) => Date.parse(b.createTime) - Date.parse(a.createTime),
};
function byClearTime(a, b) {
  return Date.parse(b.clearTime) - Date.parse(a.clearTime);
}

function clearedRow(alarm) {
  return el('tr', { dataset: { id: alarm.id }, class: severityClass(alarm.severity) },
    ...alarmCells(alarm),
    el('td', {}, formatTime(alarm.clearTime)),
    el('td', { class: 'hide-narrow' }, alarm.clearBy || '-'),
    el('td', { class: 'num hide-narrow' }, String(alarm.counter)));
}

const table = dataTable({
  table: document.querySelector('#alarms'),
  form: filters,
  key: (alarm) => alarm.id,
  row: clearedRow,
  filter: (alarm, values) => {
    const text = (values.text || '').trim().toLowerCase();
    return severityMatches(alarm, values.severity) && (!text || alarmText(alarm).includes(text));
  },
  columns: [...alarmColumns(), { name: 'cleared', value: (alarm) => Date.parse(alarm.clearTime) || null },
    { name: 'clearedBy', value: (alarm) => alarm.clearBy }, { name: 'count', value: (alarm) => Number(alarm.counter) }],
  order: (values) => ORDERS[values.order] || ORDERS.severity,
  orderKey: (values) => values.order,
});

function drawRows() {
  table.setData(alarms);
}

async function load() {
  const [listing] = await Promise.all([get('/alarm/getAllClearedAlarm', { lastNDays: days.value }), loadAliases(get)]);
  alarms = listing || [];
  fillSeveritySelect(severitySelect, alarms);
  const shownSeverities = [...new Set([...SEVERITIES.slice(0, 3), ...severitiesOf(alarms)])];
  clear(document.getElementById('counts')).append(
    stat(t('cleared.count'), alarms.length, ''),
    ...shownSeverities.map((severity) => {
      const card = stat(severityLabel(severity), alarms.filter((alarm) => (alarm.severity || '') === severity).length, '');
      card.dataset.severity = severity;
      return card;
    }));
  drawRows();
}

const timer = autoRefresh(load, document.getElementById('actions'));
days.addEventListener('change', () => timer.refresh().catch(() => {}));
sort.querySelector('select').addEventListener('change', () => table.sortBy(''));
filters.addEventListener('submit', (event) => event.preventDefault());
refreshButton.addEventListener('click', () => timer.refresh().catch(() => {}));
timer.refresh().catch(() => {});
