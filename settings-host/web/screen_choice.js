// A chooser page (the sound list): one radio button per title, the chosen one checked. An update
// moves the check in place.
import { el, setAttr } from './dom.js';

export function draw(screen, actions) {
  const view = { node: el('section', { class: 'group' }), options: [], titles: '', actions, id: screen.id };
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
    view.node.replaceChildren(el('div', { class: 'rows', role: 'radiogroup', 'aria-label': screen.title }, view.options));
  }
  view.options.forEach((option, index) => {
    setAttr(option, 'aria-checked', String(index === screen.selected));
    option.classList.toggle('checked', index === screen.selected);
  });
}
