// A table screen, windowed: the spacer is as tall as every row, and only the rows in view (and a
// few around them) exist; the page asks the host for the rows it lacks. The first rows come with
// the screen. An update changes the drawn rows in place, keeping their nodes and the focus.
//
// For the keyboard the table is a grid with one focus position (a row and a column: the name or
// the switch). The arrow keys, Home/End and PageUp/PageDown move it, and the row it moves to is
// scrolled into view and drawn first if need be. The row holding the focus position is always
// drawn, so a Tab into the table lands where the user left it; scrolled out of view by other
// means, the position moves to the first row in view.
import { el, setAttr, setText } from './dom.js';
import { legibleOnRow, textOn } from './contrast.js';

const OVERSCAN = 10;

export function draw(screen, actions) {
  const scroll = el('div', { class: 'table-scroll', role: 'grid', 'aria-label': screen.title, 'aria-colcount': '2' });
  const spacer = el('div', { class: 'table-spacer' });
  const empty = el('p', { class: 'table-empty', text: 'Nothing to list.' });
  scroll.append(spacer);
  const node = el('div', { class: 'table', 'data-frame': 'table' }, [scroll, empty]);
  const view = { node, scroll, spacer, empty, id: screen.id, actions, screen, cache: new Map(), drawn: new Map(), frame: 0, asked: null,
    active: { row: 0, col: 1 }, wantFocus: false };
  scroll.addEventListener('scroll', () => schedule(view), { passive: true });
  scroll.addEventListener('keydown', (event) => onKey(view, event));
  scroll.addEventListener('focusin', (event) => {
    const row = event.target.closest('[data-row]');
    if (row) view.active = { row: Number(row.dataset.row), col: event.target.closest('.name-cell') ? 0 : 1 };
    roving(view);
  });
  update(view, screen);
  return view;
}

// A fresh description of the screen: the frame and row count may have changed, and so may the
// rows; those in view are asked for again and updated where they differ.
export function update(view, screen) {
  view.screen = screen;
  const t = screen.table;
  const s = view.node.style;
  s.left = `${t.x}px`; s.top = `${t.y}px`; s.width = `${t.width}px`; s.height = `${t.height}px`;
  view.spacer.style.height = `${t.inset + t.headerHeight + t.rowCount * t.rowHeight + t.footerHeight}px`;
  setAttr(view.scroll, 'aria-rowcount', String(t.rowCount));
  view.empty.hidden = t.rowCount > 0;
  view.scroll.hidden = t.rowCount === 0;
  view.active.row = Math.max(0, Math.min(view.active.row, t.rowCount - 1));
  view.cache.clear();
  for (const row of screen.rows || []) view.cache.set(row.row, row);
  paint(view);
  schedule(view);
}

// Rows the host sent (after a flip, say) replace what the page had.
export function takeRows(view, rows) {
  for (const row of rows) view.cache.set(row.row, row);
  paint(view);
}

function schedule(view) {
  if (view.frame) return;
  view.frame = requestAnimationFrame(() => { view.frame = 0; fetchMissing(view).catch(view.actions.report); });
}

// The rows that are (partly) visible below the bars, and the range to draw around them.
function visible(view) {
  const t = view.screen.table;
  const offset = view.scroll.scrollTop - t.headerHeight;
  const height = view.scroll.clientHeight || t.height;
  const first = Math.max(0, Math.floor(offset / t.rowHeight));
  const last = Math.min(t.rowCount, Math.ceil((offset + height - t.inset) / t.rowHeight));
  return [first, Math.max(first, last)];
}

function inView(view) {
  const t = view.screen.table;
  const offset = view.scroll.scrollTop - t.inset - t.headerHeight;
  const height = view.scroll.clientHeight || t.height;
  const first = Math.max(0, Math.floor(offset / t.rowHeight) - OVERSCAN);
  const last = Math.min(t.rowCount, Math.ceil((offset + height) / t.rowHeight) + OVERSCAN);
  return [first, Math.max(first, last)];
}

async function fetchMissing(view) {
  const [first, last] = inView(view);
  let from = -1;
  let to = -1;
  for (let r = first; r < last; r++) {
    if (!view.cache.has(r)) {
      if (from < 0) from = r;
      to = r + 1;
    }
  }
  if (from >= 0) {
    const key = `${from}-${to}`;
    if (view.asked === key) return;
    view.asked = key;
    const answer = await view.actions.rows(view.id, from, to - from);
    view.asked = null;
    if (!answer) return; // the screen is gone
    for (const row of answer.rows) view.cache.set(row.row, row);
    // Far rows are made again when they come back: the cell is the pane's to make.
    if (view.cache.size > 4 * (last - first) + 200) {
      for (const r of view.cache.keys()) if (r < first - 100 || r >= last + 100) view.cache.delete(r);
    }
  }
  paint(view);
  if (from >= 0) schedule(view); // the view may have moved meanwhile
}

// Draws the rows in view that the page has, in place where a node exists. The row of the focus
// position stays, wherever it is.
function paint(view) {
  const t = view.screen.table;
  const [first, last] = inView(view);
  if (!view.wantFocus) {
    // Scrolled away by other means (a wheel, a scroll bar): the focus position follows the
    // screen, and so does the focus when it is in the table.
    const [top, bottom] = visible(view);
    if (bottom > top && (view.active.row < top || view.active.row >= bottom)) {
      view.active.row = top;
      view.wantFocus = view.scroll.contains(document.activeElement);
    }
  }
  const wanted = new Set();
  for (let r = first; r < last; r++) wanted.add(r);
  wanted.add(view.active.row);
  for (const r of wanted) {
    const row = view.cache.get(r);
    if (!row) continue;
    let drawn = view.drawn.get(r);
    if (!drawn) {
      drawn = tableRow(view, r);
      drawn.node.style.top = `${t.inset + t.headerHeight + r * t.rowHeight}px`;
      view.spacer.append(drawn.node);
      view.drawn.set(r, drawn);
    }
    drawn.refresh(row);
  }
  roving(view);
  const target = focusTarget(view);
  if (view.wantFocus && target) {
    view.wantFocus = false;
    target.focus({ preventScroll: true });
  }
  // Rows out of view go, but the focused one only once the focus has moved on.
  for (const [r, drawn] of view.drawn) {
    const keep = r === view.active.row || (view.wantFocus && drawn.node.contains(document.activeElement));
    if ((r < first || r >= last) && !keep) { drawn.node.remove(); view.drawn.delete(r); }
  }
}

// The one element of the table in the Tab order: the focus position's cell.
function focusTarget(view) {
  const drawn = view.drawn.get(view.active.row);
  if (!drawn || !drawn.row) return null;
  return view.active.col === 1 && drawn.second() ? drawn.second() : drawn.name;
}

function roving(view) {
  const target = focusTarget(view);
  for (const drawn of view.drawn.values()) {
    for (const node of [drawn.name, drawn.toggle, drawn.cell]) setAttr(node, 'tabindex', node === target ? '0' : '-1');
  }
}

function onKey(view, event) {
  const t = view.screen.table;
  if (!t.rowCount || event.altKey || event.metaKey) return;
  const page = Math.max(1, Math.floor((view.scroll.clientHeight - t.inset) / t.rowHeight) - 1);
  const { row, col } = view.active;
  const moves = {
    ArrowDown: [row + 1, col], ArrowUp: [row - 1, col], ArrowRight: [row, 1], ArrowLeft: [row, 0],
    PageDown: [row + page, col], PageUp: [row - page, col], Home: [0, col], End: [t.rowCount - 1, col],
  };
  const move = moves[event.key];
  if (move) {
    event.preventDefault();
    moveTo(view, Math.max(0, Math.min(t.rowCount - 1, move[0])), move[1]);
    return;
  }
  // Space or Enter on the name flips the row's switch, as a tap on the row would.
  const drawn = view.drawn.get(row);
  if ((event.key === ' ' || event.key === 'Enter') && event.target === drawn?.name && !drawn.toggle.hidden && !drawn.toggle.disabled) {
    event.preventDefault();
    drawn.toggle.click();
  }
}

function moveTo(view, row, col) {
  const t = view.screen.table;
  view.active = { row, col };
  // Below the bars and above the bottom edge.
  const top = t.inset + t.headerHeight + row * t.rowHeight;
  const scroll = view.scroll;
  if (top - scroll.scrollTop < t.inset) scroll.scrollTop = top - t.inset;
  else if (top + t.rowHeight - scroll.scrollTop > scroll.clientHeight) scroll.scrollTop = top + t.rowHeight - scroll.clientHeight;
  view.wantFocus = true;
  paint(view);
  schedule(view);
}

function tableRow(view, r) {
  const name = el('span', { class: 'label name-cell', role: 'gridcell', 'aria-colindex': '1' });
  let detail = null; // made for a row with a detail only
  const toggle = el('button', {
    type: 'button', class: 'switch', role: 'switch', 'data-key': `cell-${r}`,
    onclick: () => view.actions.flip(view.id, r, !drawn.row.on),
  });
  const cell = el('div', { class: 'switch-cell', role: 'gridcell', 'aria-colindex': '2' }, [toggle]);
  const node = el('div', { class: 'table-row', role: 'row', 'aria-rowindex': String(r + 1), 'data-row': String(r) }, [name, cell]);
  const drawn = {
    row: null,
    node,
    name,
    toggle,
    cell,
    // The second column's focusable part: the switch, or the cell when it only shows a detail.
    second: () => (!toggle.hidden && !toggle.disabled ? toggle : detail ? cell : null),
    refresh(row) {
      drawn.row = row;
      setText(name, row.text);
      name.style.backgroundColor = row.background || '';
      setAttr(name, 'data-background', row.background || null);
      name.style.color = row.background ? textOn(row.background) : '';
      // A value-1 cell's detail, in the colour the cell gave it.
      if (row.detail && !detail) toggle.before(detail = el('span', { class: 'cell-detail' }));
      if (!row.detail && detail) { detail.remove(); detail = null; }
      if (detail) {
        setText(detail, row.detail);
        setAttr(detail, 'data-row-color', row.detailColor || null);
        detail.style.color = row.detailColor ? legibleOnRow(row.detailColor) : '';
      }
      const hasSwitch = 'on' in row;
      toggle.hidden = !hasSwitch;
      toggle.disabled = row.enabled === false;
      setAttr(toggle, 'aria-label', row.text);
      setAttr(toggle, 'aria-checked', hasSwitch ? String(row.on) : null);
      setAttr(node, 'data-on', hasSwitch ? String(row.on) : null);
    },
  };
  return drawn;
}
