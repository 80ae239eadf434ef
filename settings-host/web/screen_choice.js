// A chooser page (the sound list): one radio button per title, the chosen one checked. An update
// moves the check in place. As a radio group it is one Tab stop; the arrow keys move to the next
// or previous title and choose it, Home and End to the first and last.
import { el, setAttr } from './dom.js';

export function draw(screen, actions) {
  const view = { node: el('section', { class: 'group' }), options: [], titles: '', actions, id: screen.id, selected: -1 };
  update(view, screen);
  return view;
}

export function update(view, screen) {
  const titles = JSON.stringify(screen.choices);
  if (titles !== view.titles) {
    view.titles = titles;
    view.options = screen.choices.map((choice, index) => el('button', {
      type: 'button', role: 'radio', class: 'row', 'data-key': `choice-${index}`,
      onclick: () => view.actions.choose(view.id, index),
    }, [el('span', { class: 'label', text: choice })]));
    const group = el('div', { class: 'rows', role: 'radiogroup', 'aria-label': screen.title }, view.options);
    group.addEventListener('keydown', (event) => onKey(view, event));
    view.node.replaceChildren(group);
  }
  view.selected = screen.selected;
  const focused = view.options.indexOf(document.activeElement);
  const stop = focused >= 0 ? focused : Math.max(0, screen.selected);
  view.options.forEach((option, index) => {
    setAttr(option, 'aria-checked', String(index === screen.selected));
    setAttr(option, 'tabindex', index === stop ? '0' : '-1');
    option.classList.toggle('checked', index === screen.selected);
  });
}

function onKey(view, event) {
  const count = view.options.length;
  const at = view.options.indexOf(document.activeElement);
  if (at < 0 || event.altKey || event.ctrlKey || event.metaKey) return;
  const next = { ArrowDown: at + 1, ArrowRight: at + 1, ArrowUp: at - 1, ArrowLeft: at - 1, Home: 0, End: count - 1 }[event.key];
  if (next === undefined) return;
  event.preventDefault();
  const index = (next + count) % count;
  view.options.forEach((option, i) => setAttr(option, 'tabindex', i === index ? '0' : '-1'));
  view.options[index].focus();
  view.actions.choose(view.id, index);
}
