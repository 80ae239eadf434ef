// Colours a pane gives its labels are drawn as given when they are legible; one that is too faint
// for the background it lands on is darkened (or, on a dark background, lightened) just enough
// for 4.5:1, as the system's "Increase Contrast" setting does.
const MINIMUM = 4.5;

const probe = document.createElement('canvas').getContext('2d');

// [r, g, b, a] of any CSS colour text; a text the browser cannot read gives black.
function rgba(text) {
  probe.fillStyle = '#000';
  probe.fillStyle = text;
  const value = probe.fillStyle; // "#rrggbb", or "rgba(r, g, b, a)"
  if (value.startsWith('#')) return [1, 3, 5].map((i) => parseInt(value.slice(i, i + 2), 16)).concat(1);
  const [r, g, b, a] = value.slice(value.indexOf('(') + 1, -1).split(',').map(Number);
  return [r, g, b, a];
}

function luminance([r, g, b]) {
  const channel = (c) => { const v = c / 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; };
  return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
}

export function contrast(a, b) {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

// The colour as drawn over the background: a translucent label mixes with it.
function flatten([r, g, b, a], background) {
  return [r, g, b].map((c, i) => Math.round(c * a + background[i] * (1 - a)));
}

export function legible(colorText, backgroundText) {
  const background = rgba(backgroundText);
  let color = flatten(rgba(colorText), background);
  if (contrast(color, background) >= MINIMUM) return colorText;
  const toward = luminance(background) > 0.18 ? [0, 0, 0] : [255, 255, 255];
  const start = color;
  for (let step = 1; step <= 20 && contrast(color, background) < MINIMUM; step++) {
    color = start.map((c, i) => Math.round(c + (toward[i] - c) * (step / 20)));
  }
  return `rgb(${color.join(', ')})`;
}

const themeColor = (name) => getComputedStyle(document.documentElement).getPropertyValue(name).trim();

// A colour for text on the grouped background of the screens, and on a row.
export const legibleOnGroup = (colorText) => legible(colorText, themeColor('--group-bg'));
export const legibleOnRow = (colorText) => legible(colorText, themeColor('--row-bg'));
// The scheme's text colour on a background a pane gave a label.
export const textOn = (backgroundText) => legible(themeColor('--text'), backgroundText);

// Labels keep the colour a pane gave them in data-color (on the grouped background) or
// data-row-color (on a row), or the background it gave them in data-background; when the colour
// scheme changes, they are drawn for the new one.
matchMedia('(prefers-color-scheme: dark)').addEventListener('change', () => {
  for (const node of document.querySelectorAll('[data-color]')) node.style.color = legibleOnGroup(node.dataset.color);
  for (const node of document.querySelectorAll('[data-row-color]')) node.style.color = legibleOnRow(node.dataset.rowColor);
  for (const node of document.querySelectorAll('[data-background]')) node.style.color = textOn(node.dataset.background);
});
