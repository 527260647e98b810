// The home page: counts of the inventory and the alarms, the server's identity, processor load
// and storage, and the live traffic of the home-page port (sampled every 30 seconds).
import { get, post } from '../api.js';
import { t, addTexts } from '../i18n.js';
import { mountLayout } from '../layout.js';
import { el, clear, formatTime, formatBytes, formatBits, formatTicks } from '../util.js';
import { trafficChart } from '../traffic-chart.js';
import { severityClass, severityLabel } from '../alarms.js';
import { autoRefresh } from '../datatable.js';
import { deviceLink, deviceStatusBadge } from '../device-links.js';

addTexts({
  en: {
    'home.title': 'Overview',
    'home.server': 'Management server',
    'home.cpu': 'Processor load',
    'home.storage': 'Storage',
    'home.traffic': 'Home-page port traffic',
    'home.devices': 'Devices',
    'home.ports': 'Ports',
    'home.alarms': 'Active alarms',
    'home.acked': 'acknowledged',
    'home.devicesDetail': '{online} online · {offline} offline',
    'home.portsDetail': '{up} up · {down} down',
    'home.alarmsDetail': '{device} device · {port} port',
    'home.avg': 'Average',
    'home.max': 'Highest',
    'home.count': 'Processors',
    'home.noServer': 'The server itself is not in the inventory yet.',
    'home.noStorage': 'The server\'s agent gave no storage table.',
    'home.noTraffic': 'No samples yet: the port is sampled every 30 seconds while this page is open.',
    'home.noPort': 'No home-page port is set.',
    'home.lastSample': 'Latest: in {in}, out {out} at {time}',
    'home.uptime': 'Up time',
    'home.location': 'Location',
    'home.contact': 'Contact',
    'home.syncTime': 'Last synchronised',
    'home.cache': 'Cache',
    'home.buffers': 'Buffers',
    'home.shared': 'Shared',
    'home.available': 'Available {size} of {total}',
  },
  zh: {
    'home.title': '概览',
    'home.server': '管理服务器',
    'home.cpu': '处理器负载',
    'home.storage': '存储',
    'home.traffic': '首页端口流量',
    'home.devices': '设备',
    'home.ports': '端口',
    'home.alarms': '活动告警',
    'home.acked': '已确认',
    'home.devicesDetail': '{online} 在线 · {offline} 离线',
    'home.portsDetail': '{up} 连接 · {down} 断开',
    'home.alarmsDetail': '设备 {device} · 端口 {port}',
    'home.avg': '平均',
    'home.max': '最高',
    'home.count': '处理器数',
    'home.noServer': '服务器本身尚未加入设备清单。',
    'home.noStorage': '服务器代理未返回存储表。',
    'home.noTraffic': '暂无数据：本页打开时每 30 秒采样一次。',
    'home.noPort': '未设置首页端口。',
    'home.lastSample': '最新：入 {in}，出 {out}，时间 {time}',
    'home.uptime': '运行时间',
    'home.location': '位置',
    'home.contact': '联系人',
    'home.syncTime': '上次同步',
    'home.cache': '缓存',
    'home.buffers': '缓冲区',
    'home.shared': '共享',
    'home.available': '可用 {size} / 共 {total}',
  },
});

mountLayout('home', 'home.title');

// A count card; with `href` the whole card opens the list it counts.
function stat(label, value, detail, kind, href) {
  return el(href ? 'a' : 'div', { class: `stat ${kind || ''}${href ? ' stat-link' : ''}`, href },
    el('div', { class: 'label' }, label),
    el('div', { class: 'value' }, String(value)),
    el('div', { class: 'muted' }, detail));
}

// The active alarms per severity, most urgent first, as badges (acknowledged ones counted apart).
function severityCounts(bySeverity) {
  return el('div', { class: 'sev-counts', id: 'severity-counts' }, bySeverity.severities.map((count) => {
    const unacked = count.total - count.acked;
    return el('a', { class: `badge ${severityClass(count.severity)}`, dataset: { severity: count.severity },
      href: '/alarm-list.html' },
      `${severityLabel(count.severity)} ${unacked}`, count.acked ? ` (+${count.acked} ${t('home.acked')})` : '');
  }));
}

async function drawCounts() {
  const [devices, ports, alarms, bySeverity] = await Promise.all([
    post('/device/statistic'), post('/port/statistic'), get('/alarm/statistic'), get('/alarm/severityStatistic')]);
  const alarmCard = stat(t('home.alarms'), alarms.total,
    t('home.alarmsDetail', { device: alarms.deviceLevel, port: alarms.portLevel }), alarms.total ? 'danger' : 'ok',
    '/alarm-list.html');
  alarmCard.append(severityCounts(bySeverity));
  clear(document.getElementById('counts')).append(
    stat(t('home.devices'), devices.total, t('home.devicesDetail', devices), devices.offline ? 'warn' : 'ok',
      '/device-list.html'),
    stat(t('home.ports'), ports.total, t('home.portsDetail', ports), ports.down ? 'warn' : 'ok', '/port-list.html'),
    alarmCard);
}

async function drawServer() {
  const device = await get('/summary/serverInfo');
  const list = clear(document.getElementById('server-info'));
  if (!device || !device.IP) {
    list.append(el('dd', { class: 'muted' }, t('home.noServer')));
    return;
  }
  const rows = [
    [t('common.name'), deviceLink(device.IP, device.alias || device.name || device.IP)],
    [t('common.address'), deviceLink(device.IP)],
    [t('common.type'), device.type || '-'],
    [t('common.status'), deviceStatusBadge(device)],
    [t('home.uptime'), formatTicks(device.UpTime)],
    [t('home.location'), device.Location || '-'],
    [t('home.contact'), device.Contract || '-'],
    [t('home.syncTime'), formatTime(device.syncOkTime)],
    [t('common.description'), device.description || '-'],
  ];
  for (const [key, value] of rows) list.append(el('dt', {}, key), el('dd', {}, value));
}

async function drawCpu() {
  const body = clear(document.getElementById('cpu-body'));
  body.className = '';
  try {
    const load = await get('/summary/serverCPUMemLoad', null, { quiet: true });
    const bar = (value) => el('div', { class: `bar ${value >= 90 ? 'danger' : value >= 70 ? 'warn' : ''}` },
      el('div', { style: `width:${Math.min(100, Math.max(0, value))}%` }));
    body.append(
      el('div', { class: 'bar-row' }, el('span', {}, t('home.avg')), bar(load.avg), el('span', { class: 'bar-text' }, `${load.avg}%`)),
      el('div', { class: 'bar-row' }, el('span', {}, t('home.max')), bar(load.max), el('span', { class: 'bar-text' }, `${load.max}%`)),
      el('p', { class: 'muted' }, `${t('home.count')}: ${load.counter}`));
  } catch (failure) {
    body.append(el('p', { class: 'muted' }, failure.message));
  }
}

// What Net-SNMP's host agent reports of the memory besides the real stores: cache, buffers and
// shared memory are parts of the physical memory in use (their size is their own amount), and
// "Available memory" is the amount the kernel could give (its size; its used is always 0).
const MEMORY_PARTS = { 'Cached memory': 'home.cache', 'Memory buffers': 'home.buffers', 'Shared memory': 'home.shared' };
const AVAILABLE = 'Available memory';
const PHYSICAL = 'Physical memory';

function usageBar(used, size, reclaimable = 0) {
  const share = size > 0 ? (used / size) * 100 : 0;
  const level = share >= 90 ? 'danger' : share >= 75 ? 'warn' : '';
  const bar = el('div', { class: `bar stacked ${level}` }, el('div', { style: `width:${Math.min(100, share)}%` }));
  if (reclaimable > 0 && size > 0) {
    bar.append(el('div', { class: 'cache', style: `width:${Math.min(100 - Math.min(100, share), (reclaimable / size) * 100)}%` }));
  }
  return bar;
}

function storageRow(descr, used, size, reclaimable) {
  const share = size > 0 ? Math.round((used / size) * 100) : 0;
  return el('div', { class: 'bar-row', dataset: { storage: descr } },
    el('span', { title: descr }, descr),
    usageBar(used, size, reclaimable),
    el('span', { class: 'bar-text' }, `${formatBytes(used)} / ${formatBytes(size)} (${share}%)`));
}

async function drawStorage() {
  const body = clear(document.getElementById('storage-body'));
  body.className = '';
  const rows = await get('/summary/serverStorageLoad');
  if (!rows || !rows.length) {
    body.append(el('p', { class: 'muted' }, t('home.noStorage')));
    return;
  }
  const bytes = (row, key) => Number(row[key]) * Number(row.units);
  const amountOf = (descr) => {
    const row = rows.find((r) => r.descr === descr);
    return row ? bytes(row, 'size') : null;
  };
  const cache = (amountOf('Cached memory') || 0) + (amountOf('Memory buffers') === null ? 0
    : bytes(rows.find((r) => r.descr === 'Memory buffers'), 'used'));
  for (const row of rows) {
    if (row.descr in MEMORY_PARTS || row.descr === AVAILABLE) continue;
    const size = bytes(row, 'size');
    let used = bytes(row, 'used');
    if (row.descr !== PHYSICAL) {
      body.append(storageRow(row.descr, used, size, 0));
      continue;
    }
    // Physical memory in use counts the cache and buffers, which the kernel gives back on demand:
    // the bar shows the memory really used, the cache beside it in grey.
    const reclaimable = Math.min(cache, used);
    used -= reclaimable;
    body.append(storageRow(row.descr, used, size, reclaimable));
    const parts = rows.filter((r) => r.descr in MEMORY_PARTS).map((r) => `${t(MEMORY_PARTS[r.descr])} ${
      formatBytes(r.descr === 'Memory buffers' ? bytes(r, 'used') : bytes(r, 'size'))}`);
    const available = amountOf(AVAILABLE);
    if (available !== null) parts.push(t('home.available', { size: formatBytes(available), total: formatBytes(size) }));
    if (parts.length) body.append(el('p', { class: 'mem-parts', id: 'memory-parts' }, parts.join(' · ')));
  }
}

// The ring of samples once, then the latest sample every 30 seconds; asking for the latest one
// also keeps the server sampling while the page is open.
let chart = null;
let samples = [];
async function drawTraffic() {
  const ring = await get('/summary/homePagePortTraffic');
  samples = (ring && ring.data) || [];
  const port = document.getElementById('traffic-port');
  port.textContent = ring && (ring.deviceName || ring.portName)
    ? `${ring.deviceName || ''} ${ring.portName || ''}`.trim() : t('home.noPort');
  chart = trafficChart(document.getElementById('traffic-chart'), samples);
  await pollLatest();
}

async function pollLatest() {
  const latest = await get('/summary/homePagePortTrafficLast');
  const note = document.getElementById('traffic-note');
  if (!latest) {
    note.textContent = samples.length ? '' : t('home.noTraffic');
    return;
  }
  if (!samples.length || samples[samples.length - 1].time !== latest.time) {
    samples.push({ time: latest.time, in: latest.in, out: latest.out });
    samples = samples.slice(-120);
    chart.setSamples(samples);
  }
  note.textContent = t('home.lastSample', { in: formatBits(latest.in), out: formatBits(latest.out), time: formatTime(latest.time) });
}

function refresh() {
  return Promise.allSettled([drawCounts(), drawServer(), drawCpu(), drawStorage()]);
}

// The counts and the server's figures are read again every 30 seconds unless paused.
const timer = autoRefresh(refresh, document.querySelector('.page-head .actions'));
document.getElementById('refresh').addEventListener('click', timer.refresh);
timer.refresh();
drawTraffic().catch(() => {});
setInterval(() => pollLatest().catch(() => {}), 30000);
