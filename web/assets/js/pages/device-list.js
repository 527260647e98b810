// The device list: search, add, SNMP test, synchronise, edit, monitor switch, remove, counts.
import { get, post, toast, ApiError } from '../api.js';
import { t, addTexts, serverText } from '../i18n.js';
import { deviceLink, deviceStatusBadge, everSynced, alarmCountsByDevice } from '../device-links.js';
import { mountLayout } from '../layout.js';
import { el, clear, formatTime, openDialog, confirmDialog, monitorSwitch } from '../util.js';
import { dataTable, autoRefresh, compareValues, addressKey } from '../datatable.js';

addTexts({
  en: {
    'devices.title': 'Devices',
    'devices.add': 'Add device',
    'devices.ipHint': 'e.g. 10.1',
    'devices.location': 'Location',
    'devices.syncTime': 'Synchronised',
    'devices.community': 'Community',
    'devices.detectType': 'Detection',
    'devices.test': 'Test',
    'devices.sync': 'Sync',
    'devices.noGroup': '(no group)',
    'devices.anyType': 'Any type',
    'devices.testOk': '{ip} answers SNMP',
    'devices.syncOk': '{ip} synchronised',
    'devices.syncing': 'Synchronising {ip}…',
    'devices.added': '{ip} added; synchronise it to read its ports',
    'devices.exists': 'A device with this address exists already',
    'devices.removeTitle': 'Remove device',
    'devices.removeText': 'Remove {ip} and all its ports from the inventory?',
    'devices.removed': '{ip} removed',
    'devices.protected': 'This device is the management server itself and cannot be removed',
    'devices.editTitle': 'Edit {ip}',
    'devices.addTitle': 'Add a device',
    'devices.keepHint': 'An empty field keeps the stored value.',
    'devices.ipRequired': 'Enter the device\'s address',
    'devices.ipInvalid': 'Not an IPv4 address',
    'devices.monitorOn': 'Monitoring {ip}',
    'devices.monitorOff': 'Stopped monitoring {ip}',
    'devices.online': 'Online',
    'devices.offline': 'Offline',
    'devices.alarmed': 'With active alarms',
    'devices.alias': 'Alias',
    'devices.aliasHint': 'Your name for the device; kept when it is synchronised. Empty shows the system name.',
    'devices.version': 'SNMP version',
    'devices.v3User': 'User',
    'devices.authProto': 'Authentication',
    'devices.authPass': 'Authentication pass phrase',
    'devices.privProto': 'Privacy',
    'devices.privPass': 'Privacy pass phrase',
    'devices.context': 'Context',
    'devices.none': 'None',
    'devices.passHint': 'At least 8 characters.',
    'devices.keepPass': 'Leave empty to keep the stored pass phrase.',
  },
  zh: {
    'devices.title': '设备',
    'devices.add': '添加设备',
    'devices.ipHint': '例如 10.1',
    'devices.location': '位置',
    'devices.syncTime': '同步时间',
    'devices.community': '团体名',
    'devices.detectType': '检测方式',
    'devices.test': '测试',
    'devices.sync': '同步',
    'devices.noGroup': '（无分组）',
    'devices.anyType': '所有类型',
    'devices.testOk': '{ip} SNMP 响应正常',
    'devices.syncOk': '{ip} 已同步',
    'devices.syncing': '正在同步 {ip}…',
    'devices.added': '已添加 {ip}；同步后可读取其端口',
    'devices.exists': '该地址的设备已存在',
    'devices.removeTitle': '移除设备',
    'devices.removeText': '从清单中移除 {ip} 及其所有端口？',
    'devices.removed': '已移除 {ip}',
    'devices.protected': '该设备是管理服务器本身，不能移除',
    'devices.editTitle': '编辑 {ip}',
    'devices.addTitle': '添加设备',
    'devices.keepHint': '留空则保留原值。',
    'devices.ipRequired': '请输入设备地址',
    'devices.ipInvalid': '不是有效的 IPv4 地址',
    'devices.monitorOn': '开始监控 {ip}',
    'devices.monitorOff': '停止监控 {ip}',
    'devices.online': '在线',
    'devices.offline': '离线',
    'devices.alarmed': '有活动告警',
    'devices.alias': '别名',
    'devices.aliasHint': '自定义的设备名称，同步时保留；留空则显示系统名称。',
    'devices.version': 'SNMP 版本',
    'devices.v3User': '用户名',
    'devices.authProto': '认证协议',
    'devices.authPass': '认证密码',
    'devices.privProto': '加密协议',
    'devices.privPass': '加密密码',
    'devices.context': '上下文',
    'devices.none': '无',
    'devices.passHint': '至少 8 个字符。',
    'devices.keepPass': '留空则保留已保存的密码。',
  },
});

mountLayout('device-list', 'devices.title');

const PROTECTED = '受保护资源';
const IPV4 = /^(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3}$/;
const searchForm = document.getElementById('search');
let groups = [];
let alarmCounts = new Map();

function groupName(id) {
  if (!id) return '-';
  const group = groups.find((g) => g.id === id);
  return serverText(group ? group.name : id);
}

function groupSelect(name, selected, emptyLabel) {
  return el('select', { name },
    el('option', { value: '' }, emptyLabel),
    groups.map((g) => el('option', { value: g.id, selected: g.id === selected }, serverText(g.name))));
}

async function loadFilters() {
  const [deviceGroups, types] = await Promise.all([get('/group/allDeviceGroup'), get('/device/allTypes')]);
  groups = deviceGroups || [];
  const groupFilter = searchForm.elements.groupId;
  clear(groupFilter).append(el('option', { value: '' }, t('common.all')),
    ...groups.map((g) => el('option', { value: g.id }, serverText(g.name))));
  groupFilter.value = table.wanted('groupId');
  const typeFilter = searchForm.elements.deviceType;
  const wantedType = table.wanted('deviceType');
  clear(typeFilter).append(el('option', { value: '' }, t('devices.anyType')),
    ...[...new Set([...(types || []), wantedType])].filter(Boolean).sort().map((type) => el('option', { value: type }, type)));
  typeFilter.value = wantedType;
}

// The server lists the types known at its start; types that devices gained since are added here.
function addTypeOptions(types) {
  const select = searchForm.elements.deviceType;
  const known = new Set([...select.options].map((option) => option.value));
  for (const type of new Set(types)) {
    if (type && !known.has(type)) select.append(el('option', { value: type }, type));
  }
}

async function drawCounts() {
  const counts = await post('/device/statistic');
  const stat = (label, value, kind) => el('div', { class: `stat ${kind}` },
    el('div', { class: 'label' }, label), el('div', { class: 'value' }, String(value)));
  clear(document.getElementById('counts')).append(
    stat(t('common.total'), counts.total, ''),
    stat(t('devices.online'), counts.online, 'ok'),
    stat(t('devices.offline'), counts.offline, counts.offline ? 'danger' : 'ok'));
}

// The operator's alias where one is set, with the system name (sysName) beside it.
function nameCell(device) {
  if (!device.alias) return el('td', { class: 'device-name' }, deviceLink(device.IP, device.name || device.IP));
  return el('td', { class: 'device-name' }, deviceLink(device.IP, el('strong', { class: 'alias' }, device.alias)),
    device.name ? el('div', { class: 'muted sysname', title: 'sysName' }, device.name) : null);
}

function row(device) {
  const ip = device.IP;
  const busy = (button, work) => async () => {
    button.disabled = true;
    try {
      await work();
    } catch {
      // the API module showed the failure
    } finally {
      button.disabled = false;
    }
  };
  const test = el('button', { type: 'button', class: 'small' }, t('devices.test'));
  test.addEventListener('click', busy(test, async () => {
    await post('/device/snmpPing', storedSnmpForm(device));
    toast(t('devices.testOk', { ip }), 'ok');
  }));
  const sync = el('button', { type: 'button', class: 'small' }, t('devices.sync'));
  sync.addEventListener('click', busy(sync, async () => {
    toast(t('devices.syncing', { ip }));
    try {
      await post('/device/sync', { ip });
      toast(t('devices.syncOk', { ip }), 'ok');
    } finally {
      await refresh();
    }
  }));
  return el('tr', { dataset: { ip } },
    el('td', { class: 'status' }, deviceStatusBadge(device, alarmCounts.get(ip) || 0)),
    nameCell(device),
    el('td', { class: 'mono' }, deviceLink(ip)),
    el('td', {}, device.type || '-'),
    el('td', { class: 'hide-narrow' }, groupName(device.groupID)),
    el('td', { class: 'hide-narrow' }, device.Location || '-'),
    el('td', { class: 'hide-narrow sync-time' }, everSynced(device) ? formatTime(device.syncOkTime)
      : el('span', { class: 'muted' }, t('device.neverSynced'))),
    el('td', {}, monitorSwitch(device.monitor, async (on) => {
      await post('/device/setMonitor', { id: ip, monitor: on ? 'true' : 'false' });
      toast(t(on ? 'devices.monitorOn' : 'devices.monitorOff', { ip }), 'ok');
    })),
    el('td', { class: 'actions' }, test, sync,
      el('button', { type: 'button', class: 'small', onclick: () => editDevice(device) }, t('common.edit')),
      el('button', { type: 'button', class: 'small danger', onclick: () => removeDevice(ip) }, t('common.remove'))));
}

const STATUS_TESTS = {
  online: (device) => device.online,
  offline: (device) => !device.online,
  alarmed: (device) => (alarmCounts.get(device.IP) || 0) > 0,
};
const SEARCHED = ['groupId', 'deviceType', 'ip', 'name'];

// The server searches by group, type, address and name; the status and the order apply here.
const table = dataTable({
  table: document.getElementById('devices'),
  form: searchForm,
  key: (device) => device.IP,
  row,
  // The location is matched here: a map marker of several devices links to them by it.
  filter: (device, values) => !values.location || (device.Location || '').includes(values.location.trim()),
  statuses: {
    options: [['online', 'devices.online'], ['offline', 'devices.offline'], ['alarmed', 'devices.alarmed']],
    test: (device, status) => (STATUS_TESTS[status] || (() => true))(device),
  },
  columns: [
    { name: 'status', value: (device) => (device.online ? 1 : 2) },
    { name: 'name', value: (device) => device.alias || device.name },
    { name: 'address', value: (device) => addressKey(device.IP) },
    { name: 'type', value: (device) => device.type },
    { name: 'group', value: (device) => (device.groupID ? groupName(device.groupID) : '') },
    { name: 'location', value: (device) => device.Location },
    { name: 'synchronised', value: (device) => (everSynced(device) ? Date.parse(device.syncOkTime) || null : null) },
    { name: 'monitor', value: (device) => !device.monitor },
    null,
  ],
  order: () => (a, b) => addressKey(a.IP) - addressKey(b.IP) || compareValues(a.IP, b.IP),
  onFilter: () => drawDevices().catch(() => {}),
});

function searchQuery() {
  const values = Object.fromEntries(new FormData(searchForm));
  return Object.fromEntries(SEARCHED.map((name) => [name, values[name] ?? '']));
}

async function drawDevices() {
  const [devices, alarms] = await Promise.all([get('/device/search', searchQuery()),
    get('/alarm/getAllAlarm', undefined, { quiet: true }).catch(() => ({}))]);
  // Acknowledged alarms do not turn a device's status to "alarmed".
  alarmCounts = alarmCountsByDevice(Object.values(alarms || {}).filter((alarm) => !alarm.acked));
  table.setData(devices || []);
  addTypeOptions((devices || []).map((device) => device.type));
}

function refresh() {
  return Promise.allSettled([drawCounts(), drawDevices()]);
}
const timer = autoRefresh(refresh, document.querySelector('.page-head .actions'));

function field(label, input, hint) {
  return el('label', {}, label, input, hint ? el('span', { class: 'hint' }, hint) : null);
}

const AUTH_PROTOCOLS = ['MD5', 'SHA', 'SHA-224', 'SHA-256', 'SHA-384', 'SHA-512'];
const PRIV_PROTOCOLS = ['DES', 'AES'];

function protocolSelect(name, choices, value) {
  return el('select', { name },
    ['', ...choices].map((choice) => el('option', { value: choice, selected: choice === (value || '') },
      choice || t('devices.none'))));
}

// The SNMP version and the SNMPv3 credentials of a dialog; the v3 fields show only for version 3.
// Pass phrases are never shown: editing a device leaves them empty, which keeps the stored ones.
function snmpFields(device = {}, editing = false) {
  const version = el('select', { name: 'version' },
    ['1', '2c', '3'].map((value) => el('option', { value, selected: value === (device.version || '2c') }, `v${value}`)));
  const user = el('input', { name: 'user', value: device.user || '', maxlength: 32, autocomplete: 'off' });
  const authProto = protocolSelect('authProto', AUTH_PROTOCOLS, device.authProto);
  const authPass = el('input', { name: 'authPass', type: 'password', autocomplete: 'new-password' });
  const privProto = protocolSelect('privProto', PRIV_PROTOCOLS, device.privProto);
  const privPass = el('input', { name: 'privPass', type: 'password', autocomplete: 'new-password' });
  const context = el('input', { name: 'context', value: device.context || '', maxlength: 32, autocomplete: 'off' });
  const passHint = editing ? t('devices.keepPass') : t('devices.passHint');
  const v3 = el('div', { class: 'snmp-v3' }, field(t('devices.v3User'), user),
    field(t('devices.authProto'), authProto), field(t('devices.authPass'), authPass, passHint),
    field(t('devices.privProto'), privProto), field(t('devices.privPass'), privPass, passHint),
    field(t('devices.context'), context));
  const showV3 = () => { v3.hidden = version.value !== '3'; };
  version.addEventListener('change', showV3);
  showV3();
  return {
    nodes: [field(t('devices.version'), version), v3],
    values() {
      // An unchanged v1/v2c version is not sent: the form stays what it was before versions.
      if (version.value !== '3') return version.value === (device.version || '2c') ? {} : { version: version.value };
      return {
        version: '3', user: user.value.trim(), authProto: authProto.value, authPass: authPass.value,
        privProto: privProto.value, privPass: privPass.value, context: context.value,
      };
    },
  };
}

// The SNMP test of a stored device: its version and credentials, its stored keys for the pass
// phrases.
function storedSnmpForm(device) {
  const form = { ip: device.IP, community: device.community, version: device.version || '2c' };
  if (form.version !== '3') return form;
  return { ...form, user: device.user, authProto: device.authProto, privProto: device.privProto, context: device.context };
}

async function addDevice() {
  const ip = el('input', { name: 'ip', required: true, placeholder: '192.0.2.1', autocomplete: 'off' });
  const community = el('input', { name: 'community', value: 'public' });
  const group = groupSelect('groupID', '', t('devices.noGroup'));
  const snmp = snmpFields();
  const error = el('div', { class: 'error' });
  const form = el('form', { class: 'form' }, field(t('common.address'), ip), field(t('devices.community'), community),
    ...snmp.nodes, field(t('common.group'), group), error);
  const checkedAddress = () => {
    const address = ip.value.trim();
    const problem = !address ? t('devices.ipRequired') : IPV4.test(address) ? '' : t('devices.ipInvalid');
    ip.setAttribute('aria-invalid', problem ? 'true' : 'false');
    error.textContent = problem;
    return problem ? '' : address;
  };
  await openDialog({
    title: t('devices.addTitle'),
    body: form,
    buttons: [
      { label: t('common.cancel') },
      {
        // Tries the address and community over SNMP without storing anything.
        label: t('devices.test'),
        action: async () => {
          const address = checkedAddress();
          if (!address) return false;
          try {
            await post('/device/snmpPing', { ip: address, community: community.value, ...snmp.values() }, { quiet: true });
            error.textContent = '';
            toast(t('devices.testOk', { ip: address }), 'ok');
          } catch (failure) {
            error.textContent = failure.message;
          }
          return false;
        },
      },
      {
        label: t('common.add'), class: 'primary',
        action: async () => {
          const address = checkedAddress();
          if (!address) return false;
          try {
            await post('/device/add', {
              ip: address, community: community.value, groupID: group.value, ...snmp.values(),
            }, { quiet: true });
          } catch (failure) {
            error.textContent = failure instanceof ApiError && failure.code === 3 ? t('devices.exists') : failure.message;
            return false;
          }
          toast(t('devices.added', { ip: address }), 'ok');
          await refresh();
          return true;
        },
      },
    ],
  });
}

async function editDevice(device) {
  const alias = el('input', { name: 'alias', value: device.alias || '', maxlength: 255, autocomplete: 'off' });
  const name = el('input', { name: 'name', value: device.name || '' });
  const community = el('input', { name: 'community', value: device.community || '' });
  const group = groupSelect('groupID', device.groupID, t('devices.noGroup'));
  const detect = el('select', { name: 'detectType' },
    ['', 'snmp', 'icmp'].map((value) => el('option', { value, selected: value === (device.detectType || '') }, value || '-')));
  const snmp = snmpFields(device, true);
  const error = el('div', { class: 'error' });
  const form = el('form', { class: 'form' }, field(t('devices.alias'), alias, t('devices.aliasHint')),
    field(t('common.name'), name), field(t('devices.community'), community), ...snmp.nodes,
    field(t('common.group'), group), field(t('devices.detectType'), detect), el('p', { class: 'hint' }, t('devices.keepHint')),
    error);
  await openDialog({
    title: t('devices.editTitle', { ip: device.IP }),
    body: form,
    buttons: [
      { label: t('common.cancel') },
      {
        // Tries the dialog's community and credentials; empty pass phrases use the stored keys.
        label: t('devices.test'),
        action: async () => {
          try {
            await post('/device/snmpPing', {
              ip: device.IP, community: community.value || device.community, ...snmp.values(),
            }, { quiet: true });
            error.textContent = '';
            toast(t('devices.testOk', { ip: device.IP }), 'ok');
          } catch (failure) {
            error.textContent = failure.message;
          }
          return false;
        },
      },
      {
        label: t('common.save'), class: 'primary',
        action: async () => {
          try {
            await post('/device/update', {
              ip: device.IP, alias: alias.value, name: name.value, community: community.value, groupID: group.value,
              detectType: detect.value, ...snmp.values(),
            }, { quiet: true });
          } catch (failure) {
            error.textContent = failure.message;
            return false;
          }
          toast(t('common.saved'), 'ok');
          await refresh();
          return true;
        },
      },
    ],
  });
}

async function removeDevice(ip) {
  if (!await confirmDialog(t('devices.removeTitle'), t('devices.removeText', { ip }), t('common.remove'))) return;
  let refusal;
  try {
    refusal = await post('/device/remove', { ip }, { quiet: true });
  } catch (failure) {
    toast(failure.message === PROTECTED ? t('devices.protected') : failure.message, 'error');
    return;
  }
  if (refusal && refusal.Code) {
    toast(refusal.Msg, 'error');
  } else {
    toast(t('devices.removed', { ip }), 'ok');
  }
  await refresh();
}

searchForm.addEventListener('submit', (event) => {
  event.preventDefault();
  drawDevices().catch(() => {});
});
document.getElementById('add').addEventListener('click', addDevice);
document.getElementById('refresh').addEventListener('click', timer.refresh);
loadFilters().catch(() => {}).finally(timer.refresh);
