// Notification settings: the SMTP account and the Work WeChat application that alarms are sent
// through, the people told on each channel, and test messages. Secrets are never shown: the
// server sends them back empty, and an empty secret field keeps the stored one.
import { get, post, toast } from '../api.js';
import { t, addTexts } from '../i18n.js';
import { mountLayout, currentUser } from '../layout.js';
import { el, clear, confirmDialog } from '../util.js';

addTexts({
  en: {
    'noti.title': 'Notifications',
    'noti.subtitle': 'How alarms reach people: by e-mail and by Work WeChat.',
    'noti.email': 'E-mail (SMTP)',
    'noti.smtp': 'SMTP server',
    'noti.port': 'Port',
    'noti.sender': 'Sender address and login',
    'noti.password': 'Password',
    'noti.keepSecret': 'leave empty to keep the stored one',
    'noti.wechat': 'Work WeChat',
    'noti.corpid': 'Corp ID',
    'noti.agentid': 'Agent ID',
    'noti.corpsecret': 'Secret',
    'noti.testTo': 'Send a test e-mail to',
    'noti.testToWechat': 'Send a test message to (user IDs, joined by |)',
    'noti.sendTest': 'Send test',
    'noti.sending': 'Sending…',
    'noti.testSent': 'Sent to {to}.',
    'noti.testFailed': 'Not sent: {msg}',
    'noti.emailSaved': 'E-mail settings saved; they are used from the next alarm on.',
    'noti.wechatSaved': 'Work WeChat settings saved; they are used from the next alarm on.',
    'noti.badPort': 'The port is a number from 1 to 65535.',
    'noti.badAgent': 'The agent ID is a whole number.',
    'noti.needTo': 'Enter whom to send the test to.',
    'noti.emailUsers': 'Told by e-mail',
    'noti.wechatUsers': 'Told by Work WeChat',
    'noti.emailUserHint': 'e-mail address',
    'noti.wechatUserHint': 'Work WeChat user ID',
    'noti.noUsers': 'Nobody yet.',
    'noti.userAdded': '{id} added',
    'noti.userRemoved': '{id} removed',
    'noti.removeTitle': 'Remove recipient',
    'noti.removeText': 'Stop sending alarms to {id}?',
    'noti.trapUsers': 'SNMPv3 trap users',
    'noti.trapUsersHelp': 'Devices that send SNMPv3 traps or informs to the trap port (UDP 1162) authenticate as one of '
      + 'these users. Saving an existing user changes it; an empty pass phrase keeps the stored one. An engine ID '
      + 'limits the user\'s traps to that sender (hex, empty for any).',
    'noti.trapUser': 'User',
    'noti.authProto': 'Authentication',
    'noti.authPass': 'Authentication pass phrase',
    'noti.privProto': 'Privacy',
    'noti.privPass': 'Privacy pass phrase',
    'noti.engineId': 'Sender engine ID',
    'noti.engineIdHint': 'any engine',
    'noti.passHint': 'at least 8 characters; empty keeps it',
    'noti.none': 'None',
    'noti.noTrapUsers': 'No trap users: SNMPv3 traps are dropped.',
    'noti.trapUserSaved': 'Trap user {user} saved',
    'noti.trapUserRemoved': 'Trap user {user} removed',
    'noti.removeTrapUserTitle': 'Remove trap user',
    'noti.removeTrapUserText': 'Drop the SNMPv3 traps of {user} from now on?',
    'noti.anyEngine': 'any engine',
    'noti.needUser': 'Enter a user name.',
  },
  zh: {
    'noti.title': '通知',
    'noti.subtitle': '告警通过邮件和企业微信通知相关人员。',
    'noti.email': '邮件 (SMTP)',
    'noti.smtp': 'SMTP 服务器',
    'noti.port': '端口',
    'noti.sender': '发件地址及登录名',
    'noti.password': '密码',
    'noti.keepSecret': '留空则保留已保存的值',
    'noti.wechat': '企业微信',
    'noti.corpid': '企业 ID',
    'noti.agentid': '应用 AgentId',
    'noti.corpsecret': '应用 Secret',
    'noti.testTo': '测试邮件发送至',
    'noti.testToWechat': '测试消息发送至（用户 ID，以 | 分隔）',
    'noti.sendTest': '发送测试',
    'noti.sending': '发送中…',
    'noti.testSent': '已发送至 {to}。',
    'noti.testFailed': '发送失败：{msg}',
    'noti.emailSaved': '邮件设置已保存，下一条告警起生效。',
    'noti.wechatSaved': '企业微信设置已保存，下一条告警起生效。',
    'noti.badPort': '端口为 1 到 65535 之间的数字。',
    'noti.badAgent': 'AgentId 为整数。',
    'noti.needTo': '请输入测试消息的接收人。',
    'noti.emailUsers': '邮件通知人',
    'noti.wechatUsers': '企业微信通知人',
    'noti.emailUserHint': '邮箱地址',
    'noti.wechatUserHint': '企业微信用户 ID',
    'noti.noUsers': '暂无。',
    'noti.userAdded': '已添加 {id}',
    'noti.userRemoved': '已移除 {id}',
    'noti.removeTitle': '移除接收人',
    'noti.removeText': '不再向 {id} 发送告警？',
    'noti.trapUsers': 'SNMPv3 Trap 用户',
    'noti.trapUsersHelp': '向 Trap 端口（UDP 1162）发送 SNMPv3 Trap 或 Inform 的设备以这些用户之一进行认证。'
      + '保存已有用户即修改该用户；密码留空则保留已保存的密码。引擎 ID 限定该用户的 Trap 只能来自该发送方（十六进制，留空为任意）。',
    'noti.trapUser': '用户名',
    'noti.authProto': '认证协议',
    'noti.authPass': '认证密码',
    'noti.privProto': '加密协议',
    'noti.privPass': '加密密码',
    'noti.engineId': '发送方引擎 ID',
    'noti.engineIdHint': '任意引擎',
    'noti.passHint': '至少 8 个字符；留空则保留',
    'noti.none': '无',
    'noti.noTrapUsers': '暂无 Trap 用户：SNMPv3 Trap 将被丢弃。',
    'noti.trapUserSaved': '已保存 Trap 用户 {user}',
    'noti.trapUserRemoved': '已移除 Trap 用户 {user}',
    'noti.removeTrapUserTitle': '移除 Trap 用户',
    'noti.removeTrapUserText': '今后丢弃 {user} 的 SNMPv3 Trap？',
    'noti.anyEngine': '任意引擎',
    'noti.needUser': '请输入用户名。',
  },
});

mountLayout('alarm_noti_settings', 'noti.title');

const emailForm = document.getElementById('email-form');
const wechatForm = document.getElementById('wechat-form');
const INTEGER = /^\d+$/;

// A failed request has been shown to the user (a toast) by the API module: nothing more to do.
const handled = (action) => (...args) => Promise.resolve().then(() => action(...args)).catch(() => {});

function fill(form, values) {
  for (const [name, value] of Object.entries(values)) {
    if (form.elements[name]) form.elements[name].value = value === 0 ? '' : String(value ?? '');
  }
}

function values(form) {
  return Object.fromEntries([...new FormData(form)].map(([key, value]) => [key, String(value).trim()]));
}

// Shows a form's problem, marks the field; returns true when there is none.
function checkField(form, name, valid, message) {
  const input = form.elements[name];
  input.setAttribute('aria-invalid', valid ? 'false' : 'true');
  form.querySelector('.error').textContent = valid ? '' : message;
  return valid;
}

function emailFields() {
  const form = values(emailForm);
  const port = Number(form.port);
  const valid = INTEGER.test(form.port) && port >= 1 && port <= 65535;
  return checkField(emailForm, 'port', valid, t('noti.badPort')) ? form : null;
}

function wechatFields() {
  const form = values(wechatForm);
  return checkField(wechatForm, 'agentid', INTEGER.test(form.agentid), t('noti.badAgent')) ? form : null;
}

async function loadServers() {
  const [mail, wechat] = await Promise.all([get('/alarm/noti/emailServer'), get('/alarm/noti/wechatServer')]);
  fill(emailForm, { smtp: mail?.smtp, port: mail?.port, email: mail?.email, password: '' });
  fill(wechatForm, { corpid: wechat?.corpid, agentid: wechat?.agentid, corpsecret: '' });
}

function onSave(form, fields, route, savedText) {
  form.addEventListener('submit', handled(async (event) => {
    event.preventDefault();
    const settings = fields();
    if (!settings) return;
    await post(route, settings);
    toast(t(savedText), 'ok');
    await loadServers();  // also empties the secret field again
  }));
}

// A test send with the settings as they stand in the form; the result stays beside the button.
function onTest(testForm, fields, route) {
  const result = testForm.querySelector('.test-result');
  testForm.addEventListener('submit', async (event) => {
    event.preventDefault();
    const settings = fields();
    const to = testForm.elements.to.value.trim();
    if (!settings) return;
    if (!to) {
      result.className = 'test-result error';
      result.textContent = t('noti.needTo');
      return;
    }
    const button = testForm.querySelector('button');
    button.disabled = true;
    result.className = 'test-result';
    result.textContent = t('noti.sending');
    try {
      await post(route, { ...settings, to }, { quiet: true });
      result.className = 'test-result ok';
      result.textContent = t('noti.testSent', { to });
    } catch (failure) {
      result.className = 'test-result error';
      result.textContent = t('noti.testFailed', { msg: failure.message });
    } finally {
      button.disabled = false;
    }
  });
}

async function loadRecipients() {
  const users = (await get('/alarm/noti/users')) || [];
  for (const card of document.querySelectorAll('.recipients')) {
    const service = Number(card.dataset.service);
    const list = clear(card.querySelector('.recipient-list'));
    const mine = users.filter((user) => user.service === service);
    if (!mine.length) list.append(el('li', { class: 'muted' }, t('noti.noUsers')));
    for (const user of mine) {
      list.append(el('li', { dataset: { id: user.id } },
        el('span', { class: 'mono' }, user.id),
        el('button', { type: 'button', class: 'small danger', onclick: handled(() => removeRecipient(user.id, service)) }, t('common.remove'))));
    }
  }
}

// One ID can be registered for both channels: only this channel's registration goes.
async function removeRecipient(id, service) {
  if (!await confirmDialog(t('noti.removeTitle'), t('noti.removeText', { id }), t('common.remove'))) return;
  await post('/alarm/noti/deleteUser', { id, service });
  toast(t('noti.userRemoved', { id }), 'ok');
  await loadRecipients();
}

for (const card of document.querySelectorAll('.recipients')) {
  const form = card.querySelector('.add-recipient');
  form.addEventListener('submit', handled(async (event) => {
    event.preventDefault();
    const id = form.elements.id.value.trim();
    if (!id) return;
    await post('/alarm/noti/addUser', { id, service: card.dataset.service });
    form.reset();
    toast(t('noti.userAdded', { id }), 'ok');
    await loadRecipients();
  }));
}

// ---- SNMPv3 trap users (Admin only) ----

const trapUserForm = document.getElementById('trap-user-form');
let trapUsers = [];

async function loadTrapUsers() {
  trapUsers = (await get('/trapUser/all')) || [];
  const list = clear(document.getElementById('trap-user-list'));
  if (!trapUsers.length) list.append(el('li', { class: 'muted' }, t('noti.noTrapUsers')));
  for (const user of trapUsers) {
    const level = [user.authProto, user.privProto].filter(Boolean).join(' / ');
    list.append(el('li', { dataset: { user: user.user } },
      el('span', {}, el('span', { class: 'mono' }, user.user), ' ', el('span', { class: 'muted' },
        `${level} · ${user.engineId || t('noti.anyEngine')}`)),
      el('span', {},
        el('button', { type: 'button', class: 'small', onclick: () => editTrapUser(user) }, t('common.edit')), ' ',
        el('button', { type: 'button', class: 'small danger', onclick: handled(() => removeTrapUser(user.user)) },
          t('common.remove')))));
  }
}

function editTrapUser(user) {
  fill(trapUserForm, { ...user, authPass: '', privPass: '' });
  trapUserForm.elements.authPass.focus();
}

async function removeTrapUser(user) {
  if (!await confirmDialog(t('noti.removeTrapUserTitle'), t('noti.removeTrapUserText', { user }), t('common.remove'))) return;
  await post('/trapUser/remove', { user });
  toast(t('noti.trapUserRemoved', { user }), 'ok');
  await loadTrapUsers();
}

trapUserForm.addEventListener('submit', async (event) => {
  event.preventDefault();
  const form = Object.fromEntries([...new FormData(trapUserForm)].map(([key, value]) => [key, String(value)]));
  form.user = form.user.trim();
  form.engineId = form.engineId.trim();
  if (!checkField(trapUserForm, 'user', form.user !== '', t('noti.needUser'))) return;
  const route = trapUsers.some((user) => user.user === form.user) ? '/trapUser/update' : '/trapUser/add';
  try {
    await post(route, form, { quiet: true });
  } catch (failure) {
    trapUserForm.querySelector('.error').textContent = failure.message;
    return;
  }
  trapUserForm.querySelector('.error').textContent = '';
  trapUserForm.reset();
  toast(t('noti.trapUserSaved', { user: form.user }), 'ok');
  await loadTrapUsers();
});

async function showTrapUsers() {
  const me = await currentUser();
  if (me.role !== 'Admin') return;
  document.getElementById('trap-users-card').hidden = false;
  await loadTrapUsers();
}

onSave(emailForm, emailFields, '/alarm/noti/setEmail', 'noti.emailSaved');
onSave(wechatForm, wechatFields, '/alarm/noti/setWechatServer', 'noti.wechatSaved');
onTest(document.getElementById('email-test'), emailFields, '/alarm/noti/sendTestEmail');
onTest(document.getElementById('wechat-test'), wechatFields, '/alarm/noti/sendTestWechat');
await Promise.all([handled(loadServers)(), handled(loadRecipients)(), handled(showTrapUsers)()]);
