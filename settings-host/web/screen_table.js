// A table screen, windowed: the spacer is as tall as every row, and only the rows in view (and a
// few around them) exist; the page asks the host for the rows it lacks. The first rows come with
// the screen. An update changes the drawn rows in place, keeping their nodes and the focus.
import { el, setAttr, setText } from './dom.js';

const OVERSCAN = 10;

export function draw(screen, actions) {
  const scroll = el('div', { class: 'table-scroll', tabindex: '0', role: 'list', 'aria-label': screen.title });
  const spacer = el('div', { class: 'table-spacer' });
  const empty = el('p', { class: 'table-empty', text: 'Nothing to list.' });
  scroll.append(spacer);
  const node = el('div', { class: 'table', 'data-frame': 'table' }, [scroll, empty]);
  const view = { node, scroll, spacer, empty, id: screen.id, actions, screen, cache: new Map(), drawn: new Map(), frame: 0, asked: null };
  scroll.addEventListener('scroll', () => schedule(view), { passive: true });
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

// Draws the rows in view that the page has, in place where a node exists.
function paint(view) {
  const t = view.screen.table;
  const [first, last] = inView(view);
  for (const [r, drawn] of view.drawn) {
    if (r < first || r >= last) { drawn.node.remove(); view.drawn.delete(r); }
  }
  for (let r = first; r < last; r++) {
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
}

function tableRow(view, r) {
  const label = el('span', { class: 'label' });
  let detail = null; // made for a row with a detail only
  const toggle = el('button', {
    type: 'button', class: 'switch', role: 'switch', 'data-key': `cell-${r}`,
    onclick: () => view.actions.flip(view.id, r, !drawn.row.on),
  });
  const node = el('div', { class: 'table-row', role: 'listitem', 'aria-posinset': String(r + 1), 'data-row': String(r) }, [label, toggle]);
  const drawn = {
    row: null,
    node,
    refresh(row) {
      drawn.row = row;
      setText(label, row.text);
      label.style.backgroundColor = row.background || '';
      // A value-1 cell's detail, in the colour the cell gave it.
      if (row.detail && !detail) toggle.before(detail = el('span', { class: 'cell-detail' }));
      if (!row.detail && detail) { detail.remove(); detail = null; }
      if (detail) {
        setText(detail, row.detail);
        detail.style.color = row.detailColor || '';
      }
      const hasSwitch = 'on' in row;
      toggle.hidden = !hasSwitch;
      toggle.disabled = row.enabled === false;
      setAttr(toggle, 'aria-label', row.text);
      setAttr(toggle, 'aria-checked', hasSwitch ? String(row.on) : null);
      setAttr(node, 'data-on', hasSwitch ? String(row.on) : null);
      setAttr(node, 'aria-setsize', String(view.screen.table.rowCount));
    },
  };
  return drawn;
}
