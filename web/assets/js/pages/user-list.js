// The user page: every account with its role. Administrators add, edit and delete accounts and
// set their passwords; the buttons are not shown to anybody else (the server refuses them anyway).
import { get, post, toast } from '../api.js';
import { t, addTexts } from '../i18n.js';
import { mountLayout, currentUser } from '../layout.js';
import { changePasswordDialog } from '../password.js';
import { el, fillRows, openDialog, confirmDialog, formatTime } from '../util.js';
import { labelCells } from '../datatable.js';

addTexts({
  en: {
    'users.title': 'Users',
    'users.add': 'Add user',
    'users.edit': 'Edit user {name}',
    'users.name': 'User name',
    'users.role': 'Role',
    'users.email': 'E-mail',
    'users.phone': 'Phone',
    'users.created': 'Created',
    'users.password': 'Password',
    'users.passwordAgain': 'Password again',
    'users.noRole': 'No role',
    'users.keepRole': 'Keep the current role',
    'users.you': 'you',
    'users.notAdmin': 'Only administrators can add, edit or delete users.',
    'users.nameRequired': 'Enter a user name.',
    'users.passwordRequired': 'Enter a password.',
    'users.passwordMismatch': 'The two passwords differ.',
    'users.added': 'User {name} added',
    'users.saved': 'User {name} saved',
    'users.deleted': 'User {name} deleted',
    'users.deleteTitle': 'Delete user',
    'users.deleteText': 'Delete the user {name}? The account can no longer log in.',
    'users.rootKept': 'The root account cannot be deleted.',
  },
  zh: {
    'users.title': '用户',
    'users.add': '添加用户',
    'users.edit': '编辑用户 {name}',
    'users.name': '用户名',
    'users.role': '角色',
    'users.email': '邮箱',
    'users.phone': '电话',
    'users.created': '创建时间',
    'users.password': '密码',
    'users.passwordAgain': '确认密码',
    'users.noRole': '无角色',
    'users.keepRole': '保持当前角色',
    'users.you': '当前用户',
    'users.notAdmin': '只有管理员可以添加、编辑或删除用户。',
    'users.nameRequired': '请输入用户名。',
    'users.passwordRequired': '请输入密码。',
    'users.passwordMismatch': '两次输入的密码不一致。',
    'users.added': '已添加用户 {name}',
    'users.saved': '已保存用户 {name}',
    'users.deleted': '已删除用户 {name}',
    'users.deleteTitle': '删除用户',
    'users.deleteText': '删除用户 {name}？该账号将无法再登录。',
    'users.rootKept': 'root 账号不能删除。',
  },
});

const { name: myName } = mountLayout('user-list', 'users.title');
const tbody = document.querySelector('#users tbody');
const addButton = document.getElementById('add');
let roles = ['Admin', 'Oper'];
let isAdmin = false;
let me = { name: myName };

// A failed request has been shown to the user (a toast) by the API module: nothing more to do.
const handled = (action) => (...args) => Promise.resolve().then(() => action(...args)).catch(() => {});

function roleBadge(role) {
  if (!role) return el('span', { class: 'badge' }, t('users.noRole'));
  return el('span', { class: role === 'Admin' ? 'badge danger' : 'badge info' }, role);
}

function roleSelect(current, emptyText) {
  return el('select', { name: 'role' },
    el('option', { value: '' }, emptyText),
    roles.map((role) => el('option', { value: role, selected: role === current }, role)));
}

// A dialog with a form; `check` returns an error text or '' and `submit` does the work.
function formDialog(title, fields, confirmLabel, check, submit) {
  const error = el('div', { class: 'error', role: 'alert' });
  const body = el('form', { class: 'form', onsubmit: (event) => event.preventDefault() },
    fields.map(([label, input]) => el('label', {}, label, input)), error);
  return openDialog({
    title,
    body,
    buttons: [
      { label: t('common.cancel'), value: null },
      {
        label: confirmLabel,
        class: 'primary',
        action: async () => {
          const problem = check();
          error.textContent = problem;
          if (problem) return false;
          await submit();
          return true;
        },
      },
    ],
  });
}

async function addUser() {
  const name = el('input', { name: 'name', autocomplete: 'off', required: true });
  const email = el('input', { name: 'email', type: 'email', autocomplete: 'off' });
  const phone = el('input', { name: 'phone', type: 'tel', autocomplete: 'off' });
  const passwd = el('input', { name: 'passwd', type: 'password', autocomplete: 'new-password' });
  const again = el('input', { name: 'passwdAgain', type: 'password', autocomplete: 'new-password' });
  const role = roleSelect('Oper', t('users.noRole'));
  await formDialog(t('users.add'), [
    [t('users.name'), name], [t('users.email'), email], [t('users.phone'), phone],
    [t('users.role'), role], [t('users.password'), passwd], [t('users.passwordAgain'), again],
  ], t('common.add'), () => {
    if (!name.value.trim()) return t('users.nameRequired');
    if (!passwd.value) return t('users.passwordRequired');
    if (passwd.value !== again.value) return t('users.passwordMismatch');
    return '';
  }, async () => {
    const fields = { name: name.value.trim(), email: email.value.trim(), phone: phone.value.trim() };
    await post('/user/add', { ...fields, passwd: passwd.value });
    // A new account has no role until an edit gives it one. The account exists from here on, so
    // a failed edit (shown as a toast) still closes the dialog and lists it.
    if (role.value) await post('/user/edit', { ...fields, role: role.value }).catch(() => {});
    toast(t('users.added', { name: fields.name }), 'ok');
    await load();
  });
}

async function editUser(user) {
  const email = el('input', { name: 'email', type: 'email', value: user.email, autocomplete: 'off' });
  const phone = el('input', { name: 'phone', type: 'tel', value: user.phone, autocomplete: 'off' });
  // An empty role keeps the stored one: the server cannot take a role away, only change it.
  const role = roleSelect(user.role, t('users.keepRole'));
  await formDialog(t('users.edit', { name: user.name }), [
    [t('users.email'), email], [t('users.phone'), phone], [t('users.role'), role],
  ], t('common.save'), () => '', async () => {
    await post('/user/edit', { name: user.name, email: email.value.trim(), phone: phone.value.trim(), role: role.value });
    toast(t('users.saved', { name: user.name }), 'ok');
    await load();
  });
}

async function deleteUser(user) {
  if (!await confirmDialog(t('users.deleteTitle'), t('users.deleteText', { name: user.name }),
    t('common.delete'))) return;
  await post('/user/delete', { name: user.name });
  toast(t('users.deleted', { name: user.name }), 'ok');
  await load();
}

function actions(user) {
  const isRoot = user.name === 'root';
  return el('td', { class: 'actions admin-only' },
    el('button', { type: 'button', class: 'small', onclick: handled(() => editUser(user)) }, t('common.edit')),
    // One's own password is changed with the current one, as from the user menu.
    el('button', {
      type: 'button', class: 'small set-password', title: t('password.setFor', { name: user.name }),
      onclick: handled(() => changePasswordDialog({ name: user.name, own: user.name === me.name })),
    }, t('password.menu')),
    el('button', {
      type: 'button', class: 'small danger', disabled: isRoot, title: isRoot ? t('users.rootKept') : null,
      onclick: handled(() => deleteUser(user)),
    }, t('common.delete')));
}

function row(user) {
  return el('tr', { dataset: { name: user.name } },
    el('td', {}, el('strong', {}, user.name),
      user.name === me.name ? el('span', { class: 'badge ok', style: 'margin-left:.5rem' }, t('users.you')) : null),
    el('td', {}, roleBadge(user.role)),
    el('td', {}, user.email || '-'),
    el('td', { class: 'hide-narrow' }, user.phone || '-'),
    el('td', { class: 'hide-narrow' }, formatTime(user.createTime)),
    isAdmin ? actions(user) : null);
}

async function load() {
  let knownRoles, users;
  [users, me, knownRoles] = await Promise.all([get('/user/all'), currentUser(), get('/user/roles')]);
  roles = knownRoles || roles;
  isAdmin = me.role === 'Admin';
  addButton.hidden = !isAdmin;
  document.getElementById('not-admin').hidden = isAdmin;
  for (const cell of document.querySelectorAll('th.admin-only')) cell.hidden = !isAdmin;
  fillRows(tbody, (users || []).map(row), isAdmin ? 6 : 5);
  labelCells(tbody.closest('table'));
}

document.getElementById('refresh').addEventListener('click', handled(load));
addButton.addEventListener('click', handled(addUser));
handled(load)();
