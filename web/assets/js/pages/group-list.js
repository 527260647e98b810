// The group page: device groups and port groups, with how many devices or ports each holds;
// search by type and name, add, remove (the server refuses its own protected groups).
import { get, post, toast } from '../api.js';
import { t, addTexts, serverText } from '../i18n.js';
import { mountLayout } from '../layout.js';
import { el, fillRows, openDialog, confirmDialog } from '../util.js';

addTexts({
  en: {
    'groups.title': 'Groups',
    'groups.add': 'Add group',
    'groups.deviceGroup': 'Device group',
    'groups.portGroup': 'Port group',
    'groups.otherType': 'Type {type}',
    'groups.nameHint': 'part of the name',
    'groups.members': 'Members',
    'groups.membersDevices': '{n} devices',
    'groups.membersPorts': '{n} ports',
    'groups.oneDevice': '1 device',
    'groups.onePort': '1 port',
    'groups.total': 'All groups',
    'groups.deviceGroups': 'Device groups',
    'groups.portGroups': 'Port groups',
    'groups.nameRequired': 'Enter a name.',
    'groups.added': 'Group {name} added',
    'groups.removed': 'Group {name} removed',
    'groups.removeTitle': 'Remove group',
    'groups.removeText': 'Remove the group {name}? Its devices and ports keep their group ID but are no longer listed under a group.',
  },
  zh: {
    'groups.title': '分组',
    'groups.add': '添加分组',
    'groups.deviceGroup': '设备分组',
    'groups.portGroup': '端口分组',
    'groups.otherType': '类型 {type}',
    'groups.nameHint': '名称的一部分',
    'groups.members': '成员',
    'groups.membersDevices': '{n} 台设备',
    'groups.membersPorts': '{n} 个端口',
    'groups.oneDevice': '1 台设备',
    'groups.onePort': '1 个端口',
    'groups.total': '全部分组',
    'groups.deviceGroups': '设备分组',
    'groups.portGroups': '端口分组',
    'groups.nameRequired': '请输入名称。',
    'groups.added': '已添加分组 {name}',
    'groups.removed': '已移除分组 {name}',
    'groups.removeTitle': '移除分组',
    'groups.removeText': '移除分组 {name}？其设备和端口仍保留分组 ID，但不再归入任何分组。',
  },
});

mountLayout('group-list', 'groups.title');

// A failed request has been shown to the user (a toast) by the API module: nothing more to do.
const handled = (action) => (...args) => Promise.resolve().then(() => action(...args)).catch(() => {});

const searchForm = document.getElementById('search');
const tbody = document.querySelector('#groups tbody');
const counts = document.getElementById('counts');

function typeBadge(type) {
  if (type === 1) return el('span', { class: 'badge info' }, t('groups.deviceGroup'));
  if (type === 2) return el('span', { class: 'badge ok' }, t('groups.portGroup'));
  return el('span', { class: 'badge' }, t('groups.otherType', { type }));
}

// How many devices and ports point to each group ID.
async function memberCounts() {
  const [devices, ports] = await Promise.all([get('/device/all'), get('/port/all')]);
  const tally = (items, key) => {
    const map = new Map();
    for (const item of items || []) map.set(item[key], (map.get(item[key]) || 0) + 1);
    return map;
  };
  return { devices: tally(devices, 'groupID'), ports: tally(ports, 'groupId') };
}

function members(group, tallies) {
  const count = (map, one, many) => {
    const n = map.get(group.id) || 0;
    return n === 1 ? t(one) : t(many, { n });
  };
  if (group.type === 1) return count(tallies.devices, 'groups.oneDevice', 'groups.membersDevices');
  if (group.type === 2) return count(tallies.ports, 'groups.onePort', 'groups.membersPorts');
  return '-';
}

function showCounts(all) {
  const stat = (label, value, kind) => el('div', { class: `stat ${kind}` },
    el('div', { class: 'label' }, label), el('div', { class: 'value' }, String(value)));
  counts.replaceChildren(
    stat(t('groups.total'), all.length, ''),
    stat(t('groups.deviceGroups'), all.filter((g) => g.type === 1).length, 'ok'),
    stat(t('groups.portGroups'), all.filter((g) => g.type === 2).length, 'warn'));
}

async function removeGroup(group) {
  if (!await confirmDialog(t('groups.removeTitle'), t('groups.removeText', { name: serverText(group.name) }),
    t('common.remove'))) return;
  await post('/group/remove', { id: group.id });
  toast(t('groups.removed', { name: serverText(group.name) }), 'ok');
  await load();
}

function row(group, tallies) {
  return el('tr', { dataset: { id: group.id } },
    el('td', {}, el('strong', {}, serverText(group.name))),
    el('td', {}, typeBadge(group.type)),
    el('td', { class: 'mono hide-narrow' }, group.id),
    el('td', { class: 'num' }, members(group, tallies)),
    el('td', { class: 'actions' },
      el('button', { type: 'button', class: 'small danger', onclick: handled(() => removeGroup(group)) }, t('common.remove'))));
}

async function load() {
  const form = new FormData(searchForm);
  const [all, found, tallies] = await Promise.all([
    get('/group/all'),
    post('/group/search', { type: form.get('type'), namePattern: form.get('namePattern').trim() }),
    memberCounts(),
  ]);
  showCounts(all || []);
  fillRows(tbody, (found || []).map((group) => row(group, tallies)), 5);
}

async function addGroup() {
  const name = el('input', { name: 'name', required: true, autocomplete: 'off' });
  const type = el('select', { name: 'type' },
    el('option', { value: '1' }, t('groups.deviceGroup')),
    el('option', { value: '2' }, t('groups.portGroup')));
  const error = el('div', { class: 'error', role: 'alert' });
  const body = el('form', { class: 'form', onsubmit: (event) => event.preventDefault() },
    el('label', {}, t('common.name'), name),
    el('label', {}, t('common.type'), type),
    error);
  await openDialog({
    title: t('groups.add'),
    body,
    buttons: [
      { label: t('common.cancel'), value: null },
      {
        label: t('common.add'),
        class: 'primary',
        action: async () => {
          const text = name.value.trim();
          if (!text) {
            error.textContent = t('groups.nameRequired');
            name.setAttribute('aria-invalid', 'true');
            return false;
          }
          const group = await post('/group/add', { name: text, type: type.value });
          toast(t('groups.added', { name: group.name }), 'ok');
          await load();
          return true;
        },
      },
    ],
  });
}

searchForm.addEventListener('submit', (event) => {
  event.preventDefault();
  handled(load)();
});
searchForm.addEventListener('reset', () => setTimeout(handled(load)));
document.getElementById('refresh').addEventListener('click', handled(load));
document.getElementById('add').addEventListener('click', handled(addGroup));
handled(load)();
