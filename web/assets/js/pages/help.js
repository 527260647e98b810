// The help page: a short guide to the server and the device types it recognises.
import { get } from '../api.js';
import { t, addTexts } from '../i18n.js';
import { mountLayout } from '../layout.js';
import { el, clear } from '../util.js';

const GUIDE_STEPS = 7;

addTexts({
  en: {
    'help.title': 'Help',
    'help.guide': 'Getting started',
    'help.step1': 'Devices: add a device with its address, SNMP community and group, then synchronise it. Its name, type, ports and BGP peers are read from its SNMP agent (v2c, port 161 unless set). For SNMPv3 choose version 3 and give the user, its authentication and privacy protocols and pass phrases.',
    'help.step2': 'Groups: make device groups and port groups to sort the inventory; the server\'s own groups are protected.',
    'help.step3': 'Ports: switch a port to monitored to poll its traffic and set a low-traffic threshold (a number with K, M or G).',
    'help.step4': 'Alarms: devices that stop answering, ports that go down and SNMP traps (sent to UDP port 1162 of this server) raise alarms. Clearing an alarm moves it to the cleared list. SNMPv3 traps and informs are accepted from the trap users that an administrator sets on the Notifications page; others are dropped and counted.',
    'help.step5': 'Notifications: set the SMTP account and the Work WeChat application, choose who is told through each channel, and send a test message. Administrators also manage the SNMPv3 trap users there: user name, authentication and privacy protocols and pass phrases, and optionally the engine ID the user\'s traps must come from.',
    'help.step6': 'Topology: arrange the devices by dragging them and save the layout. The map places every device whose SNMP location is "latitude,longitude", e.g. 31.2304,121.4737.',
    'help.step7': 'Users: administrators add, edit and delete accounts; operators see them.',
    'help.types': 'Supported device types',
    'help.typesText': 'A device is recognised by the sysObjectID its agent reports; others are shown as "Unknow".',
    'help.typesFilter': 'Filter types',
    'help.typeCount': '{shown} of {total}',
  },
  zh: {
    'help.title': '帮助',
    'help.guide': '入门',
    'help.step1': '设备：填写地址、SNMP 团体名和分组添加设备，然后同步。名称、类型、端口和 BGP 邻居从其 SNMP 代理读取（v2c，默认端口 161）。使用 SNMPv3 时选择版本 3，并填写用户名、认证和加密协议及密码。',
    'help.step2': '分组：建立设备分组和端口分组整理清单；服务器自身的分组受保护。',
    'help.step3': '端口：打开端口监控以采集流量，并设置低流量阈值（数字加 K、M 或 G）。',
    'help.step4': '告警：设备无响应、端口断开以及 SNMP Trap（发往本服务器 UDP 1162 端口）都会产生告警。清除的告警进入已清除列表。SNMPv3 Trap 和 Inform 仅接受管理员在通知页面设置的 Trap 用户发送的，其他的被丢弃并计数。',
    'help.step5': '通知：设置 SMTP 账号和企业微信应用，为每个渠道选择接收人，并发送测试消息。管理员还可在此管理 SNMPv3 Trap 用户：用户名、认证和加密协议及密码，以及可选的发送方引擎 ID。',
    'help.step6': '拓扑：拖动设备排列布局并保存。地图显示 SNMP 位置为“纬度,经度”的设备，例如 31.2304,121.4737。',
    'help.step7': '用户：管理员可添加、编辑和删除账号；操作员只能查看。',
    'help.types': '支持的设备类型',
    'help.typesText': '设备按其代理报告的 sysObjectID 识别；其他设备显示为 "Unknow"。',
    'help.typesFilter': '筛选类型',
    'help.typeCount': '{shown} / {total}',
  },
});

mountLayout('help', 'help.title');

const guide = document.querySelector('#guide .guide');
for (let step = 1; step <= GUIDE_STEPS; step += 1) guide.append(el('li', {}, t(`help.step${step}`)));

const list = document.getElementById('types');
const filter = document.getElementById('type-filter');
const count = document.getElementById('type-count');
let types = [];

function draw() {
  const needle = filter.value.trim().toLowerCase();
  const shown = types.filter((type) => type.toLowerCase().includes(needle));
  clear(list).append(...shown.map((type) => el('li', {}, type)));
  count.textContent = t('help.typeCount', { shown: shown.length, total: types.length });
}

filter.addEventListener('input', draw);
const reply = await get('/help/supportDeviceTypes').catch(() => null);  // a failure is shown as a toast
types = [...new Set((reply && reply.deviceType) || [])].filter(Boolean).sort((a, b) => a.localeCompare(b));
draw();
