'use strict';

// ---- Project chooser ---------------------------------------------------------------

let chooserLabel = 'Card';
// The cards asked which project they belong to, by volume, with their
// names: the answer moves every one of them, so the question names them
// all. A project opened for a card that resumes in it answers none of them.
const gefragteKarten = new Map();

async function projektWaehlen(p) {
  // A card whose copy broke off in another project than the one open.
  if (p && p.projekt && p.offen) {
    fremdeKarteFragen(p);
    return;
  }
  // A card whose copy broke off goes back to its own project: it is opened
  // for that card alone, and only if that fails is the user asked.
  if (p && p.projekt) {
    try {
      await invoke('projekt_oeffnen', { name: p.projekt, karte: p.volume });
      gefragteKarten.delete(p.volume);
      toast(`${p.label || 'The card'} continues in ${p.projekt}, where its copy stopped`);
      await projektGeoeffnet(p.volume);
      return;
    } catch (e) {
      // Asked as for any card.
    }
  }
  wartetAufProjekt = true;
  if (p && p.volume !== undefined) gefragteKarten.set(p.volume, p.label || 'Card');
  chooserLabel = (p && p.label) || 'Card';
  try {
    await ladeProjekte();
  } catch (e) {
    warnen(e);
  }
  chooserWennFrei();
}

// While the drawer asks to confirm a project opened for a card that resumes
// in it, another card's question waits behind it: answered first, it could
// open another project under the resuming card.
function chooserWennFrei() {
  if (!wartetAufProjekt) return;
  const bestaetigung = !$('drawer').hidden && !!state && state.projekt_offen && !state.bestaetigt;
  if (!bestaetigung) zeigeChooser();
}

function zeigeChooser() {
  const namen = [...gefragteKarten.values()];
  const mehrere = namen.length > 1;
  $('chooseEyebrow').textContent = mehrere ? `${anzahl(namen.length, 'card')} inserted` : 'Card inserted';
  $('chooseLabel').textContent = namen.length ? namen.join(', ') : chooserLabel;
  $('chooseFrage').textContent = mehrere
    ? 'Which project do these cards belong to?'
    : 'Which project does this card belong to?';
  const liste = $('chooseList');
  liste.textContent = '';
  if (!projektListe.length) {
    const leer = document.createElement('p');
    leer.className = 'gedaempft';
    leer.textContent = 'No projects yet – create one for this card.';
    liste.append(leer);
  }
  for (const p of projektListe.slice(0, 8)) {
    const b = document.createElement('button');
    b.className = 'wahl';
    const karten = p.karten ? `${anzahl(p.karten, 'card')} · ` : '';
    b.innerHTML =
      `<span class="wahl-name">${esc(p.name)}</span>` +
      `<small>${esc(karten + laufwerk(p.dest_a) + (p.erreichbar === false ? ' · not connected' : ''))}</small>`;
    b.addEventListener('click', () => projektOeffnen(p.name));
    liste.append(b);
  }
  zeigen('chooseProj');
}

$('chooseNew').addEventListener('click', () => {
  verbergen('chooseProj');
  neuesProjekt();
});

$('chooseLater').addEventListener('click', async () => {
  try {
    await invoke('projektwahl_abbrechen');
  } catch (e) {
    warnen(e);
  }
  wartetAufProjekt = false;
  verbergen('chooseProj');
  // With a project open, cards that wait for its confirmation stay: only
  // the cards asked about go.
  if (state && state.projekt_offen) for (const v of gefragteKarten.keys()) cards.delete('vol:' + v);
  else for (const [id, t] of cards) if (t.state === 'choose') cards.delete(id);
  gefragteKarten.clear();
  render();
});

listen('projekt_waehlen', (e) => projektWaehlen(e.payload));

// ---- A card of another project -----------------------------------------------------
// Its copy broke off in another project than the one open: it is never saved
// into the open one. The question names its own project and offers to switch
// there, where it resumes; "Later" lets go of it, to be inserted again. One
// question per card: the card says again that it waits whenever a project
// command looks at it.

// The cards asked so, by volume: the project each was asked about.
const fremdeKarten = new Map();
const FREMD_WARTET = 'Its copy stopped in ';

async function fremdeKarteFragen(p) {
  if (fremdeKarten.get(p.volume) === p.projekt) return;
  fremdeKarten.set(p.volume, p.projekt);
  const karte = p.label || 'The card';
  const wechseln = await ask({
    eyebrow: 'Card of another project',
    title: `${karte} belongs to ${p.projekt}`,
    text:
      `Its copy stopped in ${p.projekt}, and it resumes there, in its own card folder – ` +
      `zib doesn't save it into ${p.offen}. Switch to ${p.projekt} now? ` +
      `${p.offen} and its cards stay as they are.`,
    yes: `Switch to ${p.projekt}`,
    no: 'Later',
    schluessel: 'fremd:' + p.volume,
  });
  // Withdrawn: the card went, or on another way.
  if (wechseln === null || fremdeKarten.get(p.volume) !== p.projekt) return;
  fremdeKarten.delete(p.volume);
  if (!wechseln) {
    try {
      await invoke('projektwahl_abbrechen', { karte: p.volume });
    } catch (e) {
      warnen(e);
    }
    cards.delete('vol:' + p.volume);
    render();
    return;
  }
  try {
    await invoke('projekt_oeffnen', { name: p.projekt, karte: p.volume });
  } catch (e) {
    // Not now (a card of the open project is still being backed up): said,
    // and asked again.
    warnen(e);
    fremdeKarteFragen(p);
    return;
  }
  toast(`${karte} continues in ${p.projekt}, where its copy stopped`);
  await projektGeoeffnet(p.volume);
}

// The card's tile says something else now than that it is being read
// again (it resumes, it went on another way): the question about it goes.
listen('card', (e) => {
  const p = e.payload || {};
  const wartet = p.state === 'choose' && String(p.message ?? '').startsWith(FREMD_WARTET);
  for (const v of fremdeKarten.keys())
    if (p.id === 'vol:' + v && !wartet && p.state !== 'reading') {
      fremdeKarten.delete(v);
      frageZurueckziehen('fremd:' + v);
    }
});

// ---- A card pulled while it waited for a project -----------------------------------
// Nothing of it was saved: its tile and its question go, and the chooser
// names only the cards still there (its removal is told as any card's).

function karteWeg(p) {
  const v = p.volume;
  if (v === undefined) return;
  cards.delete('vol:' + v);
  fremdeKarten.delete(v);
  frageZurueckziehen('fremd:' + v);
  if (gefragteKarten.delete(v) && wartetAufProjekt) {
    if (!gefragteKarten.size) {
      wartetAufProjekt = false;
      verbergen('chooseProj');
    } else if (!$('chooseProj').hidden) zeigeChooser();
  }
  render();
}

listen('karte_weg', (e) => karteWeg(e.payload || {}));

// ---- Card already saved with new clips --------------------------------------------

// Where none of the new files is a clip (a text file, a sidecar), the
// question and the card's waiting tile speak of new files.
async function fortsetzungWaehlen(p) {
  const wort = Number(p.neue_clips) > 0 ? 'clips' : 'files';
  for (const t of cards.values()) if (t.state === 'decide' && t.volume === p.label) t.neueWort = wort;
  render();
  const nurNeue = await ask({
    eyebrow: 'Card already saved',
    title: `${anzahl(p.neu, 'new file')} on ${p.label}`,
    text:
      `This card was already saved and verified as ${(p.frueher || []).join(', ')}. ` +
      "zib never adds files to a card folder that's already saved – that would break zib's safety rules " +
      `(the verified copy and its ASC MHL must stay untouched). The new card folder can hold only the new ${wort}, ` +
      `or the whole card again (${anzahl(p.alle, 'file')}).`,
    yes: `Only new ${wort}`,
    no: 'Whole card',
  });
  try {
    await invoke('fortsetzung_waehlen', { volume: p.volume, nurNeue });
  } catch (e) {
    warnen(e);
  }
}

listen('fortsetzung', (e) => fortsetzungWaehlen(e.payload || {}));

// ---- Quit question ----------------------------------------------------------------
// Asked because the person wanted to quit while a card was copied. One
// question at a time; when the last card has copied and written its proof
// and its log entry while it is open, its reason is gone and zib quits as
// the person asked.

let beendenFrage = false;

async function beendenFragen() {
  if (beendenFrage) return;
  beendenFrage = true;
  let quit = false;
  try {
    quit = await dialog.ask(
      "A card is still being copied. If you quit now, it isn't saved yet – insert it again later to resume.",
      { title: 'Quit zib?', kind: 'warning', okLabel: 'Quit anyway', cancelLabel: 'Keep copying' },
    );
  } catch (e) {
    quit = false;
  }
  if (!beendenFrage) return;
  beendenFrage = false;
  if (quit === true) invoke('beenden').catch((e) => warnen(e));
}

function kopienBeendet() {
  if (!beendenFrage) return;
  beendenFrage = false;
  invoke('beenden').catch((e) => warnen(e));
}

listen('beenden_fragen', () => beendenFragen());
listen('kopien_beendet', () => kopienBeendet());
