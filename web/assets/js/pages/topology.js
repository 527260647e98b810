// The device topology: every managed device as a node with its icon, ringed in the colour of its
// worst active alarm, and the physical links that the devices learnt through LLDP as edges (the
// port names on hover, red when a port of the link is down). Neighbours outside the inventory are
// grey nodes of their own that offer to add them. The user drags nodes where they belong and saves
// the layout; the positions ({"<node id>": {"x":..,"y":..}}) are stored on the server and put
// every node back in its place on the next visit. A search box finds a device by name or address.
import { get, post, toast } from '../api.js';
import { t, addTexts } from '../i18n.js';
import { mountLayout } from '../layout.js';
import { el, formatTime } from '../util.js';
import { deviceIconUrl, displayName } from '../device-icons.js';
import { baseOptions, gridPositions, tooltip } from '../graph.js';
import { deviceLink, deviceStatusBadge, alarmDeviceIp } from '../device-links.js';
import { compareSeverity, severityClass, severityLabel, SEVERITIES } from '../alarms.js';

addTexts({
  en: {
    'topo.title': 'Device topology',
    'topo.save': 'Save layout',
    'topo.arrange': 'Arrange in a grid',
    'topo.unsaved': 'Layout not saved',
    'topo.saved': 'Layout saved',
    'topo.summary': '{n} devices · {offline} offline',
    'topo.hint': 'Drag devices to arrange them, scroll to zoom, drag the background to move. Click a device for its details.',
    'topo.empty': 'No device yet: add devices on the Devices page.',
    'topo.type': 'Type',
    'topo.label': 'Label',
    'topo.location': 'Location',
    'topo.syncTime': 'Last synchronised',
    'topo.unknownType': 'not synchronised yet',
    'topo.openDevices': 'Show in the device list',
    'topo.summaryLinks': '{n} devices · {offline} offline · {links} links · {down} down',
    'topo.search': 'Find a device',
    'topo.searchHint': 'Name or address',
    'topo.notFound': 'No device matches "{text}"',
    'topo.worstAlarm': 'Worst alarm',
    'topo.noAlarm': 'No active alarm',
    'topo.linkUp': 'Link up',
    'topo.linkDown': 'Link down: a port is not up',
    'topo.oneEnd': 'seen from one end only',
    'topo.unmanaged': 'Not in the inventory',
    'topo.chassis': 'Chassis ID',
    'topo.manAddr': 'Management address',
    'topo.addDevice': 'Add this device',
  },
  zh: {
    'topo.title': '设备拓扑',
    'topo.save': '保存布局',
    'topo.arrange': '网格排列',
    'topo.unsaved': '布局未保存',
    'topo.saved': '布局已保存',
    'topo.summary': '{n} 台设备 · {offline} 台离线',
    'topo.hint': '拖动设备调整布局，滚轮缩放，拖动背景移动视图。点击设备查看详情。',
    'topo.empty': '暂无设备：请在设备页添加。',
    'topo.type': '类型',
    'topo.label': '标签',
    'topo.location': '位置',
    'topo.syncTime': '上次同步',
    'topo.unknownType': '尚未同步',
    'topo.openDevices': '在设备列表中查看',
    'topo.summaryLinks': '{n} 台设备 · {offline} 台离线 · {links} 条链路 · {down} 条断开',
    'topo.search': '查找设备',
    'topo.searchHint': '名称或地址',
    'topo.notFound': '没有与“{text}”匹配的设备',
    'topo.worstAlarm': '最严重告警',
    'topo.noAlarm': '没有活动告警',
    'topo.linkUp': '链路连接',
    'topo.linkDown': '链路断开：有端口未连接',
    'topo.oneEnd': '仅一端发现',
    'topo.unmanaged': '不在设备清单中',
    'topo.chassis': '机箱标识',
    'topo.manAddr': '管理地址',
    'topo.addDevice': '添加此设备',
  },
});

mountLayout('topology', 'topo.title');

const container = document.getElementById('graph');
const info = document.getElementById('info');
const unsaved = document.getElementById('unsaved');
const nodes = new vis.DataSet();
const edges = new vis.DataSet();
const network = new vis.Network(container, { nodes, edges }, baseOptions());
// The browser tests and the console reach the drawing here.
window.topology = { network, nodes, edges };
let devicesByIp = new Map();
let worstByIp = new Map();
let unmanagedById = new Map();

// The ring of a device by the severity of its worst active alarm (the colours of the alarm lists).
const SEVERITY_COLOURS = { critical: '#b71c1c', major: '#ef7d32', minor: '#d4a72c', warning: '#0b5cad', info: '#8a97a8' };
const UNDEFINED_SEVERITY_COLOUR = '#8a97a8';
const LINK_UP = '#5b7a99';
const LINK_DOWN = '#c62828';

// A failed request has been shown to the user (a toast) by the API module: nothing more to do.
const handled = (action) => (...args) => Promise.resolve().then(() => action(...args)).catch(() => {});

// Stored positions are whatever text the page saved last; anything unreadable counts as none.
function readPositions(text) {
  try {
    const value = JSON.parse(text || '{}');
    return value && typeof value === 'object' && !Array.isArray(value) ? value : {};
  } catch {
    return {};
  }
}

function isPoint(value) {
  return value && Number.isFinite(value.x) && Number.isFinite(value.y);
}

function markDirty(dirty) {
  unsaved.hidden = !dirty;
}

// The most urgent severity among the active alarms of each device address (a port's alarm counts
// for its device).
function worstSeverities(alarms) {
  const worst = new Map();
  for (const alarm of alarms) {
    const ip = alarmDeviceIp(alarm);
    const severity = alarm.severity || '';
    if (ip && (!worst.has(ip) || compareSeverity(severity, worst.get(ip)) < 0)) worst.set(ip, severity);
  }
  return worst;
}

function severityColour(severity) {
  return SEVERITIES.includes(severity) ? SEVERITY_COLOURS[severity] : UNDEFINED_SEVERITY_COLOUR;
}

function nodeOf(stored, position) {
  const device = devicesByIp.get(stored.id);
  // A device's alias names its node; the node record carries only the sysName.
  const node = device?.alias ? { ...stored, alias: device.alias } : stored;
  const offline = device && !device.online;
  const alarmed = worstByIp.has(node.id);
  const severity = worstByIp.get(node.id);
  return {
    id: node.id,
    label: displayName(node) !== node.id ? `${displayName(node)}\n${node.id}` : node.id,
    image: deviceIconUrl(node.image),
    x: position.x,
    y: position.y,
    opacity: offline ? 0.55 : 1,
    font: offline ? { color: '#c62828' } : undefined,
    // An alarmed device sits on a tile framed in the colour of its worst alarm (vis-network takes
    // an undefined shape property as one given: those of the others are left out).
    ...(alarmed ? {
      shapeProperties: { useBorderWithImage: true, interpolation: true },
      borderWidth: 4,
      color: { border: severityColour(severity), background: '#ffffff',
        highlight: { border: severityColour(severity), background: '#eef4fd' } },
      severity,
    } : {}),
    title: tooltip([displayName(node), node.id, node.type || t('topo.unknownType'),
      offline ? t('common.offline') : t('common.online'),
      alarmed ? `${t('topo.worstAlarm')}: ${severityLabel(severity)}` : null]),
  };
}

// A neighbour that a device reports through LLDP and that the inventory lacks.
function unmanagedNodeOf(neighbour, position) {
  return {
    id: neighbour.id,
    label: neighbour.manAddr ? `${neighbour.name}\n${neighbour.manAddr}` : neighbour.name,
    shape: 'dot',
    size: 14,
    color: { background: '#eef1f5', border: '#8a97a8', highlight: { background: '#e1eefc', border: '#0b5cad' } },
    shapeProperties: { borderDashes: [4, 3] },
    borderWidth: 2,
    font: { color: '#637083' },
    x: position.x,
    y: position.y,
    unmanaged: true,
    title: tooltip([neighbour.name, neighbour.manAddr, t('topo.unmanaged')]),
  };
}

function endName(id) {
  const device = devicesByIp.get(id);
  if (device) return displayName(device) || id;
  return unmanagedById.get(id)?.name || id;
}

function edgeOf(link) {
  const ends = `${endName(link.from)} ${link.fromPort} ↔ ${endName(link.to)} ${link.toPort}`;
  return {
    id: link.id,
    from: link.from,
    to: link.to,
    down: link.down,
    fromPort: link.fromPort,
    toPort: link.toPort,
    width: link.down ? 3 : 2,
    dashes: !link.bothEnds && !unmanagedById.has(link.to) && !unmanagedById.has(link.from),
    color: link.down ? { color: LINK_DOWN, highlight: LINK_DOWN, hover: LINK_DOWN } : { color: LINK_UP },
    title: tooltip([ends, link.down ? t('topo.linkDown') : t('topo.linkUp'), link.bothEnds ? null : t('topo.oneEnd')]),
  };
}

function showUnmanaged(neighbour) {
  const row = (label, value) => [el('dt', {}, label), el('dd', {}, value || '-')];
  const add = `/device-list.html?add=${encodeURIComponent(neighbour.manAddr || '')}`;
  info.replaceChildren(
    el('h2', {}, neighbour.name),
    el('dl', { class: 'kv' },
      row(t('common.status'), el('span', { class: 'badge neutral' }, t('topo.unmanaged'))),
      row(t('topo.manAddr'), neighbour.manAddr),
      row(t('topo.chassis'), neighbour.chassisID)),
    el('a', { href: add, class: 'button primary', id: 'add-neighbour' }, t('topo.addDevice')));
  info.hidden = false;
}

function showInfo(id) {
  const device = devicesByIp.get(id);
  const node = nodes.get(id);
  if (!node) {
    info.hidden = true;
    return;
  }
  if (unmanagedById.has(id)) {
    showUnmanaged(unmanagedById.get(id));
    return;
  }
  const severity = worstByIp.get(id);
  const row = (label, value) => [el('dt', {}, label), el('dd', {}, value || '-')];
  info.replaceChildren(
    el('h2', {}, deviceLink(id, device ? displayName(device) || id : id)),
    el('dl', { class: 'kv' },
      row(t('common.address'), deviceLink(id)),
      row(t('topo.type'), device?.type || t('topo.unknownType')),
      row(t('common.status'), device ? deviceStatusBadge(device)
        : el('span', { class: 'badge danger' }, t('common.offline'))),
      row(t('topo.worstAlarm'), worstByIp.has(id)
        ? el('span', { class: `badge ${severityClass(severity)}` }, severityLabel(severity)) : t('topo.noAlarm')),
      row(t('topo.label'), device?.label),
      row(t('topo.location'), device?.Location),
      row(t('topo.syncTime'), device ? formatTime(device.syncTime) : '-')),
    el('a', { href: `/device-list.html?ip=${encodeURIComponent(id)}` }, t('topo.openDevices')));
  info.hidden = false;
}

async function load() {
  const [topo, devices, alarms] = await Promise.all([get('/topo/default'), get('/device/all'),
    get('/alarm/getAllAlarm').catch(() => ({}))]);
  devicesByIp = new Map((devices || []).map((device) => [device.IP, device]));
  worstByIp = worstSeverities(Object.values(alarms || {}));
  const list = (topo && topo.nodes) || [];
  const neighbours = (topo && topo.unmanagedNodes) || [];
  const links = (topo && topo.linkEdges) || [];
  unmanagedById = new Map(neighbours.map((neighbour) => [neighbour.id, neighbour]));
  const stored = readPositions(topo && topo.positions);
  const fresh = gridPositions(list.length + neighbours.length);
  const placed = (id, i) => (isPoint(stored[id]) ? stored[id] : fresh[i]);
  nodes.clear();
  edges.clear();
  nodes.add(list.map((node, i) => nodeOf(node, placed(node.id, i))));
  nodes.add(neighbours.map((neighbour, i) => unmanagedNodeOf(neighbour, placed(neighbour.id, list.length + i))));
  edges.add(links.filter((link) => nodes.get(link.from) && nodes.get(link.to)).map(edgeOf));
  const offline = list.filter((node) => !devicesByIp.get(node.id)?.online).length;
  const down = links.filter((link) => link.down).length;
  document.getElementById('summary').textContent = links.length
    ? t('topo.summaryLinks', { n: list.length, offline, links: links.length, down })
    : t('topo.summary', { n: list.length, offline });
  container.classList.toggle('is-empty', list.length === 0);
  container.dataset.empty = t('topo.empty');
  markDirty(false);
  network.fit({ animation: false });
}

async function save() {
  const positions = {};
  for (const [id, point] of Object.entries(network.getPositions())) {
    positions[id] = { x: Math.round(point.x), y: Math.round(point.y) };
  }
  await post('/topo/save', { positions: JSON.stringify(positions) });
  markDirty(false);
  toast(t('topo.saved'), 'ok');
}

// The first node whose name, address or label holds the text (letters in either case): selected,
// brought into view and described.
function locate(text) {
  const wanted = text.trim().toLowerCase();
  if (!wanted) return;
  const fits = (...values) => values.some((value) => String(value || '').toLowerCase().includes(wanted));
  const exact = nodes.get(wanted) ? wanted : null;
  const found = exact || nodes.getIds().find((id) => {
    const device = devicesByIp.get(id);
    const neighbour = unmanagedById.get(id);
    return fits(id, device?.alias, device?.name, device?.label, neighbour?.name, neighbour?.manAddr);
  });
  const search = document.getElementById('search');
  if (!found) {
    search.setAttribute('aria-invalid', 'true');
    toast(t('topo.notFound', { text: text.trim() }), 'error');
    return;
  }
  search.setAttribute('aria-invalid', 'false');
  network.selectNodes([found]);
  network.focus(found, { scale: Math.max(network.getScale(), 1.2), animation: { duration: 400 } });
  showInfo(found);
}

function arrange() {
  const ids = nodes.getIds();
  const grid = gridPositions(ids.length);
  nodes.update(ids.map((id, i) => ({ id, ...grid[i] })));
  network.fit({ animation: true });
  markDirty(true);
}

network.on('dragEnd', (event) => {
  if (event.nodes.length) markDirty(true);
});
network.on('click', (event) => {
  if (event.nodes.length) showInfo(event.nodes[0]);
  else info.hidden = true;
});
document.getElementById('save').addEventListener('click', handled(save));
document.getElementById('fit').addEventListener('click', () => network.fit({ animation: true }));
document.getElementById('arrange').addEventListener('click', arrange);
document.getElementById('search-form').addEventListener('submit', (event) => {
  event.preventDefault();
  locate(document.getElementById('search').value);
});
await handled(load)();
