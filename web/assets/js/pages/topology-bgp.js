// The BGP topology: the autonomous systems that the managed devices belong to and peer with,
// one node per AS and one edge per pair that peers (its width grows with the peering records).
// A click on an AS opens its own view: its devices and the AS they peer with. The table below
// lists the peerings behind the picture.
import { get } from '../api.js';
import { t, addTexts } from '../i18n.js';
import { mountLayout } from '../layout.js';
import { el, clear, formatTime } from '../util.js';
import { dataTable, autoRefresh } from '../datatable.js';
import { AS_ICON, ROUTER_ICON } from '../device-icons.js';
import { baseOptions, circlePositions, hideTooltip, tooltip } from '../graph.js';
import { deviceLink } from '../device-links.js';

addTexts({
  en: {
    'bgp.title': 'BGP topology',
    'bgp.all': 'All autonomous systems',
    'bgp.asView': 'AS {as}',
    'bgp.back': 'Back to all AS',
    'bgp.hintAll': 'Each cloud is an autonomous system with the number of its known routers; click one to open it.',
    'bgp.hintOne': 'The routers of AS {as} and the autonomous systems they peer with.',
    'bgp.empty': 'No BGP peer has been read from the devices yet.',
    'bgp.peersAll': 'BGP peers',
    'bgp.peersOne': 'BGP peers of AS {as}',
    'bgp.localAs': 'Local AS',
    'bgp.localAddr': 'Local address',
    'bgp.remoteAddr': 'Peer address',
    'bgp.remoteAs': 'Peer AS',
    'bgp.state': 'State',
    'bgp.version': 'Version',
    'bgp.syncTime': 'Read at',
    'bgp.members': '{n} routers',
    'bgp.member': '1 router',
    'bgp.peerings': '{n} peering records',
    'bgp.filter': 'Filter',
    'bgp.filterHint': 'device, address, AS…',
    'bgp.established': 'Established',
    'bgp.notEstablished': 'Not established',
  },
  zh: {
    'bgp.title': 'BGP 拓扑',
    'bgp.all': '全部自治系统',
    'bgp.asView': 'AS {as}',
    'bgp.back': '返回全部 AS',
    'bgp.hintAll': '每朵云是一个自治系统，数字为其已知路由器数；点击打开。',
    'bgp.hintOne': 'AS {as} 的路由器及其对等的自治系统。',
    'bgp.empty': '尚未从设备读取到 BGP 邻居。',
    'bgp.peersAll': 'BGP 邻居',
    'bgp.peersOne': 'AS {as} 的 BGP 邻居',
    'bgp.localAs': '本地 AS',
    'bgp.localAddr': '本地地址',
    'bgp.remoteAddr': '邻居地址',
    'bgp.remoteAs': '邻居 AS',
    'bgp.state': '状态',
    'bgp.version': '版本',
    'bgp.syncTime': '读取时间',
    'bgp.members': '{n} 台路由器',
    'bgp.member': '1 台路由器',
    'bgp.peerings': '{n} 条邻居记录',
    'bgp.filter': '筛选',
    'bgp.filterHint': '设备、地址、AS…',
    'bgp.established': '已建立',
    'bgp.notEstablished': '未建立',
  },
});

mountLayout('topology-bgp', 'bgp.title');

// bgpPeerState values of the BGP MIB.
const PEER_STATES = { 1: 'idle', 2: 'connect', 3: 'active', 4: 'openSent', 5: 'openConfirm', 6: 'established' };

const container = document.getElementById('graph');
const nodes = new vis.DataSet();
const edges = new vis.DataSet();
const network = new vis.Network(container, { nodes, edges }, baseOptions({
  edges: { ...baseOptions().edges, arrows: { to: false } },
}));
window.topology = { network, nodes, edges };
let names = {};
let selectedAs = '';

// A failed request has been shown to the user (a toast) by the API module: nothing more to do.
const handled = (action) => (...args) => Promise.resolve().then(() => action(...args)).catch(() => {});

function asFromHash() {
  const match = /^#as=(\d+)$/.exec(window.location.hash);
  return match ? match[1] : '';
}

function memberText(n) {
  return n === 1 ? t('bgp.member') : t('bgp.members', { n });
}

function asNode(node, position) {
  return {
    id: `as:${node.id}`,
    label: `${node.label}\n${memberText(node.counter)}`,
    image: AS_ICON,
    size: 30 + Math.min(node.counter, 10) * 2,
    ...position,
    title: tooltip([node.label, memberText(node.counter)]),
    asNumber: node.id,
  };
}

function deviceNode(node, position) {
  return { id: `dev:${node.id}`, label: node.label, image: ROUTER_ICON, size: 22, ...position, title: tooltip([node.label]) };
}

function endpoint(id, topo) {
  const isDevice = topo.nodes.some((node) => node.type === 'device' && node.id === id);
  return isDevice ? `dev:${id}` : `as:${id}`;
}

function draw(topo) {
  const list = (topo && topo.nodes) || [];
  const devices = list.filter((node) => node.type === 'device');
  const systems = list.filter((node) => node.type !== 'device');
  hideTooltip(container);
  nodes.clear();
  edges.clear();
  // In the view of one AS its routers sit in the middle and the AS they peer with around them.
  const inner = circlePositions(devices.length, devices.length > 1 ? 90 : 0);
  const outer = circlePositions(systems.length, (selectedAs ? 150 : 110) + systems.length * 25);
  nodes.add([...devices.map((node, i) => deviceNode(node, inner[i])), ...systems.map((node, i) => asNode(node, outer[i]))]);
  edges.add(((topo && topo.edges) || []).map((edge) => ({
    id: edge.id,
    from: endpoint(edge.from, topo),
    to: endpoint(edge.to, topo),
    width: 1 + Math.min(edge.counter, 8),
    label: edge.counter > 1 ? String(edge.counter) : undefined,
    title: tooltip([edge.id, t('bgp.peerings', { n: edge.counter })]),
    selfReference: { size: 26, angle: Math.PI / 4 },
  })));
  container.classList.toggle('is-empty', list.length === 0);
  container.dataset.empty = t('bgp.empty');
  network.fit({ animation: false });
}

function peerRow(peer) {
  const state = PEER_STATES[peer.peerState] || String(peer.peerState);
  const name = names[peer.srcAddr];
  return el('tr', {},
    el('td', {}, name ? el('span', {}, deviceLink(peer.srcAddr, el('strong', {}, name)),
      el('div', { class: 'muted mono' }, deviceLink(peer.srcAddr)))
      : el('span', { class: 'mono' }, deviceLink(peer.srcAddr))),
    el('td', { class: 'num' }, String(peer.localAs)),
    el('td', { class: 'mono hide-narrow' }, peer.peerLocalAddr || '-'),
    el('td', { class: 'mono' }, peer.peerRemoteAddr),
    el('td', { class: 'num' }, String(peer.peerRemoteAs)),
    el('td', {}, el('span', { class: peer.peerState === 6 ? 'badge ok' : 'badge warn' }, state)),
    el('td', { class: 'hide-narrow' }, peer.peerVersion || '-'),
    el('td', { class: 'hide-narrow' }, formatTime(peer.syncTime)));
}

function drawCrumbs() {
  const crumbs = clear(document.getElementById('crumbs'));
  const all = el('a', { href: '#' }, t('bgp.all'));
  crumbs.append(all);
  if (selectedAs) crumbs.append(' › ', el('strong', {}, t('bgp.asView', { as: selectedAs })));
  document.getElementById('back').hidden = !selectedAs;
  document.getElementById('hint').textContent = selectedAs ? t('bgp.hintOne', { as: selectedAs }) : t('bgp.hintAll');
  document.getElementById('peers-title').textContent =
    selectedAs ? t('bgp.peersOne', { as: selectedAs }) : t('bgp.peersAll');
}

function peerText(peer) {
  return [names[peer.srcAddr], peer.srcAddr, peer.localAs, peer.peerLocalAddr, peer.peerRemoteAddr, peer.peerRemoteAs,
    PEER_STATES[peer.peerState]].filter((v) => v !== undefined && v !== null).join(' ').toLowerCase();
}

const peerTable = dataTable({
  table: document.getElementById('peers'),
  form: document.getElementById('peer-filters'),
  key: (peer) => `${peer.srcAddr} ${peer.peerLocalAddr} ${peer.peerRemoteAddr} ${peer.localAs}`,
  row: peerRow,
  filter: (peer, values) => !values.text || peerText(peer).includes(values.text.trim().toLowerCase()),
  statuses: {
    options: [['established', 'bgp.established'], ['other', 'bgp.notEstablished']],
    test: (peer, status) => (status === 'established') === (peer.peerState === 6),
  },
  columns: [
    { name: 'device', value: (peer) => names[peer.srcAddr] || peer.srcAddr },
    { name: 'localAs', value: (peer) => Number(peer.localAs) },
    { name: 'localAddr', value: (peer) => peer.peerLocalAddr },
    { name: 'peerAddr', value: (peer) => peer.peerRemoteAddr },
    { name: 'peerAs', value: (peer) => Number(peer.peerRemoteAs) },
    { name: 'state', value: (peer) => (peer.peerState === 6 ? 0 : 7 - Number(peer.peerState)) },
    { name: 'version', value: (peer) => peer.peerVersion },
    { name: 'read', value: (peer) => Date.parse(peer.syncTime) || null },
  ],
});

// The graph and the peers; the timer refreshes only the peers, leaving the graph as the user moved it.
async function load({ graph = true } = {}) {
  selectedAs = asFromHash();
  drawCrumbs();
  const [topo, peers, ipNames] = await Promise.all([
    graph ? get('/bgp/topo', selectedAs ? { aas: selectedAs } : {}) : null,
    get('/bgp/peers'),
    get('/device/ipName'),
  ]);
  names = ipNames || {};
  if (graph) draw(topo);
  const shown = (peers || []).filter((peer) => !selectedAs || String(peer.localAs) === selectedAs);
  peerTable.setData(shown);
}

network.on('click', (event) => {
  const node = event.nodes.length ? nodes.get(event.nodes[0]) : null;
  if (node && node.asNumber && node.asNumber !== selectedAs) window.location.hash = `as=${node.asNumber}`;
});
const timer = autoRefresh(handled(() => load({ graph: false })), document.querySelector('.page-head .actions'));
const loadAll = () => handled(load)().finally(timer.loaded);
window.addEventListener('hashchange', loadAll);
document.getElementById('back').addEventListener('click', () => { window.location.hash = ''; });
document.getElementById('fit').addEventListener('click', () => network.fit({ animation: true }));
document.getElementById('refresh').addEventListener('click', loadAll);
await loadAll();
