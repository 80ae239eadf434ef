// A list screen: grouped rows of the pane, each kind of cell as the Settings app draws it. An
// update changes the rows in place (values, labels, switch states), keeping every node and the
// focus, so a press that spans a live update still lands; only a list whose rows are not the same
// rows any more is drawn anew.
import { el, setAttr, setText } from './dom.js';
import { legibleOnGroup } from './contrast.js';

export function draw(screen, actions) {
  const view = { node: el('div', { class: 'screen-list' }), rows: new Map(), shape: '', actions, id: screen.id };
  update(view, screen);
  return view;
}

// The rows by index, and the groups they are in: what must match for an update in place.
function shapeOf(screen) {
  return JSON.stringify(screen.groups.map((g) => [g.header, g.footer, g.rows.map((r) => [r.row, r.cell, r.label])]));
}

export function update(view, screen) {
  const shape = shapeOf(screen);
  if (shape !== view.shape) {
    view.shape = shape;
    rebuild(view, screen);
    return;
  }
  for (const group of screen.groups) {
    for (const row of group.rows) {
      const drawn = view.rows.get(row.row);
      drawn.row = row;
      drawn.refresh(row);
    }
  }
}

function rebuild(view, screen) {
  const focusKey = document.activeElement?.dataset?.key;
  view.rows.clear();
  const groups = screen.groups.map((group, index) => {
    // A group is named by its header, and its footer describes the controls in it.
    const ids = { header: `s${view.id}-g${index}-header`, footer: `s${view.id}-g${index}-footer` };
    const rows = group.rows.map((row) => {
      const drawn = drawRow(view, row);
      if (drawn.control) setAttr(drawn.control, 'aria-describedby', group.footer ? ids.footer : null);
      view.rows.set(row.row, drawn);
      return drawn.node;
    });
    return el('div', { class: 'group', role: 'group', 'aria-labelledby': group.header ? ids.header : null }, [
      group.header ? el('h2', { class: 'group-header', id: ids.header, text: group.header }) : null,
      rows.length ? el('div', { class: 'rows' }, rows) : null,
      group.footer ? el('p', { class: 'footer', id: ids.footer, text: group.footer }) : null,
    ]);
  });
  view.node.replaceChildren(...groups);
  if (focusKey) view.node.querySelector(`[data-key="${focusKey}"]`)?.focus();
}

// Read after a row's label when a value follows, not shown: "Check Every: 12 hours". It stays
// inline inside the label, so the name gets no extra space before it.
const colon = () => el('span', { class: 'unseen-colon', text: ':' });

// One row: its node, its control (when it has one), and how it takes a new value. Handlers read
// the row as it is now.
function drawRow(view, row) {
  const { actions } = view;
  const key = `row-${row.row}`;
  const drawn = { row, node: null, control: null, refresh: () => {} };
  const label = el('span', { class: 'label', text: row.label });
  switch (row.cell) {
    case 'switch': {
      const toggle = el('button', {
        type: 'button', class: 'switch', role: 'switch', 'aria-label': row.label, 'data-key': key,
        onclick: () => actions.setSwitch(view.id, drawn.row.row, !drawn.row.on),
      });
      label.setAttribute('aria-hidden', 'true'); // the switch carries the name: read once
      drawn.node = el('div', { class: 'row switch-row' }, [label, toggle]);
      drawn.control = toggle;
      drawn.refresh = (r) => setAttr(toggle, 'aria-checked', String(!!r.on));
      break;
    }
    case 'time': {
      // The compact picker of the Settings app: the time in a rounded well, the picker on a tap.
      // A stored time it cannot show leaves the well empty ("--:--").
      const picker = el('input', {
        type: 'time', step: '60', class: 'time-picker', 'aria-label': row.label, 'data-key': key,
        onclick: () => { try { picker.showPicker(); } catch { /* not offered here: the fields stay editable */ } },
        onchange: () => {
          const [hours, minutes] = picker.value.split(':').map(Number);
          if (Number.isInteger(hours) && Number.isInteger(minutes)) actions.setTime(view.id, drawn.row.row, hours * 60 + minutes);
        },
      });
      label.setAttribute('aria-hidden', 'true');
      drawn.node = el('div', { class: 'row time-row' }, [label, picker]);
      drawn.control = picker;
      drawn.refresh = (r) => {
        const shown = Number.isInteger(r.minutes) ? `${pad(Math.floor(r.minutes / 60))}:${pad(r.minutes % 60)}` : '';
        if (picker.value !== shown) picker.value = shown;
      };
      break;
    }
    case 'value': {
      // A status row tells a screen reader when its value changes, label and value together.
      const detail = el('span', { class: 'detail-text', 'data-value-of': row.label });
      label.append(colon());
      drawn.node = el('div', { class: 'row value', 'aria-live': 'polite', 'aria-atomic': 'true' }, [label, detail]);
      drawn.refresh = (r) => setText(detail, r.detail ?? '');
      break;
    }
    case 'button':
      drawn.node = el('button', { type: 'button', class: 'row button', 'data-key': key, onclick: () => actions.press(view.id, drawn.row) }, [label]);
      drawn.control = drawn.node;
      break;
    case 'link':
    case 'choice': {
      const gap = colon();
      label.append(gap);
      const detail = el('span', { class: 'detail-text' });
      drawn.node = el('button', { type: 'button', class: `row ${row.cell}`, 'data-key': key,
        onclick: () => actions.select(view.id, drawn.row.row) }, [label, detail, el('span', { class: 'chevron', 'aria-hidden': 'true' })]);
      drawn.control = drawn.node;
      drawn.refresh = (r) => {
        setText(detail, r.detail ?? '');
        detail.hidden = gap.hidden = !r.detail;
      };
      break;
    }
    case 'custom': {
      drawn.node = el('div', { class: 'custom-cell' });
      let drawnLabels = '';
      drawn.refresh = (r) => {
        // A custom cell holds no control: new labels simply replace the old.
        const labels = JSON.stringify(r.custom);
        if (labels === drawnLabels) return;
        drawnLabels = labels;
        drawn.node.style.height = `${r.custom.height}px`;
        drawn.node.replaceChildren(...r.custom.labels.map(frameLabel));
      };
      break;
    }
    default:
      drawn.node = el('div', { class: 'row' }, [label]);
  }
  drawn.refresh(row);
  return drawn;
}

const pad = (n) => String(n).padStart(2, '0');

// A custom cell's label where its frame puts it, relative to the cell.
function frameLabel(label) {
  const node = el('div', { class: `frame-label ${label.align}`, 'data-frame': 'label' }, [el('span', { text: label.text })]);
  const s = node.style;
  s.left = `${label.x}px`; s.top = `${label.y}px`; s.width = `${label.width}px`; s.height = `${label.height}px`;
  s.fontFamily = `"${label.font}", "Helvetica Neue", "DejaVu Sans", sans-serif`;
  s.fontWeight = String(label.weight);
  s.fontSize = `${label.size}px`;
  if (label.color) {
    node.dataset.color = label.color;
    s.color = legibleOnGroup(label.color);
  }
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
