// The device topology: every managed device as a node with its icon. The user drags nodes where
// they belong and saves the layout; the positions ({"<address>": {"x":..,"y":..}}) are stored on
// the server and put every node back in its place on the next visit.
import { get, post, toast } from '../api.js';
import { t, addTexts } from '../i18n.js';
import { mountLayout } from '../layout.js';
import { el, formatTime } from '../util.js';
import { deviceIconUrl, displayName } from '../device-icons.js';
import { baseOptions, gridPositions, tooltip } from '../graph.js';
import { deviceLink, deviceStatusBadge } from '../device-links.js';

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
  },
});

mountLayout('topology', 'topo.title');

const container = document.getElementById('graph');
const info = document.getElementById('info');
const unsaved = document.getElementById('unsaved');
const nodes = new vis.DataSet();
const network = new vis.Network(container, { nodes, edges: new vis.DataSet() }, baseOptions());
// The browser tests and the console reach the drawing here.
window.topology = { network, nodes };
let devicesByIp = new Map();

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

function nodeOf(stored, position) {
  const device = devicesByIp.get(stored.id);
  // A device's alias names its node; the node record carries only the sysName.
  const node = device?.alias ? { ...stored, alias: device.alias } : stored;
  const offline = device && !device.online;
  return {
    id: node.id,
    label: displayName(node) !== node.id ? `${displayName(node)}\n${node.id}` : node.id,
    image: deviceIconUrl(node.image),
    x: position.x,
    y: position.y,
    opacity: offline ? 0.55 : 1,
    font: offline ? { color: '#c62828' } : undefined,
    title: tooltip([displayName(node), node.id, node.type || t('topo.unknownType'),
      offline ? t('common.offline') : t('common.online')]),
  };
}

function showInfo(id) {
  const device = devicesByIp.get(id);
  const node = nodes.get(id);
  if (!node) {
    info.hidden = true;
    return;
  }
  const row = (label, value) => [el('dt', {}, label), el('dd', {}, value || '-')];
  info.replaceChildren(
    el('h2', {}, deviceLink(id, device ? displayName(device) || id : id)),
    el('dl', { class: 'kv' },
      row(t('common.address'), deviceLink(id)),
      row(t('topo.type'), device?.type || t('topo.unknownType')),
      row(t('common.status'), device ? deviceStatusBadge(device)
        : el('span', { class: 'badge danger' }, t('common.offline'))),
      row(t('topo.label'), device?.label),
      row(t('topo.location'), device?.Location),
      row(t('topo.syncTime'), device ? formatTime(device.syncTime) : '-')),
    el('a', { href: `/device-list.html?ip=${encodeURIComponent(id)}` }, t('topo.openDevices')));
  info.hidden = false;
}

async function load() {
  const [topo, devices] = await Promise.all([get('/topo/default'), get('/device/all')]);
  devicesByIp = new Map((devices || []).map((device) => [device.IP, device]));
  const list = (topo && topo.nodes) || [];
  const stored = readPositions(topo && topo.positions);
  const fresh = gridPositions(list.length);
  nodes.clear();
  nodes.add(list.map((node, i) => nodeOf(node, isPoint(stored[node.id]) ? stored[node.id] : fresh[i])));
  const offline = list.filter((node) => !devicesByIp.get(node.id)?.online).length;
  document.getElementById('summary').textContent = t('topo.summary', { n: list.length, offline });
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
await handled(load)();
