// The home page: counts of the inventory and the alarms, the server's identity, processor load
// and storage, and the live traffic of the home-page port (sampled every 30 seconds).
import { get, post } from '../api.js';
import { t, addTexts } from '../i18n.js';
import { mountLayout } from '../layout.js';
import { el, clear, formatTime, formatBytes, formatBits, formatTicks } from '../util.js';
import { trafficChart } from '../traffic-chart.js';
import { severityClass, severityLabel } from '../alarms.js';
import { autoRefresh } from '../datatable.js';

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
  },
});

mountLayout('home', 'home.title');

function stat(label, value, detail, kind) {
  return el('div', { class: `stat ${kind || ''}` },
    el('div', { class: 'label' }, label),
    el('div', { class: 'value' }, String(value)),
    el('div', { class: 'muted' }, detail));
}

// The active alarms per severity, most urgent first, as badges (acknowledged ones counted apart).
function severityCounts(bySeverity) {
  return el('div', { class: 'sev-counts', id: 'severity-counts' }, bySeverity.severities.map((count) => {
    const unacked = count.total - count.acked;
    return el('span', { class: `badge ${severityClass(count.severity)}`, dataset: { severity: count.severity } },
      `${severityLabel(count.severity)} ${unacked}`, count.acked ? ` (+${count.acked} ${t('home.acked')})` : '');
  }));
}

async function drawCounts() {
  const [devices, ports, alarms, bySeverity] = await Promise.all([
    post('/device/statistic'), post('/port/statistic'), get('/alarm/statistic'), get('/alarm/severityStatistic')]);
  const alarmCard = stat(t('home.alarms'), alarms.total,
    t('home.alarmsDetail', { device: alarms.deviceLevel, port: alarms.portLevel }), alarms.total ? 'danger' : 'ok');
  alarmCard.append(severityCounts(bySeverity));
  clear(document.getElementById('counts')).append(
    stat(t('home.devices'), devices.total, t('home.devicesDetail', devices), devices.offline ? 'warn' : 'ok'),
    stat(t('home.ports'), ports.total, t('home.portsDetail', ports), ports.down ? 'warn' : 'ok'),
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
    [t('common.name'), device.name || '-'],
    [t('common.address'), device.IP],
    [t('common.type'), device.type || '-'],
    [t('common.status'), el('span', { class: `badge ${device.online ? 'ok' : 'danger'}` },
      t(device.online ? 'common.online' : 'common.offline'))],
    [t('home.uptime'), formatTicks(device.UpTime)],
    [t('home.location'), device.Location || '-'],
    [t('home.contact'), device.Contract || '-'],
    [t('home.syncTime'), formatTime(device.syncTime)],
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

async function drawStorage() {
  const body = clear(document.getElementById('storage-body'));
  body.className = '';
  const rows = await get('/summary/serverStorageLoad');
  if (!rows || !rows.length) {
    body.append(el('p', { class: 'muted' }, t('home.noStorage')));
    return;
  }
  for (const row of rows) {
    const size = Number(row.size) * Number(row.units);
    const used = Number(row.used) * Number(row.units);
    const share = size > 0 ? Math.round((used / size) * 100) : 0;
    body.append(el('div', { class: 'bar-row' },
      el('span', { title: row.descr }, row.descr),
      el('div', { class: `bar ${share >= 90 ? 'danger' : share >= 75 ? 'warn' : ''}` }, el('div', { style: `width:${share}%` })),
      el('span', { class: 'bar-text' }, `${formatBytes(used)} / ${formatBytes(size)} (${share}%)`)));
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
