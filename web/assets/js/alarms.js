// What the active and the cleared alarm lists share: texts, the level of an alarm and its row.
import { t, addTexts } from './i18n.js';
import { el, formatTime } from './util.js';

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
  },
});

// An alarm concerns a port when its object is a port ID ("<device address>:<index>"), else the
// device itself (whose object is its address).
const PORT_ID = /^\d{1,3}(\.\d{1,3}){3}:\d+$/;
export function isPortAlarm(alarm) {
  return PORT_ID.test(alarm.ao || '');
}

export function levelBadge(alarm) {
  return isPortAlarm(alarm)
    ? el('span', { class: 'badge warn' }, t('alarms.portLevel'))
    : el('span', { class: 'badge danger' }, t('alarms.deviceLevel'));
}

export function stat(label, value, kind) {
  return el('div', { class: `stat ${kind || ''}` },
    el('div', { class: 'label' }, label), el('div', { class: 'value' }, String(value)));
}

// The cells every alarm row has, after the ones a list puts first.
export function alarmCells(alarm) {
  return [
    el('td', {}, levelBadge(alarm)),
    el('td', {}, el('strong', {}, alarm.displayName || alarm.name), el('div', { class: 'muted' }, alarm.description || '')),
    el('td', {}, alarm.deviceName || '-', el('div', { class: 'muted mono' }, alarm.deviceIp || '')),
    el('td', {}, alarm.aom || alarm.ao || '-'),
    el('td', { class: 'hide-narrow' }, formatTime(alarm.createTime)),
  ];
}

export function alarmHeads() {
  return [
    el('th', {}, t('alarms.level')),
    el('th', {}, t('alarms.alarm')),
    el('th', {}, t('common.device')),
    el('th', {}, t('alarms.object')),
    el('th', { class: 'hide-narrow' }, t('alarms.created')),
  ];
}

// Text that a filter box searches in.
export function alarmText(alarm) {
  return [alarm.displayName, alarm.name, alarm.deviceName, alarm.deviceIp, alarm.aom, alarm.description]
    .filter(Boolean).join(' ').toLowerCase();
}
