'use strict';

// ---- Feedback --------------------------------------------------------------------------------

let feedbackArt = 'idea';

const FEEDBACK_FRAGE = {
  idea: 'What would make zib better for you?',
  bug: 'What happened, and what did you expect? Which camera or card?',
};

$('feedbackBtn').addEventListener('click', async () => {
  const feld = $('feedbackText');
  if (!feld.value.trim()) {
    let info = '';
    try {
      info = await invoke('feedback_info');
    } catch (e) {
      info = '';
    }
    feld.value = '\n\n' + (info ?? '');
  }
  zeigen('feedback');
  // The person writes above the info line.
  feld.focus();
  feld.setSelectionRange(0, 0);
  feld.scrollTop = 0;
});

for (const chip of $('feedbackArten').children) {
  chip.addEventListener('click', () => {
    feedbackArt = chip.dataset.art;
    for (const c of $('feedbackArten').children) c.classList.toggle('aktiv', c === chip);
    $('feedbackFrage').textContent = FEEDBACK_FRAGE[feedbackArt];
    $('feedbackText').focus();
  });
}

$('feedbackCancel').addEventListener('click', () => verbergen('feedback'));

$('feedbackSend').addEventListener('click', async () => {
  const b = $('feedbackSend');
  if (b.disabled) return;
  b.disabled = true;
  b.textContent = 'Sending …';
  try {
    await invoke('feedback_senden', { art: feedbackArt, text: $('feedbackText').value, email: $('feedbackEmail').value });
    verbergen('feedback');
    $('feedbackText').value = '';
    toast('Thank you! Your message is on its way.');
  } catch (e) {
    warnen(e);
  } finally {
    b.disabled = false;
    b.textContent = 'Send';
  }
});
