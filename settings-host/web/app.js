// The settings host's page: draws the screens that the host describes, sends the user's input
// back as small forms, and redraws when the host or the settings file says something changed.
// No framework: plain DOM, one screen at a time, tables windowed to the rows in view.
'use strict';

const token = document.querySelector('meta[name="tidewatch-token"]').content;
const $ = (id) => document.getElementById(id);
const ROW_OVERSCAN = 10;

const state = {
  device: null,
  entries: [],
  stack: [], // screens, the one on top shown in the detail
  generation: 0,
};

function el(tag, props = {}, children = []) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (value === undefined || value === null) continue;
    if (key === 'class') node.className = value;
    else if (key === 'text') node.textContent = value;
    else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
    else node.setAttribute(key, value);
  }
  for (const child of children) if (child) node.append(child);
  return node;
}

async function get(path) {
  const response = await fetch(path, { cache: 'no-store' });
  if (!response.ok) throw new Error(`${path}: ${response.status}`);
  return response.json();
}

async function post(path, fields = {}) {
  const response = await fetch(path, {
    method: 'POST',
    headers: { 'X-Tidewatch-Token': token, 'Content-Type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams(fields),
  });
  if (!response.ok) throw new Error(`${path}: ${response.status} ${await response.text()}`);
  const answer = await response.json();
  applyEffects(answer.effects);
  return answer;
}

function report(error) {
  $('device-name').textContent = String(error.message || error);
}

// ---- the device frame -------------------------------------------------------------------

function layout() {
  const d = state.device;
  const device = $('device');
  device.style.width = `${d.width}px`;
  device.style.height = `${d.height}px`;
  device.classList.toggle('split', d.split);
  $('sidebar').style.width = d.split ? `${d.width - d.detailWidth}px` : '';
  $('detail').style.width = `${d.detailWidth}px`;
  const portrait = d.orientation === 1 || d.orientation === 2;
  $('device-name').textContent = `${d.model}, ${d.width} × ${d.height} points, ${portrait ? 'portrait' : 'landscape'}`;
  device.setAttribute('aria-label', `${d.name === 'ipad' ? 'iPad' : 'iPhone'} screen, ${portrait ? 'portrait' : 'landscape'}`);
}

async function rotate() {
  const answer = await post('/api/device/rotate');
  state.device = answer.device;
  layout();
  await refresh();
}

// ---- screens ----------------------------------------------------------------------------

function current() { return state.stack[state.stack.length - 1]; }

function showTop() {
  const screen = current();
  const split = state.device.split;
  state.split = split;
  const atRoot = !screen;
  $('title').textContent = atRoot ? 'Settings' : screen.title;
  const back = $('back');
  const backTarget = state.stack.length > 1 ? state.stack[state.stack.length - 2].title : 'Settings';
  back.hidden = atRoot || (split && state.stack.length === 1);
  back.textContent = backTarget;
  back.setAttribute('aria-label', `Back to ${backTarget}`);
  drawRootList($('root-list'));
  const content = $('screen');
  content.className = 'content';
  content.replaceChildren();
  if (atRoot) {
    if (!split) drawRootList(content);
    return;
  }
  if (screen.kind === 'table') drawTable(content, screen);
  else if (screen.kind === 'choice') drawChoices(content, screen);
  else if (screen.kind === 'message') content.replaceChildren(el('p', { class: 'message', role: 'alert', text: screen.message }));
  else drawList(content, screen);
}

function drawRootList(container) {
  const rows = state.entries.map((entry) => el('button', {
    type: 'button', class: `row link${state.split && entry.id === state.openEntry && state.stack.length ? ' selected' : ''}`,
    'data-key': `entry-${entry.id}`, 'aria-current': entry.id === state.openEntry && state.stack.length ? 'page' : null,
    onclick: () => openEntry(entry.id).catch(report),
  }, [el('span', { class: 'label', text: entry.label }), el('span', { class: 'chevron', 'aria-hidden': 'true' })]));
  const list = rows.length ? el('div', { class: 'rows', role: 'list' }, rows) : el('p', { class: 'footer', text: 'No preference entries on this device.' });
  container.replaceChildren(el('div', { class: 'group' }, [list]));
}

async function openEntry(id) {
  for (const screen of state.stack) await post(`/api/screens/${screen.id}/close`).catch(() => {});
  state.stack = [];
  state.openEntry = id;
  const answer = await post('/api/open', { entry: id });
  if (answer.screen) state.stack.push(answer.screen);
  showTop();
}

async function goBack() {
  const screen = state.stack.pop();
  if (screen) await post(`/api/screens/${screen.id}/close`).catch(() => {});
  showTop();
  const now = current();
  if (now) await refresh();
}

// A list: grouped rows of the pane, each kind of cell as the Settings app draws it.
function drawList(content, screen) {
  const focusKey = document.activeElement && document.activeElement.dataset ? document.activeElement.dataset.key : null;
  const groups = screen.groups.map((group) => {
    const rows = group.rows.map((row) => drawRow(screen, row));
    return el('section', { class: 'group', 'aria-label': group.header || null }, [
      group.header ? el('h2', { class: 'group-header', text: group.header }) : null,
      rows.length ? el('div', { class: 'rows' }, rows) : null,
      group.footer ? el('p', { class: 'footer', text: group.footer }) : null,
    ]);
  });
  content.replaceChildren(...groups);
  if (focusKey) {
    const again = content.querySelector(`[data-key="${focusKey}"]`);
    if (again) again.focus();
  }
}

function drawRow(screen, row) {
  const key = `row-${row.row}`;
  const label = el('span', { class: 'label', text: row.label });
  switch (row.cell) {
    case 'switch': {
      const toggle = el('button', {
        type: 'button', class: 'switch', role: 'switch', 'aria-checked': String(!!row.value),
        'aria-label': row.label, 'data-key': key,
        onclick: () => setValue(screen, row, !row.value ? 'true' : 'false').catch(report),
      });
      return el('div', { class: 'row switch-row' }, [label, toggle]);
    }
    case 'value':
      return el('div', { class: 'row value', role: 'group', 'aria-label': `${row.label}: ${row.value ?? ''}` }, [
        label, el('span', { class: 'detail-text', text: row.value ?? '', 'data-value-of': row.label })]);
    case 'button':
      return el('button', { type: 'button', class: 'row button', 'data-key': key, onclick: () => select(screen, row).catch(report) }, [label]);
    case 'link':
    case 'choice':
      return el('button', { type: 'button', class: `row ${row.cell}`, 'data-key': key, 'aria-haspopup': 'true',
        'aria-label': row.value ? `${row.label}: ${row.value}` : row.label, onclick: () => select(screen, row).catch(report) }, [
        label, row.value ? el('span', { class: 'detail-text', text: row.value }) : null, el('span', { class: 'chevron', 'aria-hidden': 'true' })]);
    case 'custom':
      return drawCustomCell(row.custom);
    default:
      return el('div', { class: 'row' }, [label]);
  }
}

// A custom cell: its labels where their frames put them, relative to the cell.
function drawCustomCell(custom) {
  const cell = el('div', { class: 'custom-cell', role: 'group', 'aria-label': custom.labels.map((l) => l.text).join(', ') });
  cell.style.height = `${custom.height}px`;
  for (const label of custom.labels) cell.append(frameLabel(label));
  return cell;
}

function frameLabel(label) {
  const node = el('div', { class: `frame-label ${label.align}`, 'data-frame': 'label' }, [el('span', { text: label.text })]);
  const s = node.style;
  s.left = `${label.x}px`; s.top = `${label.y}px`; s.width = `${label.width}px`; s.height = `${label.height}px`;
  s.fontFamily = `"${label.font}", "Helvetica Neue", "DejaVu Sans", sans-serif`;
  s.fontWeight = /UltraLight|Thin/.test(label.font) ? '100' : /Light/.test(label.font) ? '300' : '400';
  s.fontSize = `${label.size}px`;
  s.color = label.color;
  if (label.shrink) requestAnimationFrame(() => shrinkToFit(node, label.size));
  return node;
}

function shrinkToFit(node, size) {
  const span = node.firstChild;
  let current = size;
  while (span.scrollWidth > node.clientWidth && current > size / 2) {
    current -= 1;
    node.style.fontSize = `${current}px`;
  }
}

// A chooser page (the sound list): one radio button per title, the chosen one checked.
function drawChoices(content, screen) {
  const options = screen.choices.map((choice, index) => el('button', {
    type: 'button', role: 'radio', class: `row${index === screen.selected ? ' checked' : ''}`,
    'aria-checked': String(index === screen.selected), 'data-key': `choice-${index}`,
    onclick: () => choose(screen, index).catch(report),
  }, [el('span', { class: 'label', text: choice })]));
  content.replaceChildren(el('section', { class: 'group' }, [el('div', { class: 'rows', role: 'radiogroup', 'aria-label': screen.title }, options)]));
}

async function choose(screen, index) {
  const answer = await post(`/api/screens/${screen.id}/choose`, { choice: index });
  if (answer.screen) Object.assign(screen, answer.screen);
  drawChoices($('screen'), screen);
  $('screen').querySelector(`[data-key="choice-${index}"]`)?.focus();
}

async function setValue(screen, row, value) {
  const answer = await post(`/api/screens/${screen.id}/set`, { row: row.row, value });
  if (answer.screen) replaceScreen(answer.screen);
}

async function select(screen, row) {
  const answer = await post(`/api/screens/${screen.id}/select`, { row: row.row });
  if (answer.push) {
    state.stack.push(answer.push);
    showTop();
    $('back').focus();
  } else if (answer.screen) {
    replaceScreen(answer.screen);
  }
}

function replaceScreen(screen) {
  const index = state.stack.findIndex((s) => s.id === screen.id);
  if (index < 0) return;
  state.stack[index] = screen;
  if (index === state.stack.length - 1) {
    const content = $('screen');
    if (screen.kind === 'table') updateTableFrame(screen);
    else if (screen.kind === 'choice') drawChoices(content, screen);
    else drawList(content, screen);
  }
}

// ---- windowed tables --------------------------------------------------------------------

function drawTable(content, screen) {
  content.classList.add('table-screen');
  const t = screen.table;
  const scroll = el('div', { class: 'table-scroll', tabindex: '0', role: 'list', 'aria-label': screen.title, 'aria-rowcount': String(t.rowCount) });
  const spacer = el('div', { class: 'table-spacer' });
  scroll.append(spacer);
  const table = el('div', { class: 'table', 'data-frame': 'table' }, [scroll]);
  content.replaceChildren(table);
  screen.view = { table, scroll, spacer, cache: new Map(), drawn: new Map(), pending: null, wanted: null };
  updateTableFrame(screen);
  if (!t.rowCount) table.append(el('p', { class: 'table-empty', text: 'Nothing to list.' }));
  scroll.addEventListener('scroll', () => scheduleRows(screen), { passive: true });
  scheduleRows(screen);
}

function updateTableFrame(screen) {
  const v = screen.view;
  if (!v) return;
  const t = screen.table;
  const s = v.table.style;
  s.left = `${t.x}px`; s.top = `${t.y}px`; s.width = `${t.width}px`; s.height = `${t.height}px`;
  v.spacer.style.height = `${t.inset + t.headerHeight + t.rowCount * t.rowHeight + t.footerHeight}px`;
  scheduleRows(screen);
}

function scheduleRows(screen) {
  const v = screen.view;
  if (v.frame) return;
  v.frame = requestAnimationFrame(() => { v.frame = 0; drawRows(screen).catch(report); });
}

function rowsInView(screen) {
  const t = screen.table;
  const v = screen.view;
  const offset = v.scroll.scrollTop - t.inset - t.headerHeight;
  const first = Math.max(0, Math.floor(offset / t.rowHeight) - ROW_OVERSCAN);
  const last = Math.min(t.rowCount, Math.ceil((offset + v.scroll.clientHeight) / t.rowHeight) + ROW_OVERSCAN);
  return [first, Math.max(first, last)];
}

async function drawRows(screen) {
  const v = screen.view;
  const t = screen.table;
  const [first, last] = rowsInView(screen);
  let missingFrom = -1;
  let missingTo = -1;
  for (let r = first; r < last; r++) {
    if (!v.cache.has(r)) {
      if (missingFrom < 0) missingFrom = r;
      missingTo = r + 1;
    }
  }
  if (missingFrom >= 0) {
    const key = `${missingFrom}-${missingTo}`;
    if (v.pending === key) return;
    v.pending = key;
    const answer = await get(`/api/screens/${screen.id}/rows?from=${missingFrom}&count=${missingTo - missingFrom}`);
    v.pending = null;
    if (current() !== screen) return;
    for (const row of answer.rows) v.cache.set(row.row, row);
    // Far rows are made again when they come back: the cell is the pane's to make.
    if (v.cache.size > 4 * (last - first) + 200) {
      for (const r of v.cache.keys()) if (r < first - 100 || r >= last + 100) v.cache.delete(r);
    }
    return drawRows(screen);
  }
  for (const [r, node] of v.drawn) {
    if (r < first || r >= last) { node.remove(); v.drawn.delete(r); }
  }
  for (let r = first; r < last; r++) {
    const row = v.cache.get(r);
    const existing = v.drawn.get(r);
    if (existing && existing.dataset.on === String(row.on)) continue;
    const node = tableRow(screen, row);
    node.style.top = `${t.inset + t.headerHeight + r * t.rowHeight}px`;
    if (existing) existing.replaceWith(node); else v.spacer.append(node);
    v.drawn.set(r, node);
  }
}

function tableRow(screen, row) {
  const toggle = el('button', {
    type: 'button', class: 'switch', role: 'switch', 'aria-checked': String(row.on), 'aria-label': row.text,
    disabled: row.enabled === false ? '' : undefined,
    'data-key': `cell-${row.row}`, onclick: () => flip(screen, row.row, !row.on).catch(report),
  });
  return el('div', {
    class: 'table-row', role: 'listitem', 'aria-posinset': String(row.row + 1), 'aria-setsize': String(screen.table.rowCount),
    'data-row': String(row.row), 'data-on': String(row.on),
  }, [tableLabel(row), row.detail ? tableDetail(row) : null, toggle]);
}

// The cell's detail label beside the text, in the colour the cell gave it.
function tableDetail(row) {
  const detail = el('span', { class: 'cell-detail', text: row.detail });
  if (row.detailColor) detail.style.color = row.detailColor;
  return detail;
}

// The cell's text label, with the background colour the cell gave it.
function tableLabel(row) {
  const label = el('span', { class: 'label', text: row.text });
  if (row.background && !/,0\)$/.test(row.background)) label.style.backgroundColor = row.background;
  return label;
}

async function flip(screen, r, on) {
  const answer = await post(`/api/screens/${screen.id}/flip`, { row: r, on: on ? 'true' : 'false' });
  for (const row of answer.rows || []) screen.view.cache.set(row.row, row);
  await drawRows(screen);
  screen.view.spacer.querySelector(`[data-key="cell-${r}"]`)?.focus();
}

// ---- alerts, mail, sounds, opened pages -------------------------------------------------

const alertQueue = [];

function applyEffects(effects) {
  if (!effects) return;
  for (const sound of effects.sounds || []) playSound(sound);
  for (const alert of effects.alerts || []) alertQueue.push(alert);
  if (effects.mail) showMail(effects.mail);
  showNextAlert();
}

function playSound(url) {
  const audio = $('preview');
  audio.src = url;
  audio.dataset.playing = url;
  audio.play().catch(() => {});
}

function showNextAlert() {
  const dialog = $('alert');
  if (dialog.open || !alertQueue.length) return;
  const alert = alertQueue.shift();
  $('alert-title').textContent = alert.title;
  $('alert-message').textContent = alert.message;
  $('alert-buttons').replaceChildren(...alert.buttons.map((title, index) => el('button', {
    type: 'button', class: index === 0 ? 'cancel' : '', text: title,
    onclick: async () => {
      dialog.close();
      await post(`/api/alerts/${alert.id}/press`, { button: index }).catch(report);
      showNextAlert();
    },
  })));
  dialog.oncancel = (event) => { event.preventDefault(); }; // an alert closes by its buttons only
  dialog.showModal();
}

function showMail(mail) {
  const dialog = $('mail');
  $('mail-to').value = mail.to.join(', ');
  $('mail-subject').value = mail.subject;
  $('mail-body').value = mail.body;
  dialog.dataset.id = mail.id;
  const finish = async (result) => {
    dialog.close();
    await post(`/api/mail/${mail.id}/finish`, { result, subject: $('mail-subject').value, body: $('mail-body').value }).catch(report);
  };
  $('mail-form').onsubmit = (event) => { event.preventDefault(); finish('sent'); };
  $('mail-cancel').onclick = () => finish('cancelled');
  dialog.oncancel = (event) => { event.preventDefault(); finish('cancelled'); };
  dialog.showModal();
  $('mail-body').focus();
  $('mail-body').setSelectionRange(0, 0);
}

// ---- live updates -----------------------------------------------------------------------

async function refresh() {
  const screen = current();
  if (!screen) return;
  const fresh = await get(`/api/screens/${screen.id}`);
  if (current() !== screen) return;
  if (screen.kind === 'table') {
    screen.table = fresh.table;
    updateTableFrame(screen);
  } else {
    replaceScreen(fresh);
  }
}

// Waits for the settings file to change, then redraws the screen on top: the status rows show
// what the daemon wrote without a reload.
async function watchChanges() {
  for (;;) {
    try {
      const answer = await get(`/api/changes?since=${state.generation}`);
      const changed = state.generation !== 0 && answer.generation !== state.generation;
      state.generation = answer.generation;
      if (changed) await refresh();
    } catch (error) {
      await new Promise((resolve) => setTimeout(resolve, 1000));
    }
  }
}

async function start() {
  state.device = await get('/api/device');
  layout();
  state.entries = (await get('/api/entries')).entries;
  showTop();
  $('rotate').addEventListener('click', () => rotate().catch(report));
  $('back').addEventListener('click', () => goBack().catch(report));
  document.body.dataset.ready = 'true';
  watchChanges();
}

start().catch(report);
