'use strict';

// ---- Start -----------------------------------------------------------------------------

async function init() {
  try {
    await refresh();
    ladeVerlauf();
    render();
  } catch (e) {
    warnen(e);
  } finally {
    document.body.dataset.bereit = '1';
    if (kanal) invoke('shell:bereit').catch(() => {});
    else setTimeout(() => vorschau.kacheln(), 100);
    nextAssign();
  }
  updatePruefen();
  setInterval(updatePruefen, 21600000);
}

init();
