// What an action made the pane present: alerts as dialogs, the mail sheet as a compose dialog,
// sounds played in the browser too.
import { el, $ } from './dom.js';
import { post } from './api.js';

const alertQueue = [];
let report = () => {};
let applyAnswer = () => {};
let focusKey = () => {};

// onError shows a failure; apply takes the host's answer to a button or a sent mail; refocus puts
// the focus back on a control by its data-key once a dialog is done.
export function setup(onError, apply, refocus) {
  report = onError;
  applyAnswer = apply;
  focusKey = refocus;
}

// The control that had the focus when the first dialog opened: it gets it back after the last,
// once the host has answered the press (the answer may draw the screen anew). Dialogs that follow
// one another keep the first opener; but a user who moved the focus on while an answer was on its
// way keeps it where it is now, and the next dialog returns to the control that opened it.
let opener = null;
let focusAtClose = null;
function closeDialog(dialog) {
  if (dialog.open) dialog.close();
  focusAtClose = document.activeElement;
}
function focusMovedOn() {
  const now = document.activeElement;
  return opener !== null && now !== null && now !== document.body && now !== focusAtClose && now.isConnected;
}
function remember() {
  if (document.querySelector('dialog[open]')) return;
  if (opener === null || focusMovedOn()) opener = document.activeElement?.dataset?.key ?? '';
}
function restore() {
  if (document.querySelector('dialog[open]') || alertQueue.length || opener === null) return;
  const key = opener;
  const movedOn = focusMovedOn();
  opener = null;
  if (!movedOn) focusKey(key);
}

export function showEffects(effects) {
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
  remember();
  const alert = alertQueue.shift();
  $('alert-title').textContent = alert.title;
  $('alert-message').textContent = alert.message;
  let pressed = false;
  const press = async (index) => {
    if (pressed) return;
    pressed = true;
    closeDialog(dialog);
    await post(`/api/alerts/${alert.id}/press`, { button: index }).then(applyAnswer).catch(report);
    showNextAlert();
    restore();
  };
  $('alert-buttons').replaceChildren(...alert.buttons.map((title, index) => el('button', {
    type: 'button', class: index === 0 ? 'cancel' : '', text: title, onclick: () => press(index),
  })));
  // Escape is the cancel button (button 0), the first time as every time; an alert closed any
  // other way is cancelled too, so the pane always hears an answer.
  dialog.oncancel = (event) => { event.preventDefault(); press(0); };
  dialog.onclose = () => { if (!dialog.open) press(0); };
  dialog.showModal();
}

// Asks before a row's action that asked for it (a destructive reset, say): resolves to true for
// the OK button only. Escape is Cancel; the focus goes back where it was. It shares the alert
// dialog: a pane alert that arrived meanwhile is shown once it is answered.
export function confirmFirst(confirm) {
  const dialog = $('alert');
  if (dialog.open) return Promise.resolve(false);
  const opener = document.activeElement;
  $('alert-title').textContent = confirm.title;
  $('alert-message').textContent = confirm.prompt;
  return new Promise((resolve) => {
    let answered = false;
    const answer = (ok) => {
      if (answered) return;
      answered = true;
      if (dialog.open) dialog.close();
      opener?.focus();
      resolve(ok);
      showNextAlert();
    };
    const cancel = el('button', { type: 'button', class: 'cancel', text: confirm.cancelTitle, onclick: () => answer(false) });
    $('alert-buttons').replaceChildren(cancel,
      el('button', { type: 'button', class: confirm.destructive ? 'destructive' : '', text: confirm.okTitle, onclick: () => answer(true) }));
    dialog.oncancel = (event) => { event.preventDefault(); answer(false); };
    dialog.onclose = () => { if (!dialog.open) answer(false); };
    dialog.showModal();
    cancel.focus();
  });
}

function showMail(mail) {
  const dialog = $('mail');
  $('mail-to').value = mail.to.join(', ');
  $('mail-subject').value = mail.subject;
  $('mail-body').value = mail.body;
  remember();
  let finished = false;
  const finish = async (result) => {
    if (finished) return;
    finished = true;
    closeDialog(dialog);
    await post(`/api/mail/${mail.id}/finish`, { result, subject: $('mail-subject').value, body: $('mail-body').value })
      .then(applyAnswer).catch(report);
    restore();
  };
  $('mail-form').onsubmit = (event) => { event.preventDefault(); finish('sent'); };
  $('mail-cancel').onclick = () => finish('cancelled');
  dialog.oncancel = (event) => { event.preventDefault(); finish('cancelled'); };
  dialog.onclose = () => { if (!dialog.open) finish('cancelled'); };
  dialog.showModal();
  $('mail-body').focus();
  $('mail-body').setSelectionRange(0, 0);
}
