// The settings host's page: mirrors the session's navigation stack that the host keeps, draws
// each screen with the renderer of its kind, sends the user's input back as small forms, and
// updates the screen on top in place when the settings file changes. Plain DOM, ES modules.
import { el, $, setAttr, setText } from './dom.js';
import { get, post, quiet, HostError } from './api.js';
import { setup as setupEffects, showEffects, confirmFirst } from './effects.js';
import * as list from './screen_list.js';
import * as table from './screen_table.js';
import * as choice from './screen_choice.js';
import * as message from './screen_message.js';

// One renderer per screen kind: draw(screen, actions) gives a view, update(view, screen) changes it in place.
const renderers = { list, table, choice, message };

const state = {
  device: null,
  entries: [],
  openEntry: null,
  split: undefined, // the root list beside the pane: an iPad in a window with room for both
  stack: [], // [{id, title}] as the host has it; the last one is on screen
  views: new Map(), // screen id -> { kind, view, scrollTop }
  heardGeneration: 0, // the settings file's generation the host last told of
  shownGeneration: 0, // the generation the screen on top was drawn at
  openers: new Map(), // screen id -> data-key of the row that opened it, where focus returns on Back
};

// The data-key of the focused control, if it has one.
const focusedKey = () => document.activeElement?.dataset?.key ?? null;

// Puts the focus on the control with that key in the screen on top (or the root list), if it is
// there; otherwise on the screen's title, so that it never falls back to the page.
function focusKey(key) {
  const place = key && (document.querySelector(`#screen [data-key="${key}"]`) || document.querySelector(`#root-list [data-key="${key}"]`));
  (place || $('title')).focus();
}

function report(error) {
  $('device-name').textContent = String(error.message || error);
}

// ---- answers ------------------------------------------------------------------------------

// Takes whatever the host's answer holds: the device, the stack and its top screen, a screen
// drawn afresh, alerts and sounds.
function applyAnswer(answer) {
  if (!answer) return answer;
  if (answer.device) {
    state.device = answer.device;
    layout();
  }
  if (answer.stack) {
    state.stack = answer.stack;
    for (const id of state.views.keys()) if (!state.stack.some((s) => s.id === id)) state.views.delete(id);
    if (answer.screen) showScreen(answer.screen);
    else showTop();
  } else if (answer.screen) {
    const kept = state.views.get(answer.screen.id);
    if (kept) renderers[kept.kind].update(kept.view, answer.screen);
  }
  if ((answer.screen || answer.rows) && answer.generation) state.shownGeneration = Math.max(state.shownGeneration, answer.generation);
  showEffects(answer.effects);
  return answer;
}

// A screen the session no longer has (another page of it opened an entry): back to the root list.
async function act(promise) {
  try {
    return applyAnswer(await promise);
  } catch (error) {
    if (error instanceof HostError && error.status === 404 && /no such screen/.test(error.message)) {
      state.stack = [];
      state.views.clear();
      showTop();
      return null;
    }
    report(error);
    return null;
  }
}

// What the renderers ask of the host.
const actions = {
  setSwitch: (id, row, on) => act(post(`/api/screens/${id}/set`, { row, value: on ? 'true' : 'false' })),
  setTime: (id, row, minutes) => act(post(`/api/screens/${id}/set`, { row, minutes })),
  select: async (id, row) => {
    const depth = state.stack.length;
    const opener = focusedKey();
    await act(post(`/api/screens/${id}/select`, { row }));
    if (state.stack.length > depth) pushed(opener);
  },
  // A button row that asks for a confirmation is pressed only after its OK.
  press: async (id, row) => {
    if (row.confirm && !(await confirmFirst(row.confirm))) return;
    await actions.select(id, row.row);
  },
  choose: (id, index) => act(post(`/api/screens/${id}/choose`, { choice: index })),
  flip: async (id, row, on) => {
    const answer = await act(post(`/api/screens/${id}/flip`, { row, on: on ? 'true' : 'false' }));
    const kept = state.views.get(id);
    if (answer && kept) table.takeRows(kept.view, answer.rows);
  },
  rows: (id, from, count) => act(get(`/api/screens/${id}/rows?from=${from}&count=${count}`)),
  report,
};

// ---- the device frame ---------------------------------------------------------------------

function layout() {
  const d = state.device;
  const device = $('device');
  device.style.height = `${d.height}px`;
  const turn = d.portrait ? 'portrait' : 'landscape';
  $('device-name').textContent = `${d.model}, ${d.width} × ${d.height} points, ${turn}`;
  device.setAttribute('aria-label', `${d.name === 'ipad' ? 'iPad' : 'iPhone'} screen, ${turn}`);
  fitDevice();
}

// The device keeps its points while the window has room for them. A narrower window (a phone, a
// zoomed page) gets a narrower device whose rows reflow, and an iPad that does not fit shows
// one column with a Back button, as an iPad does in Slide Over.
function fitDevice() {
  const d = state.device;
  if (!d) return;
  const stage = document.querySelector('.stage');
  const style = getComputedStyle(stage);
  const bezel = window.matchMedia('(max-width: 420px)').matches ? 0 : 20;
  const room = stage.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) - bezel;
  const compact = d.split && room < d.width;
  const wasSplit = state.split;
  state.split = d.split && !compact;
  const device = $('device');
  device.classList.toggle('split', state.split);
  const points = state.split ? d.width : d.detailWidth;
  device.style.width = `${Math.max(0, Math.min(points, room))}px`;
  device.classList.toggle('narrowed', room < points);
  $('sidebar').style.width = state.split ? `${d.width - d.detailWidth}px` : '';
  $('detail').style.width = state.split ? `${d.detailWidth}px` : '';
  // The back button's label may fit now, or no longer.
  if (state.stack.length) drawChrome();
  else if (wasSplit !== undefined && wasSplit !== state.split) showTop();
}

// ---- screens --------------------------------------------------------------------------------

// Shows the screen on top: its view is kept (scroll position, nodes) and updated, or drawn.
function showScreen(screen) {
  const content = $('screen');
  const showing = content.dataset.screen ? state.views.get(Number(content.dataset.screen)) : null;
  if (showing) showing.scrollTop = content.scrollTop;
  let kept = state.views.get(screen.id);
  if (kept && kept.kind === screen.kind) {
    renderers[kept.kind].update(kept.view, screen);
  } else {
    kept = { kind: screen.kind, view: renderers[screen.kind].draw(screen, actions), scrollTop: 0 };
    state.views.set(screen.id, kept);
  }
  content.className = `content${screen.kind === 'table' ? ' table-screen' : ''}`;
  if (content.firstChild !== kept.view.node) content.replaceChildren(kept.view.node);
  content.dataset.screen = String(screen.id);
  content.scrollTop = kept.scrollTop;
  drawChrome();
}

function showTop() {
  if (state.stack.length) return; // the top screen comes with the answer
  const content = $('screen');
  content.className = 'content';
  delete content.dataset.screen;
  if (state.split) content.replaceChildren();
  else drawRootList(content);
  drawChrome();
}

// The title, the back button and the root list beside the pane (on an iPad).
function drawChrome() {
  const top = state.stack[state.stack.length - 1];
  const { split } = state;
  $('title').textContent = top ? top.title : 'Settings';
  document.title = top ? `${top.title} – Settings` : 'Settings';
  const back = $('back');
  const target = state.stack.length > 1 ? state.stack[state.stack.length - 2].title : 'Settings';
  back.hidden = !top || (split && state.stack.length === 1);
  back.dataset.target = target;
  back.setAttribute('aria-label', `Back to ${target}`);
  fitBar();
  drawRootList($('root-list'));
}

// Fits the bar's labels to its width and the text size: the back button says "Back" when the
// title it goes back to does not fit (as iOS does), and a title with a word wider than the middle
// of the bar goes on a line of its own.
function fitBar() {
  const back = $('back');
  const title = $('title');
  const overflows = (node) => node.scrollWidth > node.clientWidth;
  const fitBack = () => {
    setText(back, back.dataset.target ?? 'Settings');
    if (!back.hidden && overflows(back)) setText(back, 'Back');
  };
  title.parentElement.classList.remove('stacked');
  fitBack();
  title.style.overflowWrap = 'normal'; // a word that does not fit shows as overflow
  const stack = overflows(title) || (!back.hidden && overflows(back));
  title.style.overflowWrap = '';
  if (!stack) return;
  title.parentElement.classList.add('stacked');
  fitBack();
}

// The root list of each container that shows one: its nodes, kept from screen to screen.
const rootLists = new WeakMap(); // container -> { group, rowList, empty, rows: Map(entry id -> row) }

// Updated in place with each screen: a row that did not change keeps its node, so the focus and a
// screen reader's place in the list stay where they were.
function drawRootList(container) {
  let list = rootLists.get(container);
  if (!list) {
    list = { group: el('div', { class: 'group' }), rowList: el('div', { class: 'rows' }),
      empty: el('p', { class: 'footer', text: 'No preference entries on this device.' }), rows: new Map() };
    rootLists.set(container, list);
  }
  const open = state.stack.length > 0;
  const rows = state.entries.map((entry) => {
    let row = list.rows.get(entry.id);
    if (!row) {
      row = el('button', { type: 'button', class: 'row link', 'data-key': `entry-${entry.id}`, onclick: () => openEntry(entry.id) },
        [el('span', { class: 'label' }), el('span', { class: 'chevron', 'aria-hidden': 'true' })]);
      list.rows.set(entry.id, row);
    }
    const current = open && entry.id === state.openEntry;
    row.classList.toggle('selected', !!state.split && current);
    setAttr(row, 'aria-current', current ? 'page' : null);
    setText(row.firstChild, entry.label);
    return row;
  });
  for (const id of list.rows.keys()) if (!state.entries.some((entry) => entry.id === id)) list.rows.delete(id);
  const focused = document.activeElement;
  if (!sameChildren(list.rowList, rows)) list.rowList.replaceChildren(...rows);
  const body = rows.length ? list.rowList : list.empty;
  if (!sameChildren(list.group, [body])) list.group.replaceChildren(body);
  if (!sameChildren(container, [list.group])) container.replaceChildren(list.group);
  if (focused !== document.activeElement && rows.includes(focused)) focused.focus();
}

const sameChildren = (node, children) => node.childNodes.length === children.length && children.every((child, i) => node.childNodes[i] === child);

// A screen was pushed: it remembers the row that opened it, and its title takes the focus, so a
// screen reader says where the user is now.
function pushed(opener) {
  const top = state.stack[state.stack.length - 1];
  if (top) state.openers.set(top.id, opener);
  $('title').focus();
}

// Opening an entry closes whatever was open; the host does both in one go.
async function openEntry(id) {
  const opener = focusedKey();
  state.openEntry = id;
  const answer = await act(post('/api/open', { entry: id }));
  if (answer) pushed(opener);
}

// Back closes the screen on top; the focus returns to the row that opened it.
async function goBack() {
  const top = state.stack[state.stack.length - 1];
  if (!top) return;
  const opener = state.openers.get(top.id);
  const answer = await act(post(`/api/screens/${top.id}/close`));
  state.openers.delete(top.id);
  if (answer) focusKey(opener);
}

// Escape and Alt+Left go back, as the back button does, when there is one; a dialog takes its own
// Escape.
function onKey(event) {
  if (document.querySelector('dialog[open]') || $('back').hidden) return;
  if ((event.key === 'Escape' && !event.altKey) || (event.key === 'ArrowLeft' && event.altKey && !event.ctrlKey && !event.metaKey)) {
    event.preventDefault();
    goBack();
  }
}

async function rotate() {
  await act(post('/api/device/rotate'));
}

// ---- live updates -------------------------------------------------------------------------

// Redraws the screen on top when the file moved past what it shows. A change of the page's own
// is drawn from its answer, so this waits until no change is on its way, then compares.
async function catchUp() {
  await quiet();
  const top = state.stack[state.stack.length - 1];
  if (!top || state.heardGeneration <= state.shownGeneration) return;
  const seen = state.heardGeneration;
  await act(get(`/api/screens/${top.id}`));
  state.shownGeneration = Math.max(state.shownGeneration, seen);
}

// Waits for the settings file to change, then updates the screen on top: the status rows show
// what the daemon wrote without a reload. The next wait starts once the update is drawn.
async function watchChanges() {
  for (;;) {
    try {
      const since = state.heardGeneration;
      const answer = await get(`/api/changes?since=${since}`);
      if (!state.shownGeneration) state.shownGeneration = answer.generation;
      state.heardGeneration = answer.generation;
      if (answer.generation === since) await new Promise((resolve) => setTimeout(resolve, 5000)); // let go for another page's poll
      else await catchUp().catch(report);
    } catch (error) {
      await new Promise((resolve) => setTimeout(resolve, 1000));
    }
  }
}

// The content starts below its navigation bar, whatever height larger text or a long title gave it.
// A bar that changed its size (the text size changed) has its labels fitted again, in the next
// frame: fitting changes the bar's size too.
function followBarHeights() {
  let refit = 0;
  const bars = new ResizeObserver((entries) => {
    for (const { target } of entries) target.parentElement.style.setProperty('--bar-height', `${target.offsetHeight}px`);
    if (!refit) refit = requestAnimationFrame(() => { refit = 0; fitBar(); });
  });
  for (const bar of document.querySelectorAll('.navbar')) bars.observe(bar);
}

async function start() {
  followBarHeights();
  setupEffects(report, applyAnswer, focusKey);
  applyAnswer(await get('/api/device'));
  state.entries = (await get('/api/entries')).entries;
  showTop();
  $('rotate').addEventListener('click', () => rotate().catch(report));
  $('back').addEventListener('click', () => goBack());
  document.addEventListener('keydown', onKey);
  window.addEventListener('resize', fitDevice);
  document.body.dataset.ready = 'true';
  watchChanges();
}

start().catch(report);
