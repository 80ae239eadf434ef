// What an action made the pane present: alerts as dialogs, the mail sheet as a compose dialog,
// sounds played in the browser too.
import { el, $ } from './dom.js';
import { post } from './api.js';

const alertQueue = [];
let report = () => {};
let applyAnswer = () => {};

// onError shows a failure; apply takes the host's answer to a button or a sent mail.
export function setup(onError, apply) {
  report = onError;
  applyAnswer = apply;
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
  const alert = alertQueue.shift();
  $('alert-title').textContent = alert.title;
  $('alert-message').textContent = alert.message;
  $('alert-buttons').replaceChildren(...alert.buttons.map((title, index) => el('button', {
    type: 'button', class: index === 0 ? 'cancel' : '', text: title,
    onclick: async () => {
      dialog.close();
      await post(`/api/alerts/${alert.id}/press`, { button: index }).then(applyAnswer).catch(report);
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
  const finish = async (result) => {
    dialog.close();
    await post(`/api/mail/${mail.id}/finish`, { result, subject: $('mail-subject').value, body: $('mail-body').value })
      .then(applyAnswer).catch(report);
  };
  $('mail-form').onsubmit = (event) => { event.preventDefault(); finish('sent'); };
  $('mail-cancel').onclick = () => finish('cancelled');
  dialog.oncancel = (event) => { event.preventDefault(); finish('cancelled'); };
  dialog.showModal();
  $('mail-body').focus();
  $('mail-body').setSelectionRange(0, 0);
}
