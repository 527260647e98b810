// Password changes: the dialog of the user menu (one's own password, the current one asked) and
// of the user page (an Admin setting another user's password). The page checks what the server
// checks (POST /api/user/passwd) before sending, so that a mistake is shown in the dialog:
//
//   await changePasswordDialog({ name: 'root', own: true });   // -> true when changed
//   passwordProblem('root', 'short')                           // -> the text of the problem, or ''
import { post, toast } from './api.js';
import { t, addTexts } from './i18n.js';
import { el, openDialog } from './util.js';

export const MIN_PASSWORD_LENGTH = 8;

addTexts({
  en: {
    'password.menu': 'Password',
    'password.change': 'Change password',
    'password.setFor': 'Set the password of {name}',
    'password.current': 'Current password',
    'password.new': 'New password',
    'password.again': 'New password again',
    'password.hint': 'At least {n} characters, not the user name.',
    'password.currentRequired': 'Enter your current password.',
    'password.tooShort': 'The new password must have at least {n} characters.',
    'password.isName': 'The new password must not be the user name.',
    'password.mismatch': 'The two new passwords differ.',
    'password.changed': 'Password changed. Your other sessions have ended.',
    'password.set': 'Password of {name} set. The user must log in again.',
    'password.initialPrompt': 'You are still using the initial password. Change it now, so that nobody else can log in with it.',
    'password.changeNow': 'Change it now',
  },
  zh: {
    'password.menu': '密码',
    'password.change': '修改密码',
    'password.setFor': '设置 {name} 的密码',
    'password.current': '当前密码',
    'password.new': '新密码',
    'password.again': '确认新密码',
    'password.hint': '至少 {n} 个字符，且不能与用户名相同。',
    'password.currentRequired': '请输入当前密码。',
    'password.tooShort': '新密码至少需要 {n} 个字符。',
    'password.isName': '新密码不能与用户名相同。',
    'password.mismatch': '两次输入的新密码不一致。',
    'password.changed': '密码已修改，您的其他会话已结束。',
    'password.set': '已设置 {name} 的密码，该用户需要重新登录。',
    'password.initialPrompt': '您仍在使用初始密码。请立即修改，以免他人用它登录。',
    'password.changeNow': '立即修改',
  },
});

// Letters compared as the server compares them: ASCII letters in either case.
const asciiLower = (text) => text.replace(/[A-Z]/g, (c) => c.toLowerCase());

// Why `password` cannot be the new password of the user `name`; '' when it can. The length is
// counted in characters (code points), as the server counts it.
export function passwordProblem(name, password) {
  if ([...password].length < MIN_PASSWORD_LENGTH) return t('password.tooShort', { n: MIN_PASSWORD_LENGTH });
  if (asciiLower(password) === asciiLower(name)) return t('password.isName');
  return '';
}

// Opens the dialog; resolves true when the server changed the password. own: the logged-in
// user's own password (the current one is asked); otherwise an Admin sets the password of `name`.
export async function changePasswordDialog({ name, own }) {
  const input = (field, autocomplete) => el('input', { name: field, type: 'password', autocomplete, required: true });
  const current = own ? input('old', 'current-password') : null;
  const fresh = input('new', 'new-password');
  const again = input('newAgain', 'new-password');
  const error = el('div', { class: 'error', role: 'alert' });
  const fields = [
    own ? [t('password.current'), current] : null,
    [t('password.new'), fresh],
    [t('password.again'), again],
  ].filter(Boolean);
  const body = el('form', { class: 'form password-form', onsubmit: (event) => event.preventDefault() },
    // The user name, for the browser's password manager.
    el('input', { type: 'text', name: 'username', value: name, autocomplete: 'username', hidden: true }),
    fields.map(([label, field]) => el('label', {}, label, field)),
    el('p', { class: 'hint' }, t('password.hint', { n: MIN_PASSWORD_LENGTH })),
    error);
  const check = () => {
    if (own && !current.value) return t('password.currentRequired');
    const problem = passwordProblem(name, fresh.value);
    if (problem) return problem;
    if (fresh.value !== again.value) return t('password.mismatch');
    return '';
  };
  const changed = await openDialog({
    title: own ? t('password.change') : t('password.setFor', { name }),
    body,
    buttons: [
      { label: t('common.cancel'), value: false },
      {
        label: t('common.save'),
        class: 'primary',
        value: true,
        action: async () => {
          error.textContent = check();
          if (error.textContent) return false;
          const form = own ? { old: current.value, new: fresh.value } : { name, new: fresh.value };
          try {
            await post('/user/passwd', form, { quiet: true });
          } catch (failure) {
            error.textContent = failure.message;  // the server's reason, in the dialog
            return false;
          }
          return true;
        },
      },
    ],
  });
  if (changed) toast(own ? t('password.changed') : t('password.set', { name }), 'ok');
  return changed === true;
}
