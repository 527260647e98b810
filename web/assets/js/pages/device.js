// The page of one device (device.html?ip=...): identity, status and up time, its active alarms,
// its ports with their state, speed, current rates and utilisation, its BGP peers, and the
// actions synchronise, edit and the monitor switch of the device and of each port.
import { get, post, toast } from '../api.js';
import { t, addTexts, serverText } from '../i18n.js';
import { mountLayout } from '../layout.js';
import { el, clear, formatTime, formatTicks, formatBits, fillRows, openDialog, monitorSwitch } from '../util.js';
import { alarmCells, alarmHeads, loadAliases, severityClass, SORTS } from '../alarms.js';
import { deviceStatusBadge, everSynced, portStateBadge, portSpeed, splitPortID, alarmDeviceIp } from '../device-links.js';

addTexts({
  en: {
    'device.title': 'Device',
    'device.identity': 'Identity',
    'device.state': 'State',
    'device.sysName': 'System name',
    'device.location': 'Location',
    'device.contact': 'Contact',
    'device.uptime': 'Up time',
    'device.created': 'Added',
    'device.lastSyncOk': 'Last synchronised',
    'device.lastAttempt': 'Last attempt',
    'device.monitorDevice': 'Monitored',
    'device.bgpAs': 'BGP AS',
    'device.alarms': 'Active alarms',
    'device.alarmsN': 'Active alarms ({n})',
    'device.noAlarms': 'No active alarm',
    'device.ports': 'Ports',
    'device.portsN': 'Ports ({n})',
    'device.admin': 'Admin',
    'device.oper': 'Operational',
    'device.rateIn': 'In',
    'device.rateOut': 'Out',
    'device.util': 'Utilisation',
    'device.bgp': 'BGP peers',
    'device.bgpN': 'BGP peers ({n})',
    'device.peerLocal': 'Local address',
    'device.peerRemote': 'Remote address',
    'device.peerAs': 'Remote AS',
    'device.missing': 'No device has the address {ip}.',
    'device.noAddress': 'No device address is given: open a device from the device list.',
    'device.acked': 'Acknowledged by {user}',
    'device.ackState': 'Acknowledged',
  },
  zh: {
    'device.title': '设备',
    'device.identity': '标识',
    'device.state': '状态',
    'device.sysName': '系统名称',
    'device.location': '位置',
    'device.contact': '联系人',
    'device.uptime': '运行时间',
    'device.created': '添加时间',
    'device.lastSyncOk': '上次成功同步',
    'device.lastAttempt': '上次尝试',
    'device.monitorDevice': '监控',
    'device.bgpAs': 'BGP 自治域',
    'device.alarms': '活动告警',
    'device.alarmsN': '活动告警（{n}）',
    'device.noAlarms': '没有活动告警',
    'device.ports': '端口',
    'device.portsN': '端口（{n}）',
    'device.admin': '管理状态',
    'device.oper': '运行状态',
    'device.rateIn': '入',
    'device.rateOut': '出',
    'device.util': '利用率',
    'device.bgp': 'BGP 邻居',
    'device.bgpN': 'BGP 邻居（{n}）',
    'device.peerLocal': '本端地址',
    'device.peerRemote': '对端地址',
    'device.peerAs': '对端 AS',
    'device.missing': '没有地址为 {ip} 的设备。',
    'device.noAddress': '未给出设备地址：请从设备列表打开设备。',
    'device.acked': '{user} 已确认',
    'device.ackState': '确认',
  },
});

// The texts of the device list's actions, used here too.
addTexts({
  en: {
    'devices.sync': 'Sync', 'devices.syncOk': '{ip} synchronised', 'devices.syncing': 'Synchronising {ip}…',
    'devices.alias': 'Alias', 'devices.community': 'Community', 'devices.noGroup': '(no group)',
    'devices.editTitle': 'Edit {ip}', 'devices.keepHint': 'An empty field keeps the stored value.',
    'devices.aliasHint': 'Your name for the device; kept when it is synchronised. Empty shows the system name.',
    'devices.monitorOn': 'Monitoring {ip}', 'devices.monitorOff': 'Stopped monitoring {ip}',
    'devices.syncTime': 'Synchronised', 'ports.speed': 'Speed',
    'ports.monitorOn': 'Monitoring port {name}', 'ports.monitorOff': 'Stopped monitoring port {name}',
  },
  zh: {
    'devices.sync': '同步', 'devices.syncOk': '{ip} 已同步', 'devices.syncing': '正在同步 {ip}…',
    'devices.alias': '别名', 'devices.community': '团体名', 'devices.noGroup': '（无分组）',
    'devices.editTitle': '编辑 {ip}', 'devices.keepHint': '留空则保留原值。',
    'devices.aliasHint': '自定义的设备名称，同步时保留；留空则显示系统名称。',
    'devices.monitorOn': '开始监控 {ip}', 'devices.monitorOff': '停止监控 {ip}',
    'devices.syncTime': '同步时间', 'ports.speed': '速率',
    'ports.monitorOn': '开始监控端口 {name}', 'ports.monitorOff': '停止监控端口 {name}',
  },
});

// A device's page belongs under Devices in the navigation.
mountLayout('device-list', 'device.title');

const ip = new URLSearchParams(window.location.search).get('ip') || '';
const PEER_STATES = { 1: 'idle', 2: 'connect', 3: 'active', 4: 'openSent', 5: 'openConfirm', 6: 'established' };
const ADMIN_STATES = { 1: 'up', 2: 'down', 3: 'testing' };
const OPER_STATES = { 1: 'up', 2: 'down', 3: 'testing', 4: 'unknown', 5: 'dormant', 6: 'notPresent', 7: 'lowerLayerDown' };
let device = null;
let groups = [];

function groupName(id) {
  if (!id) return '-';
  const group = groups.find((g) => g.id === id);
  return serverText(group ? group.name : id);
}

function pairs(list, rows) {
  clear(list);
  for (const [key, value] of rows) list.append(el('dt', {}, key), el('dd', {}, value ?? '-'));
}

function drawHead(alarmCount) {
  const title = device.alias || device.name || device.IP;
  document.getElementById('device-title').textContent = title;
  document.title = `${title} · xelb`;
  const head = document.querySelector('.device-head');
  head.querySelector('.sysname')?.remove();
  if (device.alias && device.name) head.append(el('span', { class: 'muted sysname', title: 'sysName' }, device.name));
  clear(document.getElementById('device-status')).append(deviceStatusBadge(device, alarmCount));
}

function drawIdentity() {
  pairs(document.getElementById('identity-list'), [
    [t('devices.alias'), device.alias || '-'],
    [t('device.sysName'), device.name || '-'],
    [t('common.address'), el('span', { class: 'mono' }, device.IP)],
    [t('common.type'), device.type || '-'],
    [t('common.description'), device.description || '-'],
    [t('device.location'), device.Location || '-'],
    [t('device.contact'), device.Contract || '-'],
    [t('common.group'), groupName(device.groupID)],
  ]);
}

function drawState(alarmCount) {
  const synced = everSynced(device);
  pairs(document.getElementById('state-list'), [
    [t('common.status'), deviceStatusBadge(device, alarmCount)],
    [t('device.uptime'), synced && device.online ? formatTicks(device.UpTime) : '-'],
    [t('device.lastSyncOk'), synced ? formatTime(device.syncOkTime) : el('span', { class: 'never-synced' }, t('device.neverSynced'))],
    [t('device.lastAttempt'), formatTime(device.syncTime)],
    [t('device.created'), formatTime(device.createTime)],
    [t('device.bgpAs'), device.bgpLocalAs ? String(device.bgpLocalAs) : '-'],
    [t('device.monitorDevice'), monitorSwitch(device.monitor, async (on) => {
      await post('/device/setMonitor', { id: device.IP, monitor: on ? 'true' : 'false' });
      device.monitor = on;
      toast(t(on ? 'devices.monitorOn' : 'devices.monitorOff', { ip: device.IP }), 'ok');
    })],
  ]);
}

function drawAlarms(alarms) {
  document.getElementById('alarms-head').textContent = t('device.alarmsN', { n: alarms.length });
  const body = document.querySelector('#device-alarms tbody');
  const rows = alarms.sort(SORTS.severity).map((alarm) => {
    const { index } = splitPortID(alarm.ao);
    const tr = el('tr', { dataset: { id: alarm.id }, class: `${severityClass(alarm.severity)}${alarm.acked ? ' acked' : ''}` },
      ...alarmCells(alarm),
      el('td', {}, alarm.acked ? el('span', { class: 'badge neutral ack-state' }, t('device.acked', { user: alarm.ackUser || '-' })) : '-'));
    if (index) tr.querySelector('td:nth-child(5)').replaceChildren(el('a', { href: `#port-${index}` }, alarm.aom || alarm.ao));
    return tr;
  });
  if (!rows.length) {
    fillRows(body, [], 7);
    body.querySelector('td').textContent = t('device.noAlarms');
    return;
  }
  fillRows(body, rows, 7);
}

// The larger of the two rates as a share of the link speed; null when either is unknown.
function utilisation(port) {
  const speed = portSpeed(port);
  if (!speed || port.rateIn === undefined) return null;
  return Math.max(port.rateIn, port.rateOut) / speed * 100;
}

function utilCell(port) {
  const share = utilisation(port);
  if (share === null) return el('td', { class: 'num muted util-col' }, '-');
  const shown = Math.min(100, share);
  return el('td', { class: 'num util-col' }, el('div', { class: 'util' },
    el('div', { class: `bar ${share >= 90 ? 'danger' : share >= 70 ? 'warn' : ''}` }, el('div', { style: `width:${shown}%` })),
    el('span', {}, `${share < 10 ? share.toFixed(1) : Math.round(share)}%`)));
}

function portRow(port) {
  const name = port.name || port.id;
  const rate = (value) => (value === undefined ? el('span', { class: 'muted' }, '-') : formatBits(value));
  const speed = portSpeed(port);
  return el('tr', { id: `port-${port.index}`, dataset: { id: port.id } },
    el('td', {}, portStateBadge(port)),
    el('td', {}, el('strong', {}, name), port.descrx || (port.descr && port.descr !== name)
      ? el('div', { class: 'muted' }, port.descrx || port.descr) : null),
    el('td', { class: 'hide-narrow mono' }, ADMIN_STATES[port.admin] || String(port.admin)),
    el('td', { class: 'hide-narrow mono' }, OPER_STATES[port.oper] || String(port.oper)),
    el('td', { class: 'num speed' }, speed ? formatBits(speed) : '-'),
    el('td', { class: 'num hide-narrow' }, rate(port.rateIn)),
    el('td', { class: 'num hide-narrow' }, rate(port.rateOut)),
    utilCell(port),
    el('td', {}, monitorSwitch(port.monitor, async (on) => {
      const saved = await post('/port/setMonitor', { id: port.id, monitor: on ? 'true' : 'false' });
      Object.assign(port, saved);
      toast(t(on ? 'ports.monitorOn' : 'ports.monitorOff', { name }), 'ok');
    })));
}

function drawPorts(ports) {
  document.getElementById('ports-head').textContent = t('device.portsN', { n: ports.length });
  fillRows(document.querySelector('#device-ports tbody'), ports.map(portRow), 9);
}

function drawPeers(peers) {
  document.getElementById('bgp-head').textContent = t('device.bgpN', { n: peers.length });
  const rows = peers.map((peer) => el('tr', { dataset: { id: peer.id } },
    el('td', {}, el('span', { class: `badge ${peer.peerState === 6 ? 'ok' : 'warn'}` },
      PEER_STATES[peer.peerState] || String(peer.peerState))),
    el('td', { class: 'mono hide-narrow' }, peer.peerLocalAddr || '-'),
    el('td', { class: 'mono' }, peer.peerRemoteAddr || '-'),
    el('td', { class: 'num' }, String(peer.peerRemoteAs)),
    el('td', { class: 'hide-narrow' }, formatTime(peer.syncTime))));
  fillRows(document.querySelector('#device-bgp tbody'), rows, 5);
}

function showMissing(text) {
  document.getElementById('device-title').textContent = t('device.title');
  for (const id of ['sync', 'edit']) document.getElementById(id).disabled = true;
  for (const section of document.querySelectorAll('main > section')) section.hidden = true;
  document.querySelector('main').append(el('p', { class: 'card empty', id: 'missing' }, text));
}

async function load() {
  document.getElementById('device-ip').textContent = ip;
  if (!ip) {
    showMissing(t('device.noAddress'));
    return;
  }
  const [found, deviceGroups] = await Promise.all([get('/device/one', { ip }, { quiet: true }).catch(() => null),
    get('/group/allDeviceGroup').catch(() => []), loadAliases(get)]);
  if (!found || !found.IP) {
    showMissing(t('device.missing', { ip }));
    return;
  }
  device = found;
  groups = deviceGroups || [];
  const [listing, ports, peers] = await Promise.all([get('/alarm/getAllAlarm'), get('/port/ofDevice', { ip }),
    get('/bgp/peers', { srcAddr: ip })]);
  const alarms = Object.values(listing || {}).filter((alarm) => alarmDeviceIp(alarm) === ip);
  const unacked = alarms.filter((alarm) => !alarm.acked).length;
  drawHead(unacked);
  drawIdentity();
  drawState(unacked);
  drawAlarms(alarms);
  drawPorts(ports || []);
  drawPeers(peers || []);
  // The port of the anchor (from an alarm of another page) is marked and scrolled to once its row
  // exists: the browser looked for it before the rows were drawn.
  const target = window.location.hash && document.getElementById(decodeURIComponent(window.location.hash.slice(1)));
  if (target) {
    target.classList.add('targeted');
    target.scrollIntoView({ block: 'center' });
  }
}

async function sync(button) {
  button.disabled = true;
  toast(t('devices.syncing', { ip }));
  try {
    await post('/device/sync', { ip });
    toast(t('devices.syncOk', { ip }), 'ok');
  } catch {
    // the API module showed the failure
  } finally {
    button.disabled = false;
    await load().catch(() => {});
  }
}

async function edit() {
  const field = (label, input, hint) => el('label', {}, label, input, hint ? el('span', { class: 'hint' }, hint) : null);
  const alias = el('input', { name: 'alias', value: device.alias || '', maxlength: 255, autocomplete: 'off' });
  const name = el('input', { name: 'name', value: device.name || '' });
  const community = el('input', { name: 'community', value: device.community || '' });
  const group = el('select', { name: 'groupID' }, el('option', { value: '' }, t('devices.noGroup')),
    groups.map((g) => el('option', { value: g.id, selected: g.id === device.groupID }, serverText(g.name))));
  await openDialog({
    title: t('devices.editTitle', { ip }),
    body: el('form', { class: 'form' }, field(t('devices.alias'), alias, t('devices.aliasHint')),
      field(t('common.name'), name), field(t('devices.community'), community), field(t('common.group'), group),
      el('p', { class: 'hint' }, t('devices.keepHint'))),
    buttons: [
      { label: t('common.cancel') },
      {
        label: t('common.save'), class: 'primary',
        action: async () => {
          await post('/device/update', { ip, alias: alias.value, name: name.value, community: community.value, groupID: group.value });
          toast(t('common.saved'), 'ok');
          await load();
        },
      },
    ],
  });
}

document.getElementById('refresh').addEventListener('click', () => load().catch(() => {}));
document.getElementById('sync').addEventListener('click', (event) => sync(event.currentTarget));
document.getElementById('edit').addEventListener('click', () => edit().catch(() => {}));
document.querySelector('#device-alarms thead tr').append(...alarmHeads(), el('th', {}, t('device.ackState')));
load().catch(() => {});
