// The page's one modal dialog: a question with up to two choices and Cancel.

import { $ } from './helpers.js';

let confirmAnswer = null;

// Asks `question` with buttons [value, label, style] before Cancel;
// resolves the chosen value, or 'cancel'. The first choice has the focus.
export function choiceDialog(question, choices) {
  if (confirmAnswer) confirmAnswer('cancel');
  $('confirm-text').textContent = question;
  const [first, second] = choices;
  const yes = $('confirm-yes');
  yes.textContent = first[1];
  yes.className = 'btn ' + (first[2] || '');
  yes.dataset.value = first[0];
  const alt = $('confirm-alt');
  alt.hidden = !second;
  if (second) {
    alt.textContent = second[1];
    alt.className = 'btn ' + (second[2] || '');
    alt.dataset.value = second[0];
  }
  $('confirm').hidden = false;
  yes.focus();
  return new Promise((resolve) => {
    confirmAnswer = (value) => {
      confirmAnswer = null;
      $('confirm').hidden = true;
      resolve(value);
    };
  });
}

// Asks `question`; resolves true for the confirm button, false otherwise.
export async function confirmDialog(question, confirmText) {
  return (await choiceDialog(question, [['yes', confirmText || 'Delete', 'danger']])) === 'yes';
}

$('confirm-yes').addEventListener('click', () => confirmAnswer && confirmAnswer($('confirm-yes').dataset.value));
$('confirm-alt').addEventListener('click', () => confirmAnswer && confirmAnswer($('confirm-alt').dataset.value));
$('confirm-no').addEventListener('click', () => confirmAnswer && confirmAnswer('cancel'));
$('confirm').addEventListener('click', (e) => {
  if (e.target === $('confirm') && confirmAnswer) confirmAnswer('cancel');
});
$('confirm').addEventListener('keydown', (e) => {
  if (e.key === 'Escape' && confirmAnswer) {
    e.preventDefault();
    confirmAnswer('cancel');
  }
});
