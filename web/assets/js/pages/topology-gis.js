// The map: every device whose Location holds coordinates ("lat,lon") at its place on a plain
// latitude/longitude grid drawn here (no map tiles, nothing fetched from elsewhere); the devices
// without coordinates are listed beside it.
import { get } from '../api.js';
import { t, addTexts } from '../i18n.js';
import { mountLayout } from '../layout.js';
import { el, clear, formatTime } from '../util.js';
import { dataTable, addressKey } from '../datatable.js';
import { deviceIconUrl, displayName } from '../device-icons.js';
import { parseLatLon, viewAround, project, gridStep, clusterPoints } from '../geo.js';
import { deviceLink, deviceStatusBadge } from '../device-links.js';

addTexts({
  en: {
    'gis.title': 'Device map',
    'gis.summary': '{placed} of {total} devices placed',
    'gis.hint': 'Set a device\'s SNMP location to "latitude,longitude" (e.g. 31.2304,121.4737) to place it. Scroll to zoom, drag to move.',
    'gis.unplaced': 'Devices without coordinates',
    'gis.unplacedText': 'Their location is empty or not of the form "latitude,longitude".',
    'gis.location': 'Location',
    'gis.coordinates': 'Coordinates',
    'gis.none': 'No location',
    'gis.syncTime': 'Last synchronised',
    'gis.cluster': '{n} devices',
    'gis.clusterTitle': '{n} devices here',
    'gis.clusterList': 'Show them in the device list',
    'gis.inList': 'Show in the device list',
  },
  zh: {
    'gis.title': '设备地图',
    'gis.summary': '已定位 {placed} / {total} 台设备',
    'gis.hint': '将设备的 SNMP 位置设为“纬度,经度”（例如 31.2304,121.4737）即可定位。滚轮缩放，拖动移动。',
    'gis.unplaced': '无坐标的设备',
    'gis.unplacedText': '这些设备的位置为空或不是“纬度,经度”的形式。',
    'gis.location': '位置',
    'gis.coordinates': '坐标',
    'gis.none': '无位置',
    'gis.syncTime': '上次同步',
    'gis.cluster': '{n} 台设备',
    'gis.clusterTitle': '此处有 {n} 台设备',
    'gis.clusterList': '在设备列表中查看',
    'gis.inList': '在设备列表中查看',
  },
});

mountLayout('topology-gis', 'gis.title');

const SVG = 'http://www.w3.org/2000/svg';
const ICON = 30;
const LABEL_CHARS = 16;
const map = document.getElementById('map');
const info = document.getElementById('info');
let placed = [];
let fitted = null;
let view = null;

// A failed request has been shown to the user (a toast) by the API module: nothing more to do.
const handled = (action) => (...args) => Promise.resolve().then(() => action(...args)).catch(() => {});

function svg(tag, attributes = {}, ...children) {
  const node = document.createElementNS(SVG, tag);
  for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, String(value));
  for (const child of children) node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  return node;
}

function size() {
  const box = map.getBoundingClientRect();
  return { width: Math.max(box.width, 100), height: Math.max(box.height, 100) };
}

// The view stretched so that a degree is as long on both axes at this drawing's size.
function matchAspect(area, width, height) {
  const spanLon = area.east - area.west;
  const spanLat = area.north - area.south;
  const midLon = (area.east + area.west) / 2;
  const midLat = (area.north + area.south) / 2;
  const perPixel = Math.max(spanLon / width, spanLat / height);
  return { west: midLon - (perPixel * width) / 2, east: midLon + (perPixel * width) / 2,
    south: midLat - (perPixel * height) / 2, north: midLat + (perPixel * height) / 2 };
}

function label(value, positive, negative) {
  const text = Math.abs(value).toFixed(Math.abs(value) % 1 === 0 ? 0 : 2);
  return value === 0 ? '0°' : `${text}°${value > 0 ? positive : negative}`;
}

function drawGrid(width, height) {
  const group = svg('g', { class: 'map-grid' });
  const step = gridStep(Math.max(view.east - view.west, view.north - view.south));
  for (let lon = Math.ceil(view.west / step) * step; lon <= view.east; lon += step) {
    const { x } = project({ lat: 0, lon }, view, width, height);
    group.append(svg('line', { x1: x, y1: 0, x2: x, y2: height, class: lon === 0 ? 'axis' : '' }),
      svg('text', { x: x + 4, y: 14 }, label(+lon.toFixed(4), 'E', 'W')));
  }
  for (let lat = Math.ceil(view.south / step) * step; lat <= view.north; lat += step) {
    const { y } = project({ lat, lon: 0 }, view, width, height);
    group.append(svg('line', { x1: 0, y1: y, x2: width, y2: y, class: lat === 0 ? 'axis' : '' }),
      svg('text', { x: 4, y: y - 4 }, label(+lat.toFixed(4), 'N', 'S')));
  }
  return group;
}

function drawDevice({ device, point }, { x, y }) {
  const marker = svg('g', { class: device.online ? 'map-device' : 'map-device offline', transform: `translate(${x},${y})`,
    tabindex: 0, 'data-ip': device.IP });
  marker.append(
    svg('circle', { r: ICON / 2 + 5, class: 'halo' }),
    svg('image', { href: deviceIconUrl(device.image), x: -ICON / 2, y: -ICON / 2, width: ICON, height: ICON }),
    svg('text', { y: ICON / 2 + 16, 'text-anchor': 'middle' }, shortLabel(displayName(device) || device.IP)),
    svg('title', {}, `${displayName(device)} ${device.IP}\n${device.Location}`));
  marker.addEventListener('click', (event) => {
    event.stopPropagation();
    showInfo(device, point);
  });
  return marker;
}

// A label no wider than the room a marker has; the whole name is in the marker's title.
function shortLabel(text) {
  return text.length > LABEL_CHARS ? `${text.slice(0, LABEL_CHARS - 1)}…` : text;
}

// Devices too close to draw apart at this zoom: one marker with their number, which lists them.
function drawCluster(items, { x, y }) {
  const offline = items.filter(({ device }) => !device.online).length;
  const radius = Math.min(16 + Math.log2(items.length) * 3, 30);
  const marker = svg('g', { class: offline ? 'map-cluster offline' : 'map-cluster', transform: `translate(${x},${y})`,
    tabindex: 0, 'data-count': items.length });
  marker.append(
    svg('circle', { r: radius, class: 'halo' }),
    svg('text', { class: 'count', 'text-anchor': 'middle', dy: '0.35em' }, String(items.length)),
    svg('text', { class: 'name', y: radius + 15, 'text-anchor': 'middle' }, t('gis.cluster', { n: items.length })),
    svg('title', {}, items.map(({ device }) => `${displayName(device) || device.IP} ${device.IP}`).join('\n')));
  const open = (event) => {
    event.stopPropagation();
    showCluster(items);
  };
  marker.addEventListener('click', open);
  marker.addEventListener('keydown', (event) => { if (event.key === 'Enter') open(event); });
  return marker;
}

function deviceListLink(query, text) {
  return el('a', { href: `device-list.html?${new URLSearchParams(query)}` }, text);
}

function showCluster(items) {
  const locations = new Set(items.map(({ device }) => device.Location));
  const byAddress = [...items].sort((a, b) => addressKey(a.device.IP) - addressKey(b.device.IP));
  const list = el('ul', { class: 'cluster-list' }, byAddress.map(({ device }) => el('li', { dataset: { ip: device.IP } },
    el('span', { class: `dot ${device.online ? 'ok' : 'danger'}`, title: t(device.online ? 'common.online' : 'common.offline') }),
    deviceListLink({ ip: device.IP }, displayName(device) || device.IP),
    el('span', { class: 'muted mono' }, device.IP))));
  const points = new Set(items.map(({ point }) => `${point.lat}, ${point.lon}`));
  info.replaceChildren(el('h2', {}, t('gis.clusterTitle', { n: items.length })),
    points.size === 1 ? el('p', { class: 'muted coordinates' }, [...points][0]) : null, list,
    locations.size === 1 ? deviceListLink({ location: [...locations][0] }, t('gis.clusterList')) : null);
  info.hidden = false;
}

function draw() {
  const { width, height } = size();
  map.setAttribute('viewBox', `0 0 ${width} ${height}`);
  clear(map).append(svg('rect', { width, height, class: 'map-sea' }), drawGrid(width, height),
    ...markers(width, height));
}

function markers(width, height) {
  const clusters = clusterPoints(placed.map(({ point }) => project(point, view, width, height)));
  return clusters.map((cluster) => (cluster.members.length === 1 ? drawDevice(placed[cluster.members[0]], cluster)
    : drawCluster(cluster.members.map((i) => placed[i]), cluster)));
}

function showInfo(device, point) {
  const row = (name, value) => [el('dt', {}, name), el('dd', {}, value || '-')];
  info.replaceChildren(el('h2', {}, deviceLink(device.IP, displayName(device) || device.IP)),
    el('dl', { class: 'kv' },
      row(t('common.address'), deviceLink(device.IP)),
      row(t('common.type'), device.type),
      row(t('common.status'), deviceStatusBadge(device)),
      row(t('gis.coordinates'), `${point.lat}, ${point.lon}`),
      row(t('gis.syncTime'), formatTime(device.syncTime))));
  info.hidden = false;
}

function fit() {
  const { width, height } = size();
  fitted = matchAspect(viewAround(placed.map((item) => item.point)), width, height);
  view = fitted;
  draw();
}

function zoom(factor, centre = null) {
  const { width, height } = size();
  const lon = centre ? view.west + (centre.x / width) * (view.east - view.west) : (view.west + view.east) / 2;
  const lat = centre ? view.north - (centre.y / height) * (view.north - view.south) : (view.north + view.south) / 2;
  view = { west: lon - (lon - view.west) * factor, east: lon + (view.east - lon) * factor,
    south: lat - (lat - view.south) * factor, north: lat + (view.north - lat) * factor };
  draw();
}

function enablePanning() {
  let start = null;
  map.addEventListener('pointerdown', (event) => {
    if (event.target.closest('.map-device, .map-cluster')) return;  // a click on a marker opens its details
    start = { x: event.clientX, y: event.clientY, view };
    map.setPointerCapture(event.pointerId);
  });
  map.addEventListener('pointermove', (event) => {
    if (!start) return;
    const { width, height } = size();
    const dLon = ((event.clientX - start.x) / width) * (start.view.east - start.view.west);
    const dLat = ((event.clientY - start.y) / height) * (start.view.north - start.view.south);
    view = { west: start.view.west - dLon, east: start.view.east - dLon,
      south: start.view.south + dLat, north: start.view.north + dLat };
    draw();
  });
  map.addEventListener('pointerup', () => { start = null; });
  map.addEventListener('wheel', (event) => {
    event.preventDefault();
    const box = map.getBoundingClientRect();
    zoom(event.deltaY > 0 ? 1.25 : 0.8, { x: event.clientX - box.left, y: event.clientY - box.top });
  }, { passive: false });
  map.addEventListener('click', () => { info.hidden = true; });
}

function unplacedRow(device) {
  return el('tr', {},
    el('td', {}, displayName(device) !== device.IP ? deviceLink(device.IP, displayName(device)) : '-'),
    el('td', { class: 'mono' }, deviceLink(device.IP)),
    el('td', {}, device.Location || el('span', { class: 'muted' }, t('gis.none'))));
}

const unplacedTable = dataTable({
  table: document.getElementById('unplaced'),
  pagerAfter: document.getElementById('unplaced'),
  prefix: 'unplaced.',
  pageSize: 25,
  key: (device) => device.IP,
  row: unplacedRow,
  columns: [
    { name: 'name', value: (device) => (displayName(device) !== device.IP ? displayName(device) : '') },
    { name: 'address', value: (device) => addressKey(device.IP) },
    { name: 'location', value: (device) => device.Location },
  ],
  order: () => (a, b) => addressKey(a.IP) - addressKey(b.IP),
});

async function load() {
  const devices = (await get('/device/all')) || [];
  placed = [];
  const unplaced = [];
  for (const device of devices) {
    const point = parseLatLon(device.Location);
    if (point) placed.push({ device, point });
    else unplaced.push(device);
  }
  document.getElementById('summary').textContent = t('gis.summary', { placed: placed.length, total: devices.length });
  unplacedTable.setData(unplaced);
  fit();
}

enablePanning();
new ResizeObserver(() => { if (view) draw(); }).observe(map);
document.getElementById('zoom-in').addEventListener('click', () => zoom(0.7));
document.getElementById('zoom-out').addEventListener('click', () => zoom(1.4));
document.getElementById('fit').addEventListener('click', fit);
document.getElementById('refresh').addEventListener('click', handled(load));
await handled(load)();
