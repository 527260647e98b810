// What every page shows of a device the same way: the link to its device page, its status (never
// synchronised, offline, online with active alarms, online), the state of a port (up, down, or
// down by the administrator) and a port's link speed.
//
//   deviceLink('10.0.0.1', 'core-1')        -> <a href="/device.html?ip=10.0.0.1">core-1</a>
//   deviceHref('10.0.0.1', 3)               -> "/device.html?ip=10.0.0.1#port-3"
//   deviceStatusBadge(device, alarmCount)   -> a badge; alarmCount: the device's active alarms
import { t, addTexts } from './i18n.js';
import { el } from './util.js';

addTexts({
  en: {
    'device.neverSynced': 'Never synchronised',
    'device.alarmed': 'Online · {n} alarms',
    'device.alarmedOne': 'Online · 1 alarm',
    'device.offlineAlarmed': 'Offline · {n} alarms',
    'port.up': 'Up',
    'port.down': 'Down',
    'port.adminDown': 'Admin down',
    'port.testing': 'Testing',
    'port.removed': 'Removed',
  },
  zh: {
    'device.neverSynced': '从未同步',
    'device.alarmed': '在线 · {n} 条告警',
    'device.alarmedOne': '在线 · 1 条告警',
    'device.offlineAlarmed': '离线 · {n} 条告警',
    'port.up': '连接',
    'port.down': '断开',
    'port.adminDown': '管理关闭',
    'port.testing': '测试',
    'port.removed': '已移除',
  },
});

const ZERO_TIME = /^0001-01-01/;

export function deviceHref(ip, portIndex) {
  const href = `/device.html?ip=${encodeURIComponent(ip)}`;
  return portIndex === undefined || portIndex === null || portIndex === '' ? href : `${href}#port-${portIndex}`;
}

// A link to the device page of `ip`; `text` defaults to the address.
export function deviceLink(ip, text, attributes = {}) {
  if (!ip) return text ?? '-';
  return el('a', { href: deviceHref(ip), class: 'device-link', ...attributes }, text || ip);
}

// A port ID is "<device address>:<ifIndex>"; its device part and its index.
export function splitPortID(id) {
  const text = String(id || '');
  const colon = text.indexOf(':');
  if (colon < 0) return { ip: text, index: '' };
  return { ip: text.slice(0, colon), index: text.slice(colon + 1).split(':')[0] };
}

// Whether a synchronisation has ever succeeded. A device stored before the time of the last
// success was kept has none: it counts as synchronised when the agent's identity (sysObjectID)
// was read at some time.
export function everSynced(device) {
  const ok = device.syncOkTime;
  if (ok && !ZERO_TIME.test(ok)) return true;
  return Boolean(device.oid);
}

// kind: 'never', 'offline', 'alarmed', 'online'.
export function deviceState(device, alarmCount = 0) {
  if (!everSynced(device)) return 'never';
  if (!device.online) return 'offline';
  return alarmCount > 0 ? 'alarmed' : 'online';
}

export function deviceStatusBadge(device, alarmCount = 0) {
  const state = deviceState(device, alarmCount);
  const text = {
    never: () => t('device.neverSynced'),
    offline: () => (alarmCount > 0 ? t('device.offlineAlarmed', { n: alarmCount }) : t('common.offline')),
    alarmed: () => (alarmCount === 1 ? t('device.alarmedOne') : t('device.alarmed', { n: alarmCount })),
    online: () => t('common.online'),
  }[state]();
  const kind = { never: 'neutral', offline: 'danger', alarmed: 'warn', online: 'ok' }[state];
  return el('span', { class: `badge ${kind}`, dataset: { state } }, text);
}

// The active alarms per device address (a port's alarm counts for its device).
export function alarmCountsByDevice(alarms) {
  const counts = new Map();
  for (const alarm of alarms || []) {
    const ip = alarmDeviceIp(alarm);
    if (ip) counts.set(ip, (counts.get(ip) || 0) + 1);
  }
  return counts;
}

// The address of the device an alarm concerns: the device part of its object (a port ID or an
// address), else of the address it carries.
export function alarmDeviceIp(alarm) {
  return splitPortID(alarm.ao || alarm.deviceIp).ip;
}

// The device page of an alarm, at the port when the alarm concerns one.
export function alarmHref(alarm) {
  const { ip, index } = splitPortID(alarm.ao || alarm.deviceIp);
  return ip ? deviceHref(ip, index) : null;
}

// kind: 'removed', 'admin-down' (switched off: not a fault), 'up', 'testing', 'down'.
export function portState(port) {
  if (port.removed) return 'removed';
  if (port.admin === 2) return 'admin-down';
  if (port.oper === 1) return 'up';
  if (port.admin === 3 || port.oper === 3) return 'testing';
  return 'down';
}

export function portStateBadge(port) {
  const state = portState(port);
  const look = {
    removed: ['', 'port.removed'],
    'admin-down': ['neutral', 'port.adminDown'],
    up: ['ok', 'port.up'],
    testing: ['info', 'port.testing'],
    down: ['danger', 'port.down'],
  }[state];
  return el('span', { class: `badge ${look[0]}`, dataset: { state } }, t(look[1]));
}

// The 32-bit ifSpeed stops at this value; ifHighSpeed (Mbit/s) then gives the speed.
export const SPEED_CEILING = 4294967295;

// A port's link speed in bit/s: the usable speed when set, else ifHighSpeed where ifSpeed saturates.
export function portSpeed(port) {
  if (Number(port.realSpeed) > 0) return Number(port.realSpeed);
  const speed = Number(port.speed) || 0;
  const high = Number(port.highSpeed) || 0;
  return speed >= SPEED_CEILING && high > 0 ? high * 1e6 : speed;
}
