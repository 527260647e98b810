// Texts of the pages in English and Chinese. The language comes from the browser unless the user
// chose one (kept in localStorage). Common texts live here; each page adds its own with addTexts.
//
//   t('nav.devices')                  -> "Devices" / "设备"
//   t('alarm.cleared', { n: 3 })      -> "{n}" in a text is replaced by the value of n
//   applyTexts(root)                  -> fills elements marked data-i18n, data-i18n-placeholder,
//                                        data-i18n-title under root
const STORAGE_KEY = 'xelb.lang';
export const LANGUAGES = { en: 'English', zh: '中文' };

const texts = {
  en: {
    'app.name': 'xelb',
    'app.tagline': 'Network management server',
    'nav.home': 'Home',
    'nav.devices': 'Devices',
    'nav.ports': 'Ports',
    'nav.groups': 'Groups',
    'nav.alarms': 'Alarms',
    'nav.cleared': 'Cleared alarms',
    'nav.topology': 'Topology',
    'nav.bgp': 'BGP',
    'nav.gis': 'Map',
    'nav.notifications': 'Notifications',
    'nav.users': 'Users',
    'nav.help': 'Help',
    'nav.menu': 'Menu',
    'nav.logout': 'Log out',
    'nav.language': 'Language',
    'common.save': 'Save',
    'common.cancel': 'Cancel',
    'common.close': 'Close',
    'common.ok': 'OK',
    'common.add': 'Add',
    'common.edit': 'Edit',
    'common.delete': 'Delete',
    'common.remove': 'Remove',
    'common.search': 'Search',
    'common.reset': 'Reset',
    'common.refresh': 'Refresh',
    'common.confirm': 'Confirm',
    'common.yes': 'Yes',
    'common.no': 'No',
    'common.all': 'All',
    'common.none': 'None',
    'common.name': 'Name',
    'common.address': 'Address',
    'common.type': 'Type',
    'common.group': 'Group',
    'common.description': 'Description',
    'common.status': 'Status',
    'common.actions': 'Actions',
    'common.monitor': 'Monitor',
    'common.online': 'Online',
    'common.offline': 'Offline',
    'common.up': 'Up',
    'common.down': 'Down',
    'common.total': 'Total',
    'common.loading': 'Loading…',
    'common.noData': 'Nothing to show',
    'common.saved': 'Saved',
    'common.done': 'Done',
    'common.time': 'Time',
    'common.device': 'Device',
    'common.port': 'Port',
    'error.network': 'The server cannot be reached: {msg}',
    'error.server': 'The server answered with status {status}',
    'server.protected': 'Protected resource: it cannot be removed',
    'server.noPermission': 'You are not allowed to do this',
    'server.nmsGroup': 'NMS servers',
    'server.defaultTopo': 'Whole topology',
  },
  zh: {
    'app.name': 'xelb',
    'app.tagline': '网络管理服务器',
    'nav.home': '首页',
    'nav.devices': '设备',
    'nav.ports': '端口',
    'nav.groups': '分组',
    'nav.alarms': '告警',
    'nav.cleared': '已清除告警',
    'nav.topology': '拓扑',
    'nav.bgp': 'BGP',
    'nav.gis': '地图',
    'nav.notifications': '通知',
    'nav.users': '用户',
    'nav.help': '帮助',
    'nav.menu': '菜单',
    'nav.logout': '退出',
    'nav.language': '语言',
    'common.save': '保存',
    'common.cancel': '取消',
    'common.close': '关闭',
    'common.ok': '确定',
    'common.add': '添加',
    'common.edit': '编辑',
    'common.delete': '删除',
    'common.remove': '移除',
    'common.search': '搜索',
    'common.reset': '重置',
    'common.refresh': '刷新',
    'common.confirm': '确认',
    'common.yes': '是',
    'common.no': '否',
    'common.all': '全部',
    'common.none': '无',
    'common.name': '名称',
    'common.address': '地址',
    'common.type': '类型',
    'common.group': '分组',
    'common.description': '描述',
    'common.status': '状态',
    'common.actions': '操作',
    'common.monitor': '监控',
    'common.online': '在线',
    'common.offline': '离线',
    'common.up': '连接',
    'common.down': '断开',
    'common.total': '总数',
    'common.loading': '加载中…',
    'common.noData': '暂无数据',
    'common.saved': '已保存',
    'common.done': '完成',
    'common.time': '时间',
    'common.device': '设备',
    'common.port': '端口',
    'error.network': '无法连接服务器：{msg}',
    'error.server': '服务器返回状态 {status}',
    'server.protected': '受保护资源',
    'server.noPermission': '请验证你的权限是否可以进行此操作',
    'server.nmsGroup': 'NMS 服务器',
    'server.defaultTopo': '全拓扑',
  },
};

function storedLanguage() {
  try {
    return localStorage.getItem(STORAGE_KEY);
  } catch {
    return null;  // storage may be disabled; the browser's language still applies
  }
}

// The language in use: the stored choice, else Chinese for a browser that prefers Chinese.
export function language() {
  const stored = storedLanguage();
  if (stored && stored in LANGUAGES) return stored;
  const preferred = (navigator.languages && navigator.languages[0]) || navigator.language || 'en';
  return preferred.toLowerCase().startsWith('zh') ? 'zh' : 'en';
}

// Stores the choice and reloads the page so that every text is drawn again.
export function setLanguage(lang) {
  if (!(lang in LANGUAGES)) return;
  try {
    localStorage.setItem(STORAGE_KEY, lang);
  } catch {
    // nothing to keep it in: the reload shows the browser's language again
  }
  location.reload();
}

// Adds a page's texts: { en: {...}, zh: {...} }. A key given twice keeps the later text.
export function addTexts(more) {
  for (const [lang, entries] of Object.entries(more)) {
    if (texts[lang]) Object.assign(texts[lang], entries);
  }
}

// The text of a key in the current language, English when the language lacks it, else the key.
export function t(key, vars) {
  const lang = language();
  let text = texts[lang][key] ?? texts.en[key] ?? key;
  if (vars) {
    text = text.replace(/\{(\w+)\}/g, (whole, name) => (name in vars ? String(vars[name]) : whole));
  }
  return text;
}

// Texts the server gives in Chinese whatever the language (messages, and the names of the
// protected group and the default topology), by their translation keys.
const SERVER_TEXTS = {
  '受保护资源': 'server.protected',
  '请验证你的权限是否可以进行此操作': 'server.noPermission',
  'NMS 服务器': 'server.nmsGroup',
  '全拓扑': 'server.defaultTopo',
};

// A text from the server in the page's language when it is one the pages know, else unchanged.
export function serverText(text) {
  const key = SERVER_TEXTS[text];
  return key ? t(key) : text;
}

export function applyTexts(root = document) {
  for (const node of root.querySelectorAll('[data-i18n]')) node.textContent = t(node.dataset.i18n);
  for (const node of root.querySelectorAll('[data-i18n-placeholder]')) {
    node.placeholder = t(node.dataset.i18nPlaceholder);
  }
  for (const node of root.querySelectorAll('[data-i18n-title]')) node.title = t(node.dataset.i18nTitle);
  document.documentElement.lang = language() === 'zh' ? 'zh-CN' : 'en';
}
