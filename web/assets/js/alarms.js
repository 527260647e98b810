// What the active and the cleared alarm lists share: texts, the severity and the level of an
// alarm, the device names (an operator's alias before the sysName), and its row.
import { t, addTexts } from './i18n.js';
import { el, clear, formatTime } from './util.js';
import { alarmHref } from './device-links.js';

addTexts({
  en: {
    'alarms.title': 'Active alarms',
    'cleared.title': 'Cleared alarms',
    'alarms.level': 'Level',
    'alarms.alarm': 'Alarm',
    'alarms.object': 'Object',
    'alarms.created': 'Raised',
    'alarms.updated': 'Last seen',
    'alarms.counter': 'Count',
    'alarms.source': 'Source',
    'alarms.clearedAt': 'Cleared',
    'alarms.clearedBy': 'Cleared by',
    'alarms.deviceLevel': 'Device',
    'alarms.portLevel': 'Port',
    'alarms.severity': 'Severity',
    'alarms.sortBy': 'Sort by',
    'alarms.sortSeverity': 'Severity',
    'alarms.sortUpdated': 'Last seen',
    'alarms.sortCreated': 'Raised',
    'severity.critical': 'Critical',
    'severity.major': 'Major',
    'severity.minor': 'Minor',
    'severity.warning': 'Warning',
    'severity.info': 'Info',
    'severity.none': 'Undefined',
  },
  zh: {
    'alarms.title': '活动告警',
    'cleared.title': '已清除告警',
    'alarms.level': '级别',
    'alarms.alarm': '告警',
    'alarms.object': '对象',
    'alarms.created': '产生时间',
    'alarms.updated': '最近时间',
    'alarms.counter': '次数',
    'alarms.source': '来源',
    'alarms.clearedAt': '清除时间',
    'alarms.clearedBy': '清除方式',
    'alarms.deviceLevel': '设备',
    'alarms.portLevel': '端口',
    'alarms.severity': '严重程度',
    'alarms.sortBy': '排序',
    'alarms.sortSeverity': '严重程度',
    'alarms.sortUpdated': '最近时间',
    'alarms.sortCreated': '产生时间',
    'severity.critical': '严重',
    'severity.major': '主要',
    'severity.minor': '次要',
    'severity.warning': '警告',
    'severity.info': '提示',
    'severity.none': '未定义',
  },
});

// An alarm concerns a port when its object is a port ID ("<device address>:<index>"), else the
// device itself (whose object is its address).
const PORT_ID = /^\d{1,3}(\.\d{1,3}){3}:\d+$/;
export function isPortAlarm(alarm) {
  return PORT_ID.test(alarm.ao || '');
}

// The severities of alarm.conf that the pages know, most urgent first; any other text sorts after
// them by name, and an alarm whose name alarm.conf does not define ("") comes last.
export const SEVERITIES = ['critical', 'major', 'minor', 'warning', 'info'];

export function severityRank(severity) {
  const known = SEVERITIES.indexOf(severity);
  if (known >= 0) return known;
  return severity ? SEVERITIES.length : SEVERITIES.length + 1;
}

export function compareSeverity(a, b) {
  return severityRank(a) - severityRank(b) || (a || '').localeCompare(b || '');
}

export function severityLabel(severity) {
  if (!severity) return t('severity.none');
  return SEVERITIES.includes(severity) ? t(`severity.${severity}`) : severity;
}

// The class that colours an alarm of that severity (its badge and its row's edge).
export function severityClass(severity) {
  return `sev-${SEVERITIES.includes(severity) ? severity : 'none'}`;
}

export function severityBadge(alarm) {
  return el('span', { class: `badge ${severityClass(alarm.severity)}`, dataset: { severity: alarm.severity || '' } },
    severityLabel(alarm.severity));
}

// The severities among some alarms, most urgent first.
export function severitiesOf(alarms) {
  return [...new Set(alarms.map((alarm) => alarm.severity || ''))].sort(compareSeverity);
}

// The orders a list can be sorted in: by severity (then the latest first), or by a time.
export const SORTS = {
  severity: (a, b) => compareSeverity(a.severity, b.severity) || Date.parse(b.updateTime) - Date.parse(a.updateTime),
  updated: (a, b) => Date.parse(b.updateTime) - Date.parse(a.updateTime),
  created: (a, b) => Date.parse(b.createTime) - Date.parse(a.createTime),
};

export function sortSelect(name = 'sort') {
  return el('label', {}, t('alarms.sortBy'), el('select', { name },
    el('option', { value: 'severity' }, t('alarms.sortSeverity')),
    el('option', { value: 'updated' }, t('alarms.sortUpdated')),
    el('option', { value: 'created' }, t('alarms.sortCreated'))));
}

// A select of the severities present (and "all"), keeping the choice when the list changes.
export function fillSeveritySelect(select, alarms) {
  const chosen = select.value;
  const present = severitiesOf(alarms);
  if (chosen && !present.includes(chosen)) present.push(chosen);
  clear(select).append(el('option', { value: '' }, t('common.all')),
    ...present.map((severity) => el('option', { value: severity || '-', selected: (severity || '-') === chosen },
      severityLabel(severity))));
}

// Whether an alarm passes a severity select's value ('' all, '-' the undefined severity).
export function severityMatches(alarm, chosen) {
  return !chosen || (chosen === '-' ? !alarm.severity : alarm.severity === chosen);
}

// The operators' aliases of the devices by address, for naming the device of an alarm. The alias
// is looked up by the device part of the alarm's address (a port ID is "<device>:<index>").
let aliases = new Map();
export async function loadAliases(get) {
  try {
    const devices = (await get('/device/all', undefined, { quiet: true })) || [];
    aliases = new Map(devices.filter((device) => device.alias).map((device) => [device.IP, device.alias]));
  } catch {
    aliases = new Map();  // the names the alarms carry are still shown
  }
}

function aliasOf(alarm) {
  return aliases.get((alarm.deviceIp || '').split(':')[0]) || '';
}

// Neutral: the colour of an alarm is its severity's.
export function levelBadge(alarm) {
  return isPortAlarm(alarm)
    ? el('span', { class: 'badge level' }, t('alarms.portLevel'))
    : el('span', { class: 'badge level' }, t('alarms.deviceLevel'));
}

export function stat(label, value, kind) {
  return el('div', { class: `stat ${kind || ''}` },
    el('div', { class: 'label' }, label), el('div', { class: 'value' }, String(value)));
}

// The device of an alarm, linked to its device page (at the port for a port's alarm).
function deviceCell(alarm, alias) {
  const href = alarmHref(alarm);
  const name = alias || alarm.deviceName || alarm.deviceIp || '-';
  return el('td', {}, href ? el('a', { href, class: 'device-link' }, name) : name,
    alias && alarm.deviceName ? el('span', { class: 'muted sysname' }, ` ${alarm.deviceName}`) : null,
    el('div', { class: 'muted mono' }, href ? el('a', { href }, alarm.deviceIp || '') : alarm.deviceIp || ''));
}

// The cells every alarm row has, after the ones a list puts first.
export function alarmCells(alarm) {
  const alias = aliasOf(alarm);
  return [
    el('td', {}, severityBadge(alarm)),
    el('td', { class: 'hide-narrow' }, levelBadge(alarm)),
    el('td', {}, el('strong', {}, alarm.displayName || alarm.name), el('div', { class: 'muted' }, alarm.description || '')),
    deviceCell(alarm, alias),
    el('td', { class: 'hide-narrow' }, alarm.aom || alarm.ao || '-'),
    el('td', { class: 'hide-narrow' }, formatTime(alarm.createTime)),
  ];
}

export function alarmHeads() {
  return [
    el('th', {}, t('alarms.severity')),
    el('th', { class: 'hide-narrow' }, t('alarms.level')),
    el('th', {}, t('alarms.alarm')),
    el('th', {}, t('common.device')),
    el('th', { class: 'hide-narrow' }, t('alarms.object')),
    el('th', { class: 'hide-narrow' }, t('alarms.created')),
  ];
}

// Text that a filter box searches in.
export function alarmText(alarm) {
  return [alarm.displayName, alarm.name, alarm.deviceName, aliasOf(alarm), alarm.deviceIp, alarm.aom,
    alarm.description, alarm.ackNote]
    .filter(Boolean).join(' ').toLowerCase();
}

// The sort keys of the columns of alarmHeads(), for a list's column heads.
export function alarmColumns() {
  return [
    { name: 'severity', value: (alarm) => severityRank(alarm.severity) },
    { name: 'level', value: (alarm) => (isPortAlarm(alarm) ? 1 : 0) },
    { name: 'alarm', value: (alarm) => alarm.displayName || alarm.name },
    { name: 'device', value: (alarm) => aliasOf(alarm) || alarm.deviceName || alarm.deviceIp },
    { name: 'object', value: (alarm) => alarm.aom || alarm.ao },
    { name: 'raised', value: (alarm) => Date.parse(alarm.createTime) || null },
  ];
}
