// What every list page shares: sorting by a click on a column head (again to reverse), a status
// filter, pages of rows, the filters, order and page kept in the address (so that a link or a
// reload shows the same rows), rows that turn into cards on a phone, and refreshing on a timer
// with "updated n s ago" and a pause.
//
//   const table = dataTable({
//     table: document.getElementById('ports'), form: filters, key: (port) => port.id, row,
//     columns: [{ name: 'status', value: (port) => port.oper }, ..., null],   // one per column head
//     filter: (port, values) => ...,        // values: the form's fields by name
//     statuses: { options: [['down', 'ports.down']], test: (port, status) => ... },
//   });
//   table.setData(ports);                   // draws the page of rows the address asks for
//   autoRefresh(refresh, document.querySelector('.page-head .actions'));
//
// Only the rows of one page are in the document, so ten thousand items filter and draw in a few
// milliseconds. A row's element is kept while its item is unchanged: filtering again, a refresh
// with the same values or the `change` event that follows typing do not replace the element under
// the mouse, so a click that starts meanwhile is not lost.
import { t, addTexts } from './i18n.js';
import { el } from './util.js';

addTexts({
  en: {
    'table.rows': '{from}–{to} of {total}',
    'table.none': '0 of {total}',
    'table.previous': 'Previous page',
    'table.next': 'Next page',
    'table.page': 'Page {page} of {pages}',
    'table.perPage': 'Rows per page',
    'table.pages': 'Pages',
    'table.sortBy': 'Sort by',
    'table.ascending': 'ascending',
    'table.descending': 'descending',
    'table.anyStatus': 'Any status',
    'table.statusFilter': 'Show',
    'table.updated': 'Updated {n} s ago',
    'table.updatedMin': 'Updated {n} min ago',
    'table.updating': 'Updating…',
    'table.pause': 'Pause',
    'table.resume': 'Resume',
    'table.paused': 'Auto-refresh paused',
    'table.autoRefresh': 'Refreshes every {n} s',
  },
  zh: {
    'table.rows': '第 {from}–{to} 条，共 {total} 条',
    'table.none': '0 条，共 {total} 条',
    'table.previous': '上一页',
    'table.next': '下一页',
    'table.page': '第 {page} / {pages} 页',
    'table.perPage': '每页行数',
    'table.pages': '分页',
    'table.sortBy': '排序',
    'table.ascending': '升序',
    'table.descending': '降序',
    'table.anyStatus': '全部状态',
    'table.statusFilter': '显示',
    'table.updated': '{n} 秒前更新',
    'table.updatedMin': '{n} 分钟前更新',
    'table.updating': '正在更新…',
    'table.pause': '暂停',
    'table.resume': '继续',
    'table.paused': '自动刷新已暂停',
    'table.autoRefresh': '每 {n} 秒刷新',
  },
});

export const PAGE_SIZES = [25, 50, 100, 200];
const TYPING_PAUSE_MS = 150;
const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

// Orders two column values: numbers as numbers, texts as a person reads them ("eth2" before
// "eth10"), empty values last whichever the direction.
export function compareValues(a, b) {
  const emptyA = a === null || a === undefined || a === '';
  const emptyB = b === null || b === undefined || b === '';
  if (emptyA || emptyB) return emptyA === emptyB ? 0 : emptyA ? 1 : -1;
  if (typeof a === 'number' && typeof b === 'number') return a - b;
  if (typeof a === 'boolean' && typeof b === 'boolean') return Number(a) - Number(b);
  if (a === b) return 0;
  return collator.compare(String(a), String(b));
}

// An IPv4 address as a number that orders addresses as their values do (text that is not one
// sorts after every address); kept for the next sort, since a list compares each one many times.
const addressNumbers = new Map();
export function addressKey(address) {
  let key = addressNumbers.get(address);
  if (key === undefined) {
    const parts = String(address).split('.');
    const valid = parts.length === 4 && parts.every((part) => /^\d{1,3}$/.test(part) && Number(part) < 256);
    key = valid ? parts.reduce((sum, part) => sum * 256 + Number(part), 0) : 2 ** 32;
    if (addressNumbers.size > 100000) addressNumbers.clear();
    addressNumbers.set(address, key);
  }
  return key;
}

// Marks every cell of a table's body with its column's head text, which the phone layout shows
// beside the value when the rows become cards.
export function labelCells(table) {
  // A column hidden for this user (e.g. one only administrators see) has no cells in the rows.
  const heads = [...table.tHead.rows[0].cells].filter((cell) => !cell.hidden).map((cell) => cell.textContent.trim());
  for (const tr of table.tBodies[0].rows) labelRow(tr, heads);
  table.classList.add('cards');
}

function labelRow(tr, heads) {
  let column = 0;
  for (const cell of tr.cells) {
    if (!cell.dataset.label && heads[column]) cell.dataset.label = heads[column];
    column += cell.colSpan || 1;
  }
}

function readAddress(prefix) {
  const params = new URLSearchParams(window.location.search);
  const values = {};
  for (const [name, value] of params) {
    if (name.startsWith(prefix)) values[name.slice(prefix.length)] = value;
  }
  return values;
}

// Writes some parameters of the address (without a new history entry); '' and null remove one.
function writeAddress(prefix, values) {
  const url = new URL(window.location.href);
  for (const [name, value] of Object.entries(values)) {
    if (value === '' || value === null || value === undefined) url.searchParams.delete(prefix + name);
    else url.searchParams.set(prefix + name, String(value));
  }
  if (url.href !== window.location.href) window.history.replaceState(window.history.state, '', url);
}

function formValues(form) {
  if (!form) return {};
  const values = {};
  for (const field of form.elements) {
    if (!field.name || field.type === 'submit' || field.type === 'reset' || field.type === 'button') continue;
    if (field.type === 'checkbox') values[field.name] = field.checked ? field.value : '';
    else values[field.name] = field.value;
  }
  return values;
}

function isTyping(target) {
  return target && target.tagName === 'INPUT' && !['checkbox', 'radio'].includes(target.type);
}

/**
 * A sorted, filtered, paged list in `table` (its thead row holds one th per column).
 * options:
 *   key(item)            a unique text of an item (its row is kept while the item is unchanged)
 *   row(item)            a new <tr> for an item
 *   columns              one entry per column head: { name, value(item) } to sort by it, or null
 *   form                 the filters; its named fields are kept in the address
 *   filter(item, values) whether an item passes the form's values (all pass when absent)
 *   statuses             { options: [[value, textKey], ...], test(item, value) }: a "Show" select
 *                        named `status` added to the form
 *   order(values)        the comparator when no column is chosen, and of rows equal in the chosen
 *                        column (the items' own order if absent)
 *   orderKey(values)     the form's values that order() depends on (none when absent)
 *   prefix               the parameters' prefix in the address, for a second list on a page
 *   onFilter(values)     called once the form's values change (after typing pauses)
 *   afterDraw(rows)      called after each draw with the rows in the document
 *   formInAddress        false for a second list of a page that shares the first one's form
 *   emptyText            the text of an empty list
 *   pageSize             rows per page unless the address says otherwise (50)
 *   pagerAfter           the element that the page buttons follow (the table's .table-wrap)
 */
export function dataTable(options) {
  const { table, key, row, columns = [], form = null, filter = null, statuses = null, order = null,
    prefix = '', onFilter = null, orderKey = null, afterDraw = null, formInAddress = true, pageSize = 50 } = options;
  const tbody = table.tBodies[0];
  const address = readAddress(prefix);
  const state = {
    sort: columns.some((column) => column && column.name === address.sort) ? address.sort : '',
    dir: address.dir === 'desc' ? 'desc' : 'asc',
    page: Math.max(1, Number.parseInt(address.page, 10) || 1),
    size: PAGE_SIZES.includes(Number(address.size)) ? Number(address.size) : pageSize,
  };
  let items = [];
  let shown = [];
  let version = 0;
  let drawnAs = '';
  let ordered = { as: '', list: [] };  // the items in the current order, sorted once per order
  const rowsByKey = new Map();  // key -> { item, text, tr } of the rows drawn lately
  const stats = { filterMs: 0, drawMs: 0, total: 0, shown: 0 };

  if (statuses && form) addStatusSelect();
  if (form && formInAddress) restoreForm();
  const heads = [...table.tHead.rows[0].cells];
  const headTexts = heads.map((cell) => cell.textContent.trim());
  makeHeadsSortable();
  table.classList.add('cards');
  const pager = buildPager();
  (options.pagerAfter || table.closest('.table-wrap') || table).after(pager.root);

  function addStatusSelect() {
    const select = el('select', { name: 'status' }, el('option', { value: '' }, t('table.anyStatus')),
      statuses.options.map(([value, text]) => el('option', { value }, t(text))));
    const existing = form.elements.status;
    if (existing) {
      // The page's own status select gains the options it lacks.
      for (const option of select.options) {
        if (option.value && ![...existing.options].some((known) => known.value === option.value)) existing.append(option.cloneNode(true));
      }
      return;
    }
    const reset = form.querySelector('button[type=reset], button[type=submit]');
    const label = el('label', {}, el('span', {}, t('table.statusFilter')), select);
    if (reset) reset.before(label); else form.append(label);
  }

  // The address's values into the form's fields; a select whose options the page fills later
  // takes its value from wanted() when it is filled.
  function restoreForm() {
    for (const field of form.elements) {
      if (!field.name || !(field.name in address)) continue;
      if (field.type === 'checkbox') field.checked = address[field.name] === field.value;
      else field.value = address[field.name];
    }
  }

  function makeHeadsSortable() {
    heads.forEach((cell, index) => {
      const column = columns[index];
      if (!column) return;
      cell.classList.add('sortable');
      cell.tabIndex = 0;
      cell.dataset.sort = column.name;
      const choose = () => {
        if (state.sort === column.name) state.dir = state.dir === 'asc' ? 'desc' : 'asc';
        else Object.assign(state, { sort: column.name, dir: 'asc' });
        state.page = 1;
        draw();
      };
      cell.addEventListener('click', choose);
      cell.addEventListener('keydown', (event) => {
        if (event.key === 'Enter' || event.key === ' ') {
          event.preventDefault();
          choose();
        }
      });
    });
  }

  function markSortedHead() {
    heads.forEach((cell) => {
      const sorted = cell.dataset.sort && cell.dataset.sort === state.sort;
      if (sorted) cell.setAttribute('aria-sort', state.dir === 'asc' ? 'ascending' : 'descending');
      else cell.removeAttribute('aria-sort');
    });
    pager.sort.value = state.sort ? `${state.sort}:${state.dir}` : '';
  }

  function buildPager() {
    const info = el('span', { class: 'pager-info' });
    const previous = el('button', { type: 'button', class: 'small', 'aria-label': t('table.previous'), title: t('table.previous') }, '‹');
    const next = el('button', { type: 'button', class: 'small', 'aria-label': t('table.next'), title: t('table.next') }, '›');
    const page = el('span', { class: 'pager-page' });
    const size = el('select', { 'aria-label': t('table.perPage'), title: t('table.perPage') },
      PAGE_SIZES.map((n) => el('option', { value: n, selected: n === state.size }, String(n))));
    // The column heads are hidden when rows are cards: this select orders them instead.
    const sort = el('select', { class: 'pager-sort', 'aria-label': t('table.sortBy') }, el('option', { value: '' }, `${t('table.sortBy')}…`),
      columns.flatMap((column, index) => (column ? ['asc', 'desc'].map((dir) => el('option', { value: `${column.name}:${dir}` },
        `${headTexts[index] || column.name} (${t(dir === 'asc' ? 'table.ascending' : 'table.descending')})`)) : [])));
    previous.addEventListener('click', () => goTo(state.page - 1));
    next.addEventListener('click', () => goTo(state.page + 1));
    size.addEventListener('change', () => {
      const first = (state.page - 1) * state.size;
      state.size = Number(size.value);
      state.page = Math.floor(first / state.size) + 1;
      draw();
    });
    sort.addEventListener('change', () => {
      const [name, dir] = sort.value.split(':');
      Object.assign(state, { sort: name || '', dir: dir || 'asc', page: 1 });
      draw();
    });
    const root = el('nav', { class: 'pager', 'aria-label': t('table.pages'), dataset: { for: table.id } },
      sort, info, el('span', { class: 'pager-buttons' }, previous, page, next), el('label', { class: 'pager-size' }, t('table.perPage'), ' ', size));
    return { root, info, previous, next, page, sort };
  }

  function goTo(page) {
    state.page = page;
    draw();
  }

  // The items in the chosen order. Sorting happens when the items or the order change, not on
  // each keystroke of a filter: filtering the ordered items keeps their order. A column's values
  // are read once per item, and rows equal in it keep the page's own order (the sort is stable).
  function inOrder(values) {
    const as = JSON.stringify([version, state.sort, state.dir, orderKey ? orderKey(values) : '']);
    if (ordered.as === as) return ordered.list;
    const list = [...items];
    if (order) list.sort(order(values));
    const column = columns.find((c) => c && c.name === state.sort);
    if (column) {
      const sign = state.dir === 'desc' ? -1 : 1;
      const keyed = list.map((item) => ({ item, value: column.value(item) }));
      keyed.sort((a, b) => {
        const emptyA = a.value === null || a.value === undefined || a.value === '';
        const emptyB = b.value === null || b.value === undefined || b.value === '';
        if (emptyA || emptyB) return emptyA === emptyB ? 0 : emptyA ? 1 : -1;  // empty last either way
        return sign * compareValues(a.value, b.value);
      });
      ordered = { as, list: keyed.map(({ item }) => item) };
    } else {
      ordered = { as, list };
    }
    return ordered.list;
  }

  function rowFor(item) {
    const id = key(item);
    const text = JSON.stringify(item);
    const known = rowsByKey.get(id);
    if (known && known.item === item && known.text === text) return known.tr;
    const tr = row(item);
    labelRow(tr, headTexts);
    rowsByKey.set(id, { item, text, tr });
    return tr;
  }

  // Rows of other pages are kept for a while (paging back and forth reuses them), not forever.
  function forgetRowsElsewhere(pageItems) {
    if (rowsByKey.size <= 4 * state.size) return;
    const onPage = new Set(pageItems.map(key));
    for (const id of rowsByKey.keys()) if (!onPage.has(id)) rowsByKey.delete(id);
  }

  // Filters, orders and draws the chosen page. Nothing in the document changes when neither the
  // items nor the choices did.
  function draw({ keepAddress = false } = {}) {
    const values = formValues(form);
    const as = JSON.stringify([version, values, state]);
    if (as === drawnAs) return;
    const started = performance.now();
    const status = values.status || '';
    shown = inOrder(values).filter((item) => (!filter || filter(item, values)) &&
      (!status || !statuses || statuses.test(item, status)));
    const pages = Math.max(1, Math.ceil(shown.length / state.size));
    state.page = Math.min(Math.max(1, state.page), pages);
    const filtered = performance.now();
    const first = (state.page - 1) * state.size;
    const pageItems = shown.slice(first, first + state.size);
    const rows = pageItems.length ? pageItems.map(rowFor)
      : [el('tr', {}, el('td', { colspan: heads.length, class: 'empty' }, options.emptyText || t('common.noData')))];
    const current = [...tbody.rows];
    if (rows.length !== current.length || rows.some((tr, i) => tr !== current[i])) tbody.replaceChildren(...rows);
    pager.info.textContent = shown.length
      ? t('table.rows', { from: first + 1, to: first + pageItems.length, total: shown.length })
      : t('table.none', { total: items.length });
    pager.page.textContent = t('table.page', { page: state.page, pages });
    pager.previous.disabled = state.page <= 1;
    pager.next.disabled = state.page >= pages;
    markSortedHead();
    forgetRowsElsewhere(pageItems);
    drawnAs = JSON.stringify([version, values, state]);
    Object.assign(stats, { filterMs: filtered - started, drawMs: performance.now() - filtered, total: items.length, shown: shown.length });
    table.dataset.shown = String(shown.length);
    if (!keepAddress) saveAddress(formInAddress ? values : {});
    if (afterDraw) afterDraw(pageItems.length ? rows : []);
  }

  function saveAddress(values) {
    writeAddress(prefix, {
      ...values,
      sort: state.sort,
      dir: state.dir === 'desc' && state.sort ? 'desc' : '',
      page: state.page > 1 ? state.page : '',
      size: state.size !== pageSize ? state.size : '',
    });
  }

  if (form) {
    let typing = null;
    let lastValues = JSON.stringify(formValues(form));
    const changed = () => {
      const now = JSON.stringify(formValues(form));
      if (now === lastValues) return;  // e.g. the `change` that follows typing
      lastValues = now;
      state.page = 1;
      draw();
      if (onFilter) onFilter(formValues(form));
    };
    form.addEventListener('input', (event) => {
      clearTimeout(typing);
      if (isTyping(event.target)) typing = setTimeout(changed, TYPING_PAUSE_MS);
      else changed();
    });
    form.addEventListener('change', (event) => { if (!isTyping(event.target)) changed(); });
    form.addEventListener('reset', () => setTimeout(changed));
  }

  return {
    stats,
    // The items to list (a new array each refresh). An item equal to the one drawn before keeps
    // that object, so that its row element stays in place.
    setData(list) {
      const next = (list || []).map((item) => {
        const known = rowsByKey.get(key(item));
        return known && known.text === JSON.stringify(item) ? known.item : item;
      });
      const present = new Set(next.map(key));
      for (const id of rowsByKey.keys()) if (!present.has(id)) rowsByKey.delete(id);
      items = next;
      version += 1;
      draw();
    },
    // Draws again after the page changed items in place (e.g. after saving a row).
    redraw() {
      version += 1;
      draw();
    },
    // A field's value in the address (which follows the form once drawn), for a select whose
    // options the page fills later.
    wanted(name) {
      return readAddress(prefix)[name] ?? '';
    },
    sortBy(name, dir = 'asc') {
      Object.assign(state, { sort: name || '', dir, page: 1 });
      draw();
    },
    items: () => items,
    shown: () => shown,
    state,
  };
}

/**
 * Calls `load` every `seconds` while the page is visible and not paused, and shows in `into`
 * when the data was last loaded, with a pause button. Returns { loaded(), refresh() }: a page
 * that loads by itself (its Refresh button) calls loaded() so the age starts again.
 */
export function autoRefresh(load, into, seconds = 30) {
  const age = el('span', { class: 'updated muted', title: t('table.autoRefresh', { n: seconds }), 'aria-live': 'off' });
  const pause = el('button', { type: 'button', class: 'pause', 'aria-pressed': 'false' }, t('table.pause'));
  const box = el('span', { class: 'auto-refresh' }, age, pause);
  into.prepend(box);
  let loadedAt = 0;
  let paused = false;
  let busy = false;
  const show = () => {
    if (busy) {
      age.textContent = t('table.updating');
    } else if (!loadedAt) {
      age.textContent = '';
    } else {
      const n = Math.max(0, Math.round((Date.now() - loadedAt) / 1000));
      age.textContent = n < 120 ? t('table.updated', { n }) : t('table.updatedMin', { n: Math.floor(n / 60) });
    }
    if (paused) age.textContent += ` · ${t('table.paused')}`;
  };
  const refresh = async () => {
    if (busy) return;
    busy = true;
    show();
    try {
      await load();
    } finally {
      busy = false;
      loadedAt = Date.now();
      show();
    }
  };
  pause.addEventListener('click', () => {
    paused = !paused;
    pause.textContent = t(paused ? 'table.resume' : 'table.pause');
    pause.setAttribute('aria-pressed', String(paused));
    show();
  });
  setInterval(() => {
    if (!paused && !document.hidden && loadedAt && Date.now() - loadedAt >= seconds * 1000) refresh().catch(() => {});
    show();
  }, 1000);
  return {
    loaded() {
      loadedAt = Date.now();
      show();
    },
    refresh,
  };
}
