// A screen that only says why an entry cannot be shown.
import { el, setText } from './dom.js';

export function draw(screen) {
  const text = el('p', { class: 'message', role: 'alert' });
  const view = { node: el('div', {}, [text]), text, id: screen.id };
  update(view, screen);
  return view;
}

export function update(view, screen) {
  setText(view.text, screen.message);
}
