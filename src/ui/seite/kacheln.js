'use strict';

// ---- Card tiles --------------------------------------------------------------

const STATE_TEXT = {
  reading: 'Reading',
  unknown: 'Who?',
  copying: 'Copying',
  done: 'Verified ✔',
  single: 'Saved · no backup',
  warn: 'Verified · ASC MHL missing',
  dupe: 'Already saved',
  error: 'Error',
  queued: 'Queued',
  choose: 'Project?',
  decide: 'New clips?',
};

function zustandText(s) {
  return Object.prototype.hasOwnProperty.call(STATE_TEXT, s) ? STATE_TEXT[s] : String(s ?? '');
}

// A card whose copy on some drive was read back through the system cache is
// saved, but nothing proves that copy on its disk: its tile never says
// "Verified". The card job's message names each such drive in these words.
const UEBER_CACHE = 'read back through the system cache, not from the disk';
const OHNE_BEWEIS_TEXT = 'Saved · not read back from disk';

function ohneBeweis(t) {
  return t.state === 'warn' && String(t.message ?? '').includes(UEBER_CACHE);
}

// A card can warn with all its proof written (files a list cannot name, a
// folder name changed on its way to the drives): only where the card job's
// message says so is a hash list or certificate missing.
const BEWEIS_FEHLT = 'ASC MHL / certificate missing';

function nurHinweis(t) {
  return t.state === 'warn' && !ohneBeweis(t) && !String(t.message ?? '').includes(BEWEIS_FEHLT);
}

// A card whose copy broke off has its project: while that project's settings
// wait to be confirmed it waits to resume, no question asked. The card job's
// message says so in these words.
const WARTET_AUF_FORTSETZUNG = 'Waits to resume in ';

function wartetAufFortsetzung(t) {
  return t.state === 'choose' && String(t.message ?? '').startsWith(WARTET_AUF_FORTSETZUNG);
}

// A card saved before that zib cannot find whole on every drive of its
// save now (a drive is not connected, or its folder there holds another
// card) is not copied: its save stands, and the person connects or clears
// the drive. The card job's message begins with these words. Its tile
// stands in the place of the save's, in a warning's colour.
const GESICHERT_ABER = 'Saved on ';

function gesichertAber(t) {
  return t.state === 'error' && !t.history && String(t.message ?? '').startsWith(GESICHERT_ABER);
}

function kachelKlasse(t) {
  return gesichertAber(t) ? 'warn' : t.state;
}

function kachelLabel(t) {
  if (wartetAufFortsetzung(t)) return 'Waiting';
  if (gesichertAber(t)) return 'Saved · not on every drive';
  if (ohneBeweis(t)) return OHNE_BEWEIS_TEXT;
  if (nurHinweis(t)) return 'Verified · see warning';
  if (t.state === 'decide' && t.neueWort === 'files') return 'New files?';
  return zustandText(t.state);
}

// Live tiles first, then the history; each group newest first. One tile
// per card: a card that failed and is back (it waits to resume, or resumes)
// shows its live tile alone, and its error from the card log only again
// should that tile go; so does a saved card whose tile says a drive of its
// save is not as it should be, in the place of its save.
function reihenfolge() {
  const liste = [...cards.values()];
  const live = liste.filter((t) => !t.history);
  const ids = (k) => k.flatMap((t) => [t.id, t.fingerprint]);
  const zurueck = new Set(ids(live));
  const stattDessen = new Set(ids(live.filter(gesichertAber)));
  const verlauf = liste.filter(
    (t) => t.history && !(t.state === 'error' && zurueck.has(t.fingerprint)) && !stattDessen.has(t.fingerprint),
  );
  const neueste = (a, b) => (b.at || 0) - (a.at || 0);
  return [...live.sort(neueste), ...verlauf.sort(neueste)];
}

// "Copying and verifying …" followed by the pace: the ellipsis says that
// more follows, and a separator says it too; one of them is enough.
function ohneAuslassung(m) {
  return String(m ?? '').replace(/\s*…(?=\s+·\s)/g, '');
}

function kachelInhalt(t) {
  let titel;
  if (t.operator) titel = esc(t.operator) + (t.card_no ? `<small> · Card ${kartenNr(t.card_no)}</small>` : '');
  else titel = esc(t.volume || 'Card');
  const kopiert = t.state === 'copying';
  const anteil = Math.min(1, Math.max(0, Number(t.progress) || 0));
  const prozent = kopiert ? `<span class="prozent">${Math.floor(anteil * 100)} %</span>` : '';
  const breite = kopiert ? anteil * 100 : 0;
  let knopf = '';
  if (['done', 'single', 'warn'].includes(t.state) && t.folder) {
    knopf = `<button class="ghost open">${esc(finderWort())}</button>`;
  } else if (t.state === 'error' && t.operator) {
    knopf =
      '<button class="ghost retry" title="Continue in the same card folder – only missing or incomplete files are copied again">Retry</button>';
  }
  return (
    `<div class="fuellung" style="width: ${breite}%"></div>` +
    `<div class="zeile"><span class="label">${esc(kachelLabel(t))}</span>${prozent}</div>` +
    `<h3 class="title">${titel}</h3>` +
    `<p class="msg">${esc(kopiert ? ohneAuslassung(t.message) : t.message)}</p>` +
    knopf
  );
}

function render() {
  const grid = $('grid');
  const leer = $('empty');
  if (state && !state.projekt_offen) {
    grid.hidden = true;
    leer.hidden = true;
    return;
  }
  grid.hidden = false;
  const liste = reihenfolge();
  leer.hidden = liste.length > 0;
  const gezeigt = new Set(liste.map((t) => t.id));
  for (const [id, el] of kacheln) {
    if (gezeigt.has(id)) continue;
    el.remove();
    kacheln.delete(id);
  }
  liste.forEach((t, i) => {
    let el = kacheln.get(t.id);
    if (!el) {
      el = document.createElement('article');
      el.dataset.id = t.id;
      el.addEventListener('animationend', () => {
        el.dataset.gelandet = '1';
        el.classList.remove('neu');
      });
      kacheln.set(t.id, el);
    }
    const klasse = `tile ${kachelKlasse(t)}${t.history ? ' history' : ''}${el.dataset.gelandet ? '' : ' neu'}`;
    if (el.className !== klasse) el.className = klasse;
    const inhalt = kachelInhalt(t);
    if (el.zibInhalt !== inhalt) {
      el.innerHTML = inhalt;
      el.zibInhalt = inhalt;
    }
    if (grid.children[i] !== el) grid.insertBefore(el, grid.children[i] || null);
  });
}

// Two cards alike in names and sizes, started in the same second, are two
// jobs: older entries have no job identity of their own.
function verlaufId(e) {
  return 'log:' + (e.lauf ? e.lauf : e.fingerprint + e.started);
}

// A history tile of this card whose entry the card log no longer holds was
// replaced: a resumed card's earlier error goes when the card ends.
function verlaufAbgleichen(fingerprint) {
  if (!state) return;
  const da = new Set((state.entries || []).map(verlaufId));
  for (const [id, t] of cards) if (t.history && t.fingerprint === fingerprint && !da.has(id)) cards.delete(id);
  render();
}

function ladeVerlauf() {
  if (!state) return;
  const entries = state.entries || [];
  for (let i = entries.length - 1; i >= 0; i--) {
    const e = entries[i];
    const id = verlaufId(e);
    const verifiziert = e.status === 'Verifiziert';
    const hatBackup = (Array.isArray(e.backups) && e.backups.length > 0) || !!e.dest_b;
    const fehler = e.status && typeof e.status === 'object' ? e.status.Fehler : '';
    const ueberCache = verifiziert && Array.isArray(e.ueber_cache) ? e.ueber_cache : [];
    let nachricht = verifiziert ? `${anzahl(e.files, 'file')} · ${size(e.bytes)} · ${e.finished}` : fehler || 'Error';
    for (const u of ueberCache) nachricht += ` · ${laufwerk(u.ordner || '')}: ${UEBER_CACHE} (${u.grund})`;
    const t = cards.get(id) || {};
    Object.assign(t, {
      id,
      state: !verifiziert ? 'error' : ueberCache.length ? 'warn' : hatBackup ? 'done' : 'single',
      message: nachricht,
      operator: e.operator,
      card_no: e.card_no,
      fingerprint: e.fingerprint,
      volume: e.device,
      folder: e.dest_a,
      progress: 1,
      history: true,
    });
    cards.set(id, t);
  }
}

// Strictly increasing, so two tiles made in the same millisecond still
// keep the order they came in.
let letzteZeit = 0;
function seitenzeit() {
  letzteZeit = Math.max(Date.now(), letzteZeit + 1);
  return letzteZeit;
}

const ENDTOAST = {
  done: (n) => `${n} verified`,
  single: (n) => `${n} saved – no backup`,
  warn: (n) => `${n} verified – ASC MHL / certificate missing`,
};

// What a card says after its end: its eject, its hand-overs.
const NACHWORTE = ['done', 'single', 'warn', 'dupe'];

function karteEreignis(p) {
  if (!p || p.id === undefined) return;
  if (p.operator && p.volume !== undefined && !vomVolumeWeg.has(p.id))
    kartenAufVolume.set(p.volume, { name: kartenName(p), id: p.id });
  if (vorbei.has(p.id)) {
    if (NACHWORTE.includes(p.state)) return;
    vorbei.delete(p.id);
  }
  const alt = cards.get(p.id);
  const t = alt && !alt.history ? alt : { at: seitenzeit() };
  const vorher = t.state === 'copying' ? Number(t.progress) || 0 : null;
  // A card's end is told once: its tile saying what still runs after it
  // (the eject, the hand-overs) is no new end.
  const neuesEnde = p.state !== t.state;
  for (const k of ['id', 'volume', 'operator', 'card_no', 'state', 'message', 'progress', 'fingerprint'])
    if (k in p) t[k] = p[k];
  // While one copy runs its tile never goes back; a new copy starts afresh.
  if (vorher !== null && t.state === 'copying') t.progress = Math.max(vorher, Number(t.progress) || 0);
  t.history = false;
  cards.set(p.id, t);
  // The card's end opens its line of notices; what it lacks is a warning.
  const karte = kartenName(p);
  if (neuesEnde) {
    if (ohneBeweis(t)) toast(`${karte} copied – not read back from the disk`, { art: 'warnung', karte });
    else if (nurHinweis(t)) toast(`${karte} verified – see the warning on its tile`, { art: 'warnung', karte });
    else if (ENDTOAST[p.state]) toast(ENDTOAST[p.state](karte), { art: p.state === 'warn' ? 'warnung' : '', karte });
  }
  if (neuesEnde && ['done', 'single', 'warn', 'error'].includes(p.state))
    refresh()
      .then(() => {
        ordnerAusLog(t);
        verlaufAbgleichen(p.id);
      })
      .catch(() => {});
  render();
}

// A live tile that ends saved shows its card folder as a history tile does:
// the card log, read again for its end, names the folder.
function ordnerAusLog(t) {
  if (t.history || !['done', 'single', 'warn'].includes(t.state)) return false;
  const eintraege = (state && state.entries) || [];
  const e = eintraege.filter((x) => x.fingerprint === t.id && x.status === 'Verifiziert').pop();
  if (!e || !e.dest_a) return false;
  t.folder = e.dest_a;
  return true;
}

function karteUmbenannt(p) {
  // The card again, in a job of its own.
  vorbei.delete(p.to);
  vomVolumeWeg.delete(p.to);
  const t = cards.get(p.from);
  if (!t) return;
  cards.delete(p.from);
  t.id = p.to;
  cards.set(p.to, t);
}

$('grid').addEventListener('click', async (e) => {
  const knopf = e.target.closest('button');
  const el = knopf && knopf.closest('article');
  const t = el && cards.get(el.dataset.id);
  if (!t) return;
  if (knopf.classList.contains('open')) {
    invoke('reveal', { path: t.folder }).catch((f) => warnen(f));
  } else if (knopf.classList.contains('retry')) {
    try {
      await invoke('wiederholen', { fingerprint: t.fingerprint || t.id });
      if (String(t.id).startsWith('log:')) {
        cards.delete(t.id);
        render();
      }
    } catch (f) {
      warnen(f);
    }
  }
});

listen('card', (e) => karteEreignis(e.payload));
listen('card_id', (e) => karteUmbenannt(e.payload || {}));
