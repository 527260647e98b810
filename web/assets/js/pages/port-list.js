// The port list: filters, counts, monitor switch, edit (group, description, low-traffic
// threshold) and the traffic of a port: today's samples, or its history over a chosen range.
import { get, post, toast } from '../api.js';
import { t, addTexts } from '../i18n.js';
import { mountLayout } from '../layout.js';
import { el, clear, openDialog, monitorSwitch, formatBits, formatTime } from '../util.js';
import { dataTable, autoRefresh, addressKey } from '../datatable.js';
import { trafficChart, historyChart } from '../traffic-chart.js';
import { deviceLink, deviceHref, portStateBadge, portSpeed } from '../device-links.js';

addTexts({
  en: {
    'ports.title': 'Ports',
    'ports.monitored': 'Monitored',
    'ports.notMonitored': 'Not monitored',
    'ports.text': 'Name or description',
    'ports.textHint': 'eth0, uplink…',
    'ports.speed': 'Speed',
    'ports.lowBits': 'Low-traffic threshold',
    'ports.traffic': 'Traffic',
    'ports.noGroup': '(no group)',
    'ports.editTitle': 'Edit port {name} of {device}',
    'ports.descr': 'Description',
    'ports.descrHint': 'The device\'s own description: {descr}',
    'ports.lowBitsHint': 'A whole number with K, M or G (bits per second), e.g. 500K, 10M, 1G; empty for none.',
    'ports.lowBitsInvalid': 'Write a whole number followed by K, M or G, such as 10M',
    'ports.trafficTitle': 'Traffic of {name} on {device} today',
    'ports.noTraffic': 'No traffic samples for this port yet. Traffic is polled for monitored ports.',
    'ports.lastPoll': 'Last poll: {time}',
    'ports.monitorOn': 'Monitoring port {name}',
    'ports.monitorOff': 'Stopped monitoring port {name}',
    'ports.up': 'Up',
    'ports.down': 'Down',
    'ports.removed': 'Removed',
    'ports.alarmed': 'With active alarms',
    'ports.range.today': 'Today',
    'ports.range.24h': '24 hours',
    'ports.range.7d': '7 days',
    'ports.range.30d': '30 days',
    'ports.range.1y': '1 year',
    'ports.range.custom': 'Custom',
    'ports.range.from': 'From',
    'ports.range.to': 'To',
    'ports.range.show': 'Show',
    'ports.range.invalid': 'Choose a start before the end',
    'ports.historyTitle': 'Traffic of {name} on {device}',
    'ports.noHistory': 'No traffic history of this port in this range.',
    'ports.stats': '{dir}: average {avg}, maximum {max}, 95th percentile {p95}',
    'ports.step': 'One point per {step}',
  },
  zh: {
    'ports.title': '端口',
    'ports.monitored': '已监控',
    'ports.notMonitored': '未监控',
    'ports.text': '名称或描述',
    'ports.textHint': 'eth0、上联…',
    'ports.speed': '速率',
    'ports.lowBits': '低流量阈值',
    'ports.traffic': '流量',
    'ports.noGroup': '（无分组）',
    'ports.editTitle': '编辑 {device} 的端口 {name}',
    'ports.descr': '描述',
    'ports.descrHint': '设备自身的描述：{descr}',
    'ports.lowBitsHint': '整数加单位 K、M 或 G（比特每秒），如 500K、10M、1G；留空表示不设阈值。',
    'ports.lowBitsInvalid': '请输入整数加 K、M 或 G，例如 10M',
    'ports.trafficTitle': '{device} 上 {name} 今日流量',
    'ports.noTraffic': '该端口尚无流量数据。仅对已监控端口采集流量。',
    'ports.lastPoll': '上次采集：{time}',
    'ports.monitorOn': '开始监控端口 {name}',
    'ports.monitorOff': '停止监控端口 {name}',
    'ports.up': '连接',
    'ports.down': '断开',
    'ports.removed': '已移除',
    'ports.alarmed': '有活动告警',
    'ports.range.today': '今日',
    'ports.range.24h': '24 小时',
    'ports.range.7d': '7 天',
    'ports.range.30d': '30 天',
    'ports.range.1y': '1 年',
    'ports.range.custom': '自定义',
    'ports.range.from': '开始',
    'ports.range.to': '结束',
    'ports.range.show': '显示',
    'ports.range.invalid': '开始时间须早于结束时间',
    'ports.historyTitle': '{device} 上 {name} 的流量',
    'ports.noHistory': '该端口在此时间范围内没有流量历史。',
    'ports.stats': '{dir}：平均 {avg}，最大 {max}，95 百分位 {p95}',
    'ports.step': '每点 {step}',
  },
});

mountLayout('port-list', 'ports.title');

// A threshold the traffic check understands: a whole number and one of K, M, G (either case).
export const LOW_BITS = /^\d+[KkMmGg]$/;

const filters = document.getElementById('filters');
let groups = [];
let deviceNames = {};
let aliases = new Map();
let alarmedPorts = new Set();

function groupName(id) {
  if (!id) return '-';
  const group = groups.find((g) => g.id === id);
  return group ? group.name : id;
}

// The device of a port by its system name, after the operator's alias where one is set.
function deviceLabel(port) {
  const name = port.deviceName || deviceNames[port.deviceIP] || port.deviceIP;
  const alias = aliases.get(port.deviceIP);
  return alias && alias !== name ? `${alias} (${name})` : name;
}

// Up, down, or switched off by the administrator (grey: not a fault).
function statusBadge(port) {
  return portStateBadge(port);
}

function matches(port, wanted) {
  if (wanted.device && port.deviceIP !== wanted.device) return false;
  if (wanted.group && port.groupId !== wanted.group) return false;
  if (wanted.monitor === 'yes' && !port.monitor) return false;
  if (wanted.monitor === 'no' && port.monitor) return false;
  const text = (wanted.text || '').trim().toLowerCase();
  if (text && ![port.name, port.descr, port.descrx].some((v) => (v || '').toLowerCase().includes(text))) return false;
  return true;
}

function row(port) {
  const name = port.name || port.id;
  return el('tr', { dataset: { id: port.id } },
    el('td', {}, statusBadge(port)),
    el('td', {}, deviceLink(port.deviceIP, deviceLabel(port)),
      el('div', { class: 'muted mono' }, deviceLink(port.deviceIP))),
    el('td', {}, el('a', { href: deviceHref(port.deviceIP, port.index) }, el('strong', {}, name))),
    el('td', { class: 'hide-narrow' }, port.descrx || port.descr || '-'),
    el('td', { class: 'num hide-narrow' }, portSpeed(port) ? formatBits(portSpeed(port)) : '-'),
    el('td', {}, port.lowBits || el('span', { class: 'muted' }, '-')),
    el('td', { class: 'hide-narrow' }, groupName(port.groupId)),
    el('td', {}, monitorSwitch(port.monitor, async (on) => {
      const saved = await post('/port/setMonitor', { id: port.id, monitor: on ? 'true' : 'false' });
      Object.assign(port, saved);
      toast(t(on ? 'ports.monitorOn' : 'ports.monitorOff', { name }), 'ok');
    })),
    el('td', { class: 'actions' },
      el('button', { type: 'button', class: 'small', onclick: () => showTraffic(port) }, t('ports.traffic')),
      el('button', { type: 'button', class: 'small', onclick: () => editPort(port) }, t('common.edit'))));
}

const STATUS_TESTS = {
  up: (port) => port.oper === 1,
  down: (port) => port.oper !== 1,
  alarmed: (port) => alarmedPorts.has(port.id),
};

const table = dataTable({
  table: document.getElementById('ports'),
  form: filters,
  key: (port) => port.id,
  row,
  filter: matches,
  statuses: { options: [['alarmed', 'ports.alarmed']], test: (port, status) => (STATUS_TESTS[status] || (() => true))(port) },
  columns: [
    { name: 'status', value: (port) => (port.removed ? 3 : port.oper === 1 ? 1 : 2) },
    { name: 'device', value: deviceLabel },
    { name: 'port', value: (port) => port.name || port.id },
    { name: 'description', value: (port) => port.descrx || port.descr },
    { name: 'speed', value: (port) => port.speed || null },
    { name: 'threshold', value: (port) => thresholdBits(port.lowBits) },
    { name: 'group', value: (port) => (port.groupId ? groupName(port.groupId) : '') },
    { name: 'monitor', value: (port) => !port.monitor },
    null,
  ],
  // Without a chosen column: by device address, then interface index.
  order: () => (a, b) => addressKey(a.deviceIP) - addressKey(b.deviceIP) || (a.index - b.index),
});
window.portTable = table;  // for measuring how long drawing takes

function drawRows() {
  table.redraw();
}

async function drawCounts() {
  const counts = await post('/port/statistic');
  const stat = (label, value, kind) => el('div', { class: `stat ${kind}` },
    el('div', { class: 'label' }, label), el('div', { class: 'value' }, String(value)));
  clear(document.getElementById('counts')).append(
    stat(t('common.total'), counts.total, ''),
    stat(t('ports.up'), counts.up, 'ok'),
    stat(t('ports.down'), counts.down, counts.down ? 'danger' : 'ok'));
}

function fillFilter(select, options) {
  const chosen = select.value || table.wanted(select.name);
  clear(select).append(el('option', { value: '' }, t('common.all')),
    ...options.map(([value, label]) => el('option', { value, selected: value === chosen }, label)));
}

async function loadPorts() {
  const [all, portGroups, names, devices, alarms] = await Promise.all([get('/port/all'), get('/group/allPortGroup'),
    get('/device/ipName'), get('/device/all'), get('/alarm/getAllAlarm', undefined, { quiet: true }).catch(() => ({}))]);
  aliases = new Map((devices || []).filter((device) => device.alias).map((device) => [device.IP, device.alias]));
  alarmedPorts = new Set(Object.values(alarms || {}).map((alarm) => alarm.ao));
  const ports = all || [];
  groups = portGroups || [];
  deviceNames = names || {};
  const addresses = [...new Set(ports.map((p) => p.deviceIP))];
  fillFilter(filters.elements.device, addresses.map((ip) => {
    const name = aliases.get(ip) || deviceNames[ip];
    return [ip, name && name !== ip ? `${name} (${ip})` : ip];
  }));
  fillFilter(filters.elements.group, groups.map((g) => [g.id, g.name]));
  table.setData(ports);
}

function refresh() {
  return Promise.allSettled([drawCounts(), loadPorts()]);
}
const timer = autoRefresh(refresh, document.querySelector('.page-head .actions'));

async function editPort(port) {
  const group = el('select', { name: 'groupId' }, el('option', { value: '' }, t('ports.noGroup')),
    groups.map((g) => el('option', { value: g.id, selected: g.id === port.groupId }, g.name)));
  const descr = el('input', { name: 'descr', value: port.descrx || '' });
  const lowBits = el('input', { name: 'lowBits', value: port.lowBits || '', placeholder: '10M', autocomplete: 'off' });
  const error = el('div', { class: 'error', id: 'lowbits-error' });
  const check = () => {
    const value = lowBits.value.trim();
    const bad = value !== '' && !LOW_BITS.test(value);
    lowBits.setAttribute('aria-invalid', bad ? 'true' : 'false');
    error.textContent = bad ? t('ports.lowBitsInvalid') : '';
    return !bad;
  };
  lowBits.addEventListener('input', check);
  const form = el('form', { class: 'form' },
    el('label', {}, t('common.group'), group),
    el('label', {}, t('ports.descr'), descr, port.descr ? el('span', { class: 'hint' }, t('ports.descrHint', { descr: port.descr })) : null),
    el('label', {}, t('ports.lowBits'), lowBits, el('span', { class: 'hint' }, t('ports.lowBitsHint'))),
    error);
  await openDialog({
    title: t('ports.editTitle', { name: port.name || port.id, device: deviceLabel(port) }),
    body: form,
    buttons: [
      { label: t('common.cancel') },
      {
        label: t('common.save'), class: 'primary',
        action: async () => {
          if (!check()) return false;
          const saved = await post('/port/update', {
            id: port.id, groupId: group.value, descr: descr.value, lowBits: lowBits.value.trim(),
          });
          Object.assign(port, saved);
          drawRows();
          toast(t('common.saved'), 'ok');
          return true;
        },
      },
    ],
  });
}

// The threshold's bits per second (K, M, G are powers of 1000, as the traffic check reads them),
// or null when the port has none.
export function thresholdBits(lowBits) {
  const text = String(lowBits || '').trim();
  if (!LOW_BITS.test(text)) return null;
  const unit = { k: 1e3, m: 1e6, g: 1e9 }[text.slice(-1).toLowerCase()];
  return Number(text.slice(0, -1)) * unit;
}

const DAY = 86400;
const RANGES = { '24h': DAY, '7d': 7 * DAY, '30d': 30 * DAY, '1y': 365 * DAY };

// "2020-01-31T12:00" in the browser's zone, as a datetime-local input shows it.
function localInputValue(seconds) {
  const when = new Date(seconds * 1000);
  const pad = (n) => String(n).padStart(2, '0');
  return `${when.getFullYear()}-${pad(when.getMonth() + 1)}-${pad(when.getDate())}T${pad(when.getHours())}:${pad(when.getMinutes())}`;
}

function stepText(seconds) {
  if (seconds % DAY === 0) return `${seconds / DAY} d`;
  if (seconds % 3600 === 0) return `${seconds / 3600} h`;
  if (seconds % 60 === 0) return `${seconds / 60} min`;
  return `${seconds} s`;
}

function statsLines(stats) {
  const bits = (v) => (v == null ? '-' : formatBits(v));
  return [['in', 'chart.in'], ['out', 'chart.out']].map(([dir, label]) => el('div', { 'data-stats': dir },
    t('ports.stats', { dir: t(label), avg: bits(stats[`${dir}Avg`]), max: bits(stats[`${dir}Max`]), p95: bits(stats[`${dir}95`]) })));
}

// Today's samples from the cache of today, as the dialog always showed them.
async function showToday(port, view, stillWanted) {
  const traffic = await get('/port/traffic', { id: port.id, peroid: 'D' });
  if (!stillWanted()) return;
  clear(view);
  if (!traffic || !traffic.data || !traffic.data.length) {
    view.append(el('p', { class: 'muted' }, t('ports.noTraffic')));
    if (traffic && traffic.time) view.append(el('p', { class: 'muted' }, t('ports.lastPoll', { time: formatTime(traffic.time) })));
    return;
  }
  const chart = el('div', { class: 'chart' });
  view.append(chart, el('p', { class: 'muted' }, t('ports.lastPoll', { time: formatTime(traffic.time) })));
  trafficChart(chart, traffic.data, 280);
}

async function showHistory(port, view, from, to, stillWanted) {
  const history = await get('/port/history', { id: port.id, from: String(from), to: String(to) });
  if (!stillWanted()) return;
  clear(view);
  if (!history) return;
  const known = history.points.some((p) => p.in != null || p.out != null);
  view.append(el('div', { class: 'traffic-stats' }, ...statsLines(history.stats)));
  if (!known) view.append(el('p', { class: 'muted' }, t('ports.noHistory')));
  const chart = el('div', { class: 'chart' });
  view.append(chart, el('p', { class: 'muted' }, `${formatTime(from * 1000)} – ${formatTime(to * 1000)} · ${t('ports.step', { step: stepText(history.step) })}`));
  historyChart(chart, 280).setPoints(history.points, thresholdBits(port.lowBits), [from, to]);
}

async function showTraffic(port) {
  const view = el('div', { class: 'traffic-view' });
  const picker = el('div', { class: 'range-picker', role: 'group' });
  const now = () => Math.floor(Date.now() / 1000);
  const fromInput = el('input', { type: 'datetime-local', name: 'from', value: localInputValue(now() - DAY) });
  const toInput = el('input', { type: 'datetime-local', name: 'to', value: localInputValue(now()) });
  const custom = el('form', { class: 'range-custom', hidden: true },
    el('label', {}, t('ports.range.from'), ' ', fromInput), el('label', {}, t('ports.range.to'), ' ', toInput),
    el('button', { type: 'submit', class: 'small primary' }, t('ports.range.show')));
  // Only the answer to the latest choice is drawn, whatever order the answers come in.
  let latest = 0;
  const wanted = () => {
    const token = ++latest;
    return () => token === latest;
  };
  const choose = (range) => {
    for (const button of picker.querySelectorAll('button')) button.setAttribute('aria-pressed', String(button.dataset.range === range));
    custom.hidden = range !== 'custom';
    if (range === 'today') return showToday(port, view, wanted());
    if (range === 'custom') return null;
    return showHistory(port, view, now() - RANGES[range], now(), wanted());
  };
  for (const range of ['today', '24h', '7d', '30d', '1y', 'custom']) {
    picker.append(el('button', { type: 'button', class: 'small', 'data-range': range, onclick: () => choose(range) },
      t(`ports.range.${range}`)));
  }
  custom.addEventListener('submit', (event) => {
    event.preventDefault();
    const from = Math.floor(new Date(fromInput.value).getTime() / 1000);
    const to = Math.floor(new Date(toInput.value).getTime() / 1000);
    if (!(from < to)) {
      toast(t('ports.range.invalid'), 'error');
      return;
    }
    showHistory(port, view, from, to, wanted());
  });
  const title = t('ports.historyTitle', { name: port.name || port.id, device: deviceLabel(port) });
  const dialog = openDialog({ title, body: el('div', {}, picker, custom, view), wide: true });
  choose('today');
  await dialog;
}

filters.addEventListener('submit', (event) => event.preventDefault());
document.getElementById('refresh').addEventListener('click', timer.refresh);
timer.refresh();
