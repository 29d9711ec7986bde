'use strict';

// ---- Bridge --------------------------------------------------------------
// The one way to the program. A command goes out as one JSON message
// {id, cmd, args}; the program answers through window.__zib.resolve and sends
// events through window.__zib.emit. Calls named "shell:…" are the window's
// own (dialogs, moving the window, readiness); every other name is a command.
// Without the window the page runs as a preview on sample data.

const kanal = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zib;
const offen = new Map();
const hoerer = new Map();
let naechsteId = 1;

Object.defineProperty(window, '__zib', {
  value: Object.freeze({
    resolve(id, ok, value) {
      const p = offen.get(id);
      if (!p) return;
      offen.delete(id);
      if (ok) p.resolve(value);
      else p.reject(value);
    },
    emit(name, payload) {
      for (const fn of hoerer.get(name) || []) {
        try {
          fn({ payload });
        } catch (e) {
          console.error(e);
        }
      }
    },
  }),
});

// Resolves with the command's JSON answer, rejects with its sentence.
function invoke(cmd, args) {
  if (!kanal) return vorschau.invoke(cmd, args);
  return new Promise((resolve, reject) => {
    const id = naechsteId++;
    offen.set(id, { resolve, reject });
    kanal.postMessage(JSON.stringify({ id, cmd, args: args === undefined ? {} : args }));
  });
}

// The handler gets {payload}. Returns a function that stops listening.
function listen(name, fn) {
  if (!hoerer.has(name)) hoerer.set(name, []);
  hoerer.get(name).push(fn);
  return () => {
    const liste = hoerer.get(name) || [];
    const i = liste.indexOf(fn);
    if (i >= 0) liste.splice(i, 1);
  };
}

// The desktop's dialogs; each answers null (or false) when cancelled.
const dialog = {
  open: (options = {}) => invoke('shell:oeffnen', options),
  save: (options = {}) => invoke('shell:speichern', options),
  ask: (message, options = {}) => invoke('shell:fragen', { ...options, message }),
};

// Pressing on an element marked data-zib-drag-region moves the window.
document.addEventListener('mousedown', (e) => {
  if (!kanal || e.button !== 0 || !(e.target instanceof Element)) return;
  if (!e.target.hasAttribute('data-zib-drag-region')) return;
  e.preventDefault();
  invoke('shell:ziehen').catch(() => {});
});

// ---- Shared functions ------------------------------------------------------

const $ = (id) => document.getElementById(id);

function esc(s) {
  return String(s ?? '')
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;');
}

function size(b) {
  const einheiten = ['B', 'KB', 'MB', 'GB', 'TB'];
  let v = Number(b) || 0;
  let i = 0;
  while (v >= 1000 && i < einheiten.length - 1) {
    v /= 1000;
    i++;
  }
  return i === 0 ? `${v} B` : `${v.toFixed(1)} ${einheiten[i]}`;
}

let toastZeit = null;
function toast(msg) {
  const t = $('toast');
  t.textContent = String(msg ?? '');
  t.hidden = false;
  clearTimeout(toastZeit);
  toastZeit = setTimeout(() => {
    t.hidden = true;
  }, 3200);
}

function kartenNr(n) {
  return String(n).padStart(2, '0');
}

function kartenName(c) {
  const op = c.operator || '';
  return c.card_no ? `${op} · Card ${kartenNr(c.card_no)}` : op;
}

// Paths are shown right to left so a long one loses its start; the marks
// keep the leading "/" where it belongs.
function pfad(p) {
  return p ? `\u200E${p}\u200E` : '';
}

function datum(s) {
  return String(s ?? '').slice(0, 16);
}

// The folders directly below which drives are mounted, as the program
// reports them.
function wurzeln() {
  return (state && Array.isArray(state.wurzeln) && state.wurzeln) || ['/media', '/mnt'];
}

// The drive a path lies on: the longest root it starts with, the drive's
// name right below it and the rest of the path after the drive.
function unterWurzel(p) {
  let treffer = null;
  for (const roh of wurzeln()) {
    const w = String(roh).replace(/\/+$/, '');
    if (!w || !p.startsWith(w + '/')) continue;
    const rest = p.slice(w.length + 1);
    const name = rest.split('/')[0];
    if (!name || (treffer && treffer.wurzel.length >= w.length)) continue;
    treffer = { wurzel: w, name, rest };
  }
  return treffer;
}

function laufwerk(p) {
  const s = String(p ?? '');
  const w = unterWurzel(s);
  if (w) return w.name;
  const ohne = s.replace(/\/+$/, '');
  return ohne.slice(ohne.lastIndexOf('/') + 1) || s;
}

function plattenWurzel(p) {
  const s = String(p ?? '');
  const w = unterWurzel(s);
  return w ? `${w.wurzel}/${w.name}` : s;
}

// A drive folder as the folder tree names it: from the drive on.
function laufwerkText(p, sonst) {
  const s = String(p ?? '');
  if (!s) return sonst;
  const w = unterWurzel(s);
  const text = (w ? w.rest : s).replace(/\\/g, '/').replace(/\/+$/, '');
  return text || sonst;
}

function mehrzahl(n, eins, viele) {
  return n === 1 ? eins : viele;
}

function finderWort() {
  const p = state && state.plattform;
  if (p === 'macos') return 'Show in Finder';
  if (p === 'windows') return 'Show in Explorer';
  return 'Show in folder';
}

// Overlays: the one shown last lies on top.
function zeigen(id) {
  const el = $(id);
  if (el.hidden || el.nextElementSibling) document.body.append(el);
  el.hidden = false;
}

function verbergen(id) {
  $(id).hidden = true;
}

// The in-page confirmation. Questions that come while one is open wait
// their turn, in order: none replaces another or is lost.
const fragen = [];
let frageOffen = null;

function ask(o = {}) {
  return new Promise((resolve) => {
    fragen.push({ o, resolve });
    naechsteFrage();
  });
}

function naechsteFrage() {
  if (frageOffen || !fragen.length) return;
  frageOffen = fragen.shift();
  const { eyebrow = 'Please confirm', title = '', text = '', yes = 'OK', no = 'Cancel', safe = false } = frageOffen.o;
  $('askEyebrow').textContent = eyebrow;
  $('askTitle').textContent = title;
  $('askText').textContent = text;
  $('askText').hidden = !text;
  $('askYes').textContent = yes;
  $('askNo').textContent = no;
  $('askYes').className = safe ? '' : 'primary';
  $('askNo').className = safe ? 'primary' : 'ghost';
  zeigen('ask');
}

function frageBeantworten(wert) {
  const f = frageOffen;
  if (!f) return;
  frageOffen = null;
  verbergen('ask');
  f.resolve(wert);
  naechsteFrage();
}

$('askYes').addEventListener('click', () => frageBeantworten(true));
$('askNo').addEventListener('click', () => frageBeantworten(false));

// ---- Page state --------------------------------------------------------------

let state = null;
const cards = new Map();
const kacheln = new Map();
const assignQueue = [];
let current = null;
let draft = null;
let projektListe = [];
let wartetAufProjekt = false;
let np = { dest_a: '', backups: [], benennung: 'operator' };
let baumOffen = null;

async function refresh() {
  const s = await invoke('get_state');
  state = s;
  const cfg = s.config || {};
  $('productionName').textContent = cfg.production || 'Projects';
  $('version').textContent = 'v' + s.version;

  const dests = $('dests');
  dests.textContent = '';
  if (cfg.dest_a) {
    dests.append(`Main ${cfg.dest_a}  ·  `);
    const backups = cfg.backups || [];
    if (backups.length) {
      dests.append('Backup ' + backups.join(', '));
    } else {
      const kein = document.createElement('span');
      kein.className = 'amber';
      kein.textContent = 'no backup';
      dests.append(kein);
    }
  }
  dests.title = dests.textContent;

  const verifiziert = (s.entries || []).filter((e) => e.status === 'Verifiziert');
  const bytes = verifiziert.reduce((summe, e) => summe + (Number(e.bytes) || 0), 0);
  $('summary').textContent = verifiziert.length
    ? `${verifiziert.length} ${mehrzahl(verifiziert.length, 'card', 'cards')} · ${size(bytes)} saved`
    : '';

  showSpace(s.platz);

  const sync = $('sync');
  if (!syncGezeigt()) sync.hidden = true;
  if (s.config_error && !sync.hidden) {
    sync.textContent = 'Backup sync paused';
    sync.className = 'amber';
    sync.title = s.config_error;
  } else if (!s.config_error && sync.textContent === 'Backup sync paused') {
    sync.textContent = 'Backup sync: checking …';
    sync.className = '';
    sync.title = '';
  }

  for (const el of document.querySelectorAll('.filme-ordner'))
    el.textContent = s.plattform === 'macos' ? 'Movies › zib' : 'Videos › zib';

  const unbestaetigt = s.projekt_offen && !s.bestaetigt && !s.config_error;
  $('banner').hidden = !(s.projekt_offen && (s.config_error || unbestaetigt));
  $('bannerText').textContent = s.config_error || "Cards wait until you confirm this project's settings.";
  $('bannerBtn').textContent = unbestaetigt ? 'Review settings' : s.platte_fremd ? 'Use this drive' : 'Set up now';

  ansicht();
}

function ansicht() {
  const offenJetzt = !!(state && state.projekt_offen);
  $('projects').hidden = offenJetzt;
  for (const id of ['production', 'exportBox', 'folderBtn', 'dests', 'summary']) $(id).hidden = !offenJetzt;
  if (!offenJetzt) {
    $('space').hidden = true;
    renderProjekte();
  }
  render();
}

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

// Live tiles first, then the history; each group newest first.
function reihenfolge() {
  const liste = [...cards.values()];
  const live = liste.filter((t) => !t.history);
  const verlauf = liste.filter((t) => t.history);
  const neueste = (a, b) => (b.at || 0) - (a.at || 0);
  return [...live.sort(neueste), ...verlauf.sort(neueste)];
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
    `<div class="zeile"><span class="label">${esc(ohneBeweis(t) ? OHNE_BEWEIS_TEXT : zustandText(t.state))}</span>${prozent}</div>` +
    `<h3 class="title">${titel}</h3>` +
    `<p class="msg">${esc(t.message)}</p>` +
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
  for (const [id, el] of kacheln) {
    if (cards.has(id)) continue;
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
    const klasse = `tile ${t.state}${t.history ? ' history' : ''}${el.dataset.gelandet ? '' : ' neu'}`;
    if (el.className !== klasse) el.className = klasse;
    const inhalt = kachelInhalt(t);
    if (el.zibInhalt !== inhalt) {
      el.innerHTML = inhalt;
      el.zibInhalt = inhalt;
    }
    if (grid.children[i] !== el) grid.insertBefore(el, grid.children[i] || null);
  });
}

function ladeVerlauf() {
  if (!state) return;
  const entries = state.entries || [];
  for (let i = entries.length - 1; i >= 0; i--) {
    const e = entries[i];
    // Two cards alike in names and sizes, started in the same second, are
    // two jobs: older entries have no job identity of their own.
    const id = 'log:' + (e.lauf ? e.lauf : e.fingerprint + e.started);
    const verifiziert = e.status === 'Verifiziert';
    const hatBackup = (Array.isArray(e.backups) && e.backups.length > 0) || !!e.dest_b;
    const fehler = e.status && typeof e.status === 'object' ? e.status.Fehler : '';
    const ueberCache = verifiziert && Array.isArray(e.ueber_cache) ? e.ueber_cache : [];
    let nachricht = verifiziert ? `${e.files} files · ${size(e.bytes)} · ${e.finished}` : fehler || 'Error';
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

function karteEreignis(p) {
  if (!p || p.id === undefined) return;
  const alt = cards.get(p.id);
  const t = alt && !alt.history ? alt : { at: seitenzeit() };
  for (const k of ['id', 'volume', 'operator', 'card_no', 'state', 'message', 'progress']) if (k in p) t[k] = p[k];
  t.history = false;
  cards.set(p.id, t);
  if (ohneBeweis(t)) toast(`${kartenName(p)} copied – not read back from the disk`);
  else if (ENDTOAST[p.state]) toast(ENDTOAST[p.state](kartenName(p)));
  if (['done', 'single', 'warn', 'error'].includes(p.state)) refresh().catch(() => {});
  render();
}

function karteUmbenannt(p) {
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
    invoke('reveal', { path: t.folder }).catch((f) => toast(String(f)));
  } else if (knopf.classList.contains('retry')) {
    try {
      await invoke('wiederholen', { fingerprint: t.fingerprint || t.id });
      if (String(t.id).startsWith('log:')) {
        cards.delete(t.id);
        render();
      }
    } catch (f) {
      toast(String(f));
    }
  }
});

// ---- New camera or recorder ----------------------------------------------------

function freierKameraname(namen) {
  for (let n = 1; ; n++) {
    const name = 'Cam' + kartenNr(n);
    if (!namen.includes(name)) return name;
  }
}

// "Sony FX6 · SN 4455" → "FX6": the model without its maker.
function modellAus(label) {
  const modell = String(label ?? '').split(' · ')[0];
  const leer = modell.indexOf(' ');
  return leer < 0 ? '' : modell.slice(leer + 1).trim();
}

function nextAssign() {
  if (current || !assignQueue.length || !state) return;
  current = assignQueue.shift();
  const kamera = state.config.benennung === 'camera';
  const rekorder = current.audio === true;
  $('assignEyebrow').textContent = rekorder ? 'New audio recorder detected' : 'New camera detected';
  $('assignLabel').textContent = current.label;
  $('assignFrage').textContent = kamera
    ? rekorder
      ? 'What should this recorder be called, e.g. Sound or Mix01?'
      : 'What should this camera be called, e.g. Cam02 or FX6?'
    : rekorder
      ? 'Who records sound with this recorder?'
      : 'Who shoots with this camera?';
  $('assignHinweis').textContent = String(current.label ?? '').includes('no serial number')
    ? "This camera writes no serial number, so zib can't tell two cameras of this model apart. zib remembers the name for cards that look like this one – check the name on each card."
    : 'zib remembers it, so every card from this camera is handled automatically from now on.';
  const feld = $('assignName');
  feld.value = '';
  feld.placeholder = kamera ? (rekorder ? 'Recorder name' : 'Camera name') : rekorder ? 'Sound mixer name' : 'Operator name';
  const bekannt = state.operators || [];
  const namen = [...bekannt];
  if (kamera) {
    const frei = freierKameraname(bekannt);
    for (const n of [frei, modellAus(current.label)]) if (n && !namen.includes(n)) namen.push(n);
    feld.value = frei;
  }
  const chips = $('assignChips');
  chips.textContent = '';
  for (const n of namen) {
    const chip = document.createElement('button');
    chip.className = 'chip';
    chip.textContent = n;
    chip.addEventListener('click', () => {
      feld.value = n;
      for (const c of chips.children) c.classList.toggle('aktiv', c === chip);
    });
    chips.append(chip);
  }
  chips.hidden = namen.length === 0;
  $('assignOk').disabled = false;
  zeigen('assign');
  setTimeout(() => feld.select(), 50);
}

async function namenVergeben() {
  if (!current || $('assignOk').disabled) return;
  const feld = $('assignName');
  const name = feld.value.trim();
  if (!name) {
    feld.focus();
    return;
  }
  const p = current;
  $('assignOk').disabled = true;
  try {
    await invoke('assign_operator', { key: p.key, name, volume: p.volume });
  } catch (e) {
    $('assignOk').disabled = false;
    toast(String(e));
    return;
  }
  verbergen('assign');
  current = null;
  nextAssign();
  refresh().catch(() => {});
}

async function namenSpaeter() {
  if (!current) return;
  const p = current;
  try {
    await invoke('cancel_assign', { volume: p.volume });
  } catch (e) {
    toast(String(e));
  }
  cards.delete(p.id);
  render();
  verbergen('assign');
  current = null;
  nextAssign();
}

$('assignOk').addEventListener('click', namenVergeben);
$('assignLater').addEventListener('click', namenSpaeter);
$('assignName').addEventListener('keydown', (e) => {
  if (e.key === 'Enter') namenVergeben();
});

// ---- Project chooser ---------------------------------------------------------------

let chooserLabel = 'Card';

async function projektWaehlen(p) {
  wartetAufProjekt = true;
  chooserLabel = (p && p.label) || 'Card';
  try {
    await ladeProjekte();
  } catch (e) {
    toast(String(e));
  }
  if (wartetAufProjekt) zeigeChooser();
}

function zeigeChooser() {
  $('chooseLabel').textContent = chooserLabel;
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
    const karten = p.karten ? `${p.karten} ${mehrzahl(p.karten, 'card', 'cards')} · ` : '';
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
    toast(String(e));
  }
  wartetAufProjekt = false;
  verbergen('chooseProj');
  for (const [id, t] of cards) if (t.state === 'choose') cards.delete(id);
  render();
});

// ---- Card already saved with new clips --------------------------------------------

async function fortsetzungWaehlen(p) {
  const nurNeue = await ask({
    eyebrow: 'Card already saved',
    title: `${p.neu} new ${mehrzahl(p.neu, 'file', 'files')} on ${p.label}`,
    text:
      `This card was already saved and verified as ${(p.frueher || []).join(', ')}. ` +
      "zib never adds files to a card folder that's already saved – that would break zib's safety rules " +
      '(the verified copy and its ASC MHL must stay untouched). The new card folder can hold only the new clips, ' +
      `or the whole card again (${p.alle} files).`,
    yes: 'Only new clips',
    no: 'Whole card',
  });
  try {
    await invoke('fortsetzung_waehlen', { volume: p.volume, nurNeue });
  } catch (e) {
    toast(String(e));
  }
}

// ---- Quit question ----------------------------------------------------------------

async function beendenFragen() {
  let quit = false;
  try {
    quit = await dialog.ask(
      "A card is still being copied. If you quit now, it isn't saved yet – insert it again later to resume.",
      { title: 'Quit zib?', kind: 'warning', okLabel: 'Quit anyway', cancelLabel: 'Keep copying' },
    );
  } catch (e) {
    quit = false;
  }
  if (quit === true) invoke('beenden').catch((e) => toast(String(e)));
}

// ---- Projects overview -------------------------------------------------------------

async function ladeProjekte() {
  const liste = await invoke('projekte');
  projektListe = Array.isArray(liste) ? liste : [];
  return projektListe;
}

let projekteAnfrage = 0;

async function renderProjekte() {
  const nr = ++projekteAnfrage;
  try {
    await ladeProjekte();
  } catch (e) {
    toast(String(e));
    return;
  }
  if (nr !== projekteAnfrage) return;
  const grid = $('projectGrid');
  grid.textContent = '';
  projektListe.forEach((p, i) => grid.append(projektKarte(p, i === 0)));
  const neu = document.createElement('button');
  neu.className = 'projekt neue-karte';
  neu.innerHTML = `<span class="plus">+</span><span>${projektListe.length ? 'New project' : 'Create your first project'}</span>`;
  neu.addEventListener('click', neuesProjekt);
  grid.append(neu);
}

function projektKarte(p, zuletzt) {
  const b = document.createElement('button');
  b.className = 'projekt' + (zuletzt ? ' zuletzt' : '');
  const karten = Number(p.karten) || 0;
  const zahlen = karten ? `${karten} ${mehrzahl(karten, 'card', 'cards')} · ${size(p.bytes)}` : 'No cards yet';
  const wann = p.zuletzt ? `${karten ? 'Last backup' : 'Created'} ${datum(p.zuletzt)}` : '';
  const haupt = laufwerk(p.dest_a);
  const hauptText = p.erreichbar === false ? `<span class="amber">${esc(haupt)} · not connected</span>` : esc(haupt);
  const backups = (p.backups || []).map(laufwerk);
  const weiter = backups.length ? ' → ' + esc(backups.join(', ')) : ' · no backup';
  b.innerHTML =
    `<span class="eyebrow">${zuletzt ? 'Last used' : 'Project'}</span>` +
    `<span class="projekt-name">${esc(p.name)}</span>` +
    `<span class="projekt-zahlen">${esc(zahlen)}</span>` +
    (wann ? `<span class="projekt-wann">${esc(wann)}</span>` : '') +
    `<span class="projekt-laufwerke">${hauptText}${weiter}</span>`;
  b.addEventListener('click', () => projektOeffnen(p.name));
  return b;
}

async function projektOeffnen(name) {
  try {
    await invoke('projekt_oeffnen', { name });
  } catch (e) {
    toast(String(e));
    return;
  }
  await projektGeoeffnet();
}

const ENDE_ZUSTAENDE = ['done', 'single', 'error', 'dupe', 'choose'];

async function projektGeoeffnet() {
  wartetAufProjekt = false;
  verbergen('chooseProj');
  for (const [id, t] of cards) if (t.history || ENDE_ZUSTAENDE.includes(t.state)) cards.delete(id);
  try {
    await refresh();
  } catch (e) {
    toast(String(e));
    return;
  }
  ladeVerlauf();
  render();
  if (state.projekt_offen && !state.bestaetigt) openSettings();
}

$('production').addEventListener('click', async () => {
  try {
    await invoke('projekt_schliessen');
  } catch (e) {
    toast(String(e));
    return;
  }
  refresh().catch((e) => toast(String(e)));
});

// ---- New project --------------------------------------------------------------------

function neuesProjekt() {
  const vorschlag = projektListe[0];
  np = {
    dest_a: vorschlag ? plattenWurzel(vorschlag.dest_a) : '',
    backups: vorschlag ? (vorschlag.backups || []).map(plattenWurzel) : [],
    benennung: (state && state.config && state.config.benennung) || 'operator',
  };
  $('npName').value = '';
  $('npError').hidden = true;
  npOrdner.setzen(vorschlag ? vorschlag.ordner : '');
  zeigeNp();
  zeigen('newProj');
  setTimeout(() => $('npName').focus(), 50);
}

// The main drive and the backup list with their Remove buttons, as the new
// project and the drawer both show them; `geaendert` runs after a removal.
function laufwerksfelder(dest, liste, werte, keinBackup, geaendert) {
  dest.textContent = werte.dest_a ? pfad(werte.dest_a) : 'not selected';
  dest.classList.toggle('leer', !werte.dest_a);
  dest.title = werte.dest_a || '';
  liste.textContent = '';
  if (!werte.backups.length) {
    const kein = document.createElement('p');
    kein.className = 'amber';
    kein.textContent = keinBackup;
    liste.append(kein);
  }
  werte.backups.forEach((b, i) => {
    const zeile = document.createElement('div');
    zeile.className = 'pfadzeile';
    const code = document.createElement('code');
    code.textContent = pfad(b);
    code.title = b;
    const weg = document.createElement('button');
    weg.className = 'ghost klein';
    weg.textContent = 'Remove';
    weg.title = 'Remove this backup drive';
    weg.addEventListener('click', () => {
      werte.backups.splice(i, 1);
      geaendert();
    });
    zeile.append(code, weg);
    liste.append(zeile);
  });
}

function zeigeNp() {
  laufwerksfelder($('npDest'), $('npBackups'), np, 'No backup drive yet.', () => {
    zeigeNp();
    npOrdner.aktualisieren();
  });
  for (const chip of $('npBenennung').children) chip.classList.toggle('aktiv', chip.dataset.benennung === np.benennung);
  plattenKnoepfe($('npDestPicks'), (p) => {
    np.dest_a = p;
    zeigeNp();
    npOrdner.aktualisieren();
  });
  plattenKnoepfe($('npBackupPicks'), (p) => {
    if (!np.backups.includes(p)) np.backups.push(p);
    zeigeNp();
    npOrdner.aktualisieren();
  });
}

// The drives connected now, as buttons under a drive field; a drive that
// already holds a chosen folder of this form is not offered.
async function plattenKnoepfe(where, choose) {
  const nr = (where.zibAnfrage = (where.zibAnfrage || 0) + 1);
  let platten = [];
  try {
    platten = await invoke('platten');
  } catch (e) {
    platten = [];
  }
  if (nr !== where.zibAnfrage) return;
  const form = where.closest('#drawer') ? draft || {} : np;
  const gewaehlt = [form.dest_a, ...(form.backups || [])].filter(Boolean);
  const liegtAuf = (p, laufwerkPfad) =>
    p === laufwerkPfad ||
    (!/[/\\]$/.test(laufwerkPfad) && p.startsWith(laufwerkPfad + '/')) ||
    p.startsWith(laufwerkPfad + '\\');
  where.textContent = '';
  for (const d of Array.isArray(platten) ? platten : []) {
    if (gewaehlt.some((p) => liegtAuf(p, d.pfad))) continue;
    const b = document.createElement('button');
    b.className = 'ghost klein';
    b.textContent = d.frei === null || d.frei === undefined ? d.name : `${d.name} · ${size(d.frei)} free`;
    b.title = d.pfad;
    b.addEventListener('click', () => choose(d.pfad));
    where.append(b);
  }
  where.hidden = where.children.length === 0;
}

async function ordnerWaehlen(title) {
  const p = await dialog.open({ directory: true, multiple: false, title });
  return typeof p === 'string' && p ? p : null;
}

$('npDestBtn').addEventListener('click', async () => {
  try {
    const p = await ordnerWaehlen('Choose main drive');
    if (!p) return;
    np.dest_a = p;
    zeigeNp();
    npOrdner.aktualisieren();
  } catch (e) {
    toast(String(e));
  }
});

$('npAddBackup').addEventListener('click', async () => {
  try {
    const p = await ordnerWaehlen('Choose backup folder');
    if (!p || np.backups.includes(p)) return;
    np.backups.push(p);
    zeigeNp();
    npOrdner.aktualisieren();
  } catch (e) {
    toast(String(e));
  }
});

for (const chip of $('npBenennung').children) {
  chip.addEventListener('click', () => {
    np.benennung = chip.dataset.benennung;
    zeigeNp();
    npOrdner.aktualisieren();
  });
}

$('npName').addEventListener('input', () => npOrdner.aktualisieren());
$('npName').addEventListener('keydown', (e) => {
  if (e.key === 'Enter') projektAnlegen();
});

$('npCancel').addEventListener('click', () => {
  verbergen('newProj');
  if (wartetAufProjekt) zeigeChooser();
});

function npFehler(text) {
  $('npError').textContent = text;
  $('npError').hidden = false;
}

let anlegenLaeuft = false;

async function projektAnlegen() {
  if (anlegenLaeuft) return;
  anlegenLaeuft = true;
  try {
    $('npError').hidden = true;
    const name = $('npName').value.trim();
    if (!name) return npFehler('Please name the project');
    if (!np.dest_a) return npFehler('Please choose a main drive');
    if (!np.backups.length) {
      const weiter = await ask({
        eyebrow: 'No backup selected',
        title: 'Back up without a second copy?',
        text: 'zib will make one verified copy on the main drive only. If that drive fails, the footage is gone. Tiles turn yellow instead of green.',
        yes: 'Continue without backup',
        no: 'Choose backup',
        safe: true,
      });
      if (!weiter) return;
    }
    const projekt = {
      name,
      dest_a: np.dest_a,
      backups: [...np.backups],
      benennung: np.benennung,
      ordner: npOrdner.wert(),
      angelegt: '',
    };
    try {
      await invoke('projekt_anlegen', { projekt });
    } catch (e) {
      return npFehler(String(e));
    }
    verbergen('newProj');
    toast(`Project “${name}” created`);
    await projektGeoeffnet();
  } finally {
    anlegenLaeuft = false;
  }
}

$('npCreate').addEventListener('click', projektAnlegen);
$('newProject').addEventListener('click', neuesProjekt);

// ---- Folder-template field ---------------------------------------------------------

const ORDNER_STANDARD = '{name}/{name}_Card {card}';

const ORDNER_VORLAGEN = [
  ['Name / Card', '{name}/{name}_Card {card}'],
  ['Day / Name / Card', '{date}/{name}/{name}_Card {card}'],
  ['Camera / Name / Card', '{model}/{name}_Card {card}'],
  ['One folder per card', '{date}_{name}_Card {card}'],
];

const BAUSTEINE = [
  ['Name', '{name}', 'Operator or camera name'],
  ['Card no.', '{card}', '01, 02, … per name and project'],
  ['Project', '{project}', 'Project name'],
  ['Date', '{date}', 'Shoot day from the clips, e.g. 2026-10-26'],
  ['Model', '{model}', 'Camera model, e.g. Sony FX6'],
  ['Serial', '{serial}', 'Camera serial number'],
  ['/ New folder', '/', 'Start a subfolder'],
];

const baum = document.createElement('div');
baum.className = 'ordner-baum';
baum.hidden = true;
document.body.append(baum);

function ordnerFeld(prefix, kontext) {
  const wurzel = document.querySelector(`[data-ordner="${prefix}"]`);
  wurzel.classList.add('ordner-feld');
  const vorlagen = document.createElement('div');
  vorlagen.className = 'chips vorlagen';
  const eingabe = document.createElement('input');
  eingabe.type = 'text';
  eingabe.className = 'ordner-eingabe';
  eingabe.spellcheck = false;
  eingabe.autocomplete = 'off';
  const bausteine = document.createElement('div');
  bausteine.className = 'bausteine';
  const vorschauZeile = document.createElement('div');
  vorschauZeile.className = 'ordner-vorschau';
  wurzel.append(vorlagen, eingabe, bausteine, vorschauZeile);

  let anfrage = 0;
  const feld = { wurzel, eingabe, kontext, setzen, wert, aktualisieren };

  function marken() {
    const v = eingabe.value.trim();
    for (const chip of vorlagen.children) chip.classList.toggle('aktiv', chip.dataset.vorlage === v);
  }

  function setzen(v) {
    eingabe.value = v || ORDNER_STANDARD;
    aktualisieren();
  }

  function wert() {
    return eingabe.value.trim() || ORDNER_STANDARD;
  }

  async function aktualisieren() {
    marken();
    const nr = ++anfrage;
    if (baumOffen === feld) baumMalen(feld);
    const k = kontext();
    try {
      const text = await invoke('ordner_vorschau', {
        vorlage: eingabe.value,
        projekt: k.projekt || '',
        benennung: k.benennung || 'operator',
      });
      if (nr !== anfrage) return;
      vorschauZeile.textContent = text;
      vorschauZeile.classList.remove('fehler');
    } catch (e) {
      if (nr !== anfrage) return;
      vorschauZeile.textContent = String(e);
      vorschauZeile.classList.add('fehler');
    }
  }

  // The buttons never take the focus from the input, so the tree stays.
  const ohneFokus = (b) => b.addEventListener('mousedown', (e) => e.preventDefault());

  for (const [label, vorlage] of ORDNER_VORLAGEN) {
    const chip = document.createElement('button');
    chip.className = 'chip';
    chip.textContent = label;
    chip.title = vorlage;
    chip.dataset.vorlage = vorlage;
    ohneFokus(chip);
    chip.addEventListener('click', () => {
      eingabe.value = vorlage;
      eingabe.focus();
      eingabe.setSelectionRange(vorlage.length, vorlage.length);
      baumOffen = feld;
      aktualisieren();
    });
    vorlagen.append(chip);
  }

  for (const [label, text, tipp] of BAUSTEINE) {
    const b = document.createElement('button');
    b.className = 'baustein';
    b.textContent = label;
    b.title = tipp;
    ohneFokus(b);
    b.addEventListener('click', () => {
      const v = eingabe.value;
      const von = eingabe.selectionStart ?? v.length;
      const bis = eingabe.selectionEnd ?? von;
      eingabe.value = v.slice(0, von) + text + v.slice(bis);
      const stelle = von + text.length;
      eingabe.focus();
      eingabe.setSelectionRange(stelle, stelle);
      baumOffen = feld;
      aktualisieren();
    });
    bausteine.append(b);
  }

  eingabe.addEventListener('input', aktualisieren);
  eingabe.addEventListener('focus', () => {
    baumOffen = feld;
    aktualisieren();
  });
  eingabe.addEventListener('blur', () => {
    if (baumOffen === feld) baumSchliessen();
  });
  return feld;
}

function baumSchliessen() {
  baumOffen = null;
  baum.hidden = true;
}

// Any press outside the field that owns the tree closes it.
document.addEventListener(
  'mousedown',
  (e) => {
    if (baumOffen && !baumOffen.wurzel.contains(e.target)) baumSchliessen();
  },
  true,
);

const namensfolge = new Intl.Collator(undefined, { numeric: true });

// The example folders as tree lines: each with the branches in front of
// it, its name, and whether it is a card folder (a leaf).
function baumZeilen(pfade) {
  const wurzel = new Map();
  for (const p of pfade) {
    let stufe = wurzel;
    for (const teil of String(p).split('/').filter(Boolean)) {
      if (!stufe.has(teil)) stufe.set(teil, new Map());
      stufe = stufe.get(teil);
    }
  }
  const zeilen = [];
  const gehen = (stufe, einzug) => {
    const namen = [...stufe.keys()].sort(namensfolge.compare);
    namen.forEach((name, i) => {
      const letzter = i === namen.length - 1;
      const kinder = stufe.get(name);
      zeilen.push({ zweige: einzug + (letzter ? '└─ ' : '├─ '), name, blatt: kinder.size === 0 });
      gehen(kinder, einzug + (letzter ? '   ' : '│  '));
    });
  };
  gehen(wurzel, '');
  return zeilen;
}

async function baumMalen(feld) {
  const k = feld.kontext();
  let pfade = null;
  let fehler = null;
  try {
    pfade = await invoke('ordner_beispiele', {
      vorlage: feld.eingabe.value,
      projekt: k.projekt || '',
      benennung: k.benennung || 'operator',
    });
  } catch (e) {
    fehler = String(e);
  }
  if (baumOffen !== feld) return;
  let html;
  if (fehler !== null) {
    html = `<div class="eyebrow">Preview</div><div class="amber umbruch">${esc(fehler)}</div>`;
  } else {
    pfade = Array.isArray(pfade) ? pfade : [];
    const backups = k.backups || [];
    const zeile = (z) =>
      z.blatt
        ? `<div><span class="zweige">${z.zweige}</span><span class="gedaempft">${esc(z.name)}/</span>  <span class="gruen">✓</span></div>`
        : `<div><span class="zweige">${z.zweige}</span><b>${esc(z.name)}/</b></div>`;
    const projekt = pfade.length ? String(pfade[0]).split('/').filter(Boolean)[0] || 'Project' : 'Project';
    html = '<div class="eyebrow">Preview · example cards</div>';
    html += `<div><b>${esc(laufwerkText(k.dest_a, 'Main drive'))}/</b></div>`;
    html += baumZeilen(pfade).map(zeile).join('');
    for (const b of backups) {
      html += '<div class="leerzeile"></div>';
      html += `<div><b>${esc(laufwerkText(b, 'Backup'))}/</b></div>`;
      html += `<div><span class="zweige">└─ </span><b>${esc(projekt)}/</b>   <span class="gruen">identical</span></div>`;
    }
    html += '<div class="leerzeile"></div>';
    html += backups.length
      ? '<div class="umbruch"><span class="gruen">✓</span><span class="gedaempft"> verified on every drive</span></div>'
      : '<div class="amber umbruch">No backup drive – one verified copy only</div>';
  }
  baum.innerHTML = html;
  baum.hidden = false;
  baumPlatzieren();
}

function baumPlatzieren() {
  if (!baumOffen || baum.hidden) return;
  const rahmen = baumOffen.wurzel.closest('.dialog, #drawer') || baumOffen.wurzel;
  const box = rahmen.getBoundingClientRect();
  const ein = baumOffen.eingabe.getBoundingClientRect();
  const w = window.innerWidth;
  const h = window.innerHeight;
  const rechts = w - box.right - 28;
  const links = box.left - 28;
  const seite = Math.max(rechts, links);
  const breite = seite >= 270 ? Math.min(420, seite) : Math.min(420, w - 32);
  baum.style.width = `${breite}px`;
  const hoehe = baum.offsetHeight;
  let x;
  let y;
  if (seite >= 270) {
    x = rechts >= links ? box.right + 14 : box.left - 14 - breite;
    y = Math.max(16, Math.min(ein.top - 60, h - hoehe - 16));
  } else {
    x = Math.max(16, Math.min(ein.left, w - breite - 16));
    y = ein.bottom + 8;
    if (y + hoehe > h - 16) y = Math.max(16, ein.top - 8 - hoehe);
  }
  // An input scrolled out of sight must not carry the tree off the window.
  y = Math.max(16, Math.min(y, h - hoehe - 16));
  baum.style.left = `${x}px`;
  baum.style.top = `${y}px`;
}

window.addEventListener('resize', baumPlatzieren);
document.addEventListener('scroll', baumPlatzieren, true);

const npOrdner = ordnerFeld('np', () => ({
  projekt: $('npName').value.trim() || 'Project',
  benennung: np.benennung,
  dest_a: np.dest_a,
  backups: np.backups,
}));

// ---- Settings ------------------------------------------------------------------------
// The drawer edits a copy of the settings and writes it back only on its
// main button; for a new project that button also confirms it, which lets
// the waiting cards start.

const PRUEFSUMMEN = [
  ['md5', 'MD5'],
  ['sha1', 'SHA-1'],
  ['sha256', 'SHA-256'],
  ['sha512', 'SHA-512'],
  ['xxh32', 'XXH32'],
  ['xxh64', 'XXH64'],
  ['xxh128', 'XXH128'],
  ['c4', 'C4'],
];

for (const [wert, label] of PRUEFSUMMEN) {
  const chip = document.createElement('button');
  chip.className = 'chip';
  chip.textContent = label;
  chip.dataset.algo = wert;
  chip.addEventListener('click', () => chip.classList.toggle('aktiv'));
  $('setPruefsummen').append(chip);
}

const setOrdner = ordnerFeld('set', () => ({
  projekt: (draft && draft.production) || 'Project',
  benennung: (draft && draft.benennung) || 'operator',
  dest_a: draft ? draft.dest_a : '',
  backups: draft ? draft.backups || [] : [],
}));

function openSettings() {
  if (!state) return;
  const cfg = state.config || {};
  draft = { ...cfg, backups: [...(cfg.backups || [])] };
  const offenJetzt = !!state.projekt_offen;
  $('setProjekt').hidden = !offenJetzt;
  $('setLoeschen').hidden = !offenJetzt;
  $('setNotiz').hidden = !offenJetzt;
  $('setProduction').value = cfg.production || '';
  zeigeBenennung();
  setOrdner.setzen(draft.ordner);
  $('setFinalCut').checked = draft.final_cut === true;
  $('setSchnittXml').checked = draft.schnitt_xml === true;
  $('setTonSync').checked = draft.ton_sync !== false;
  $('setSync').checked = draft.sync !== false;
  $('setAuswerfen').checked = draft.auswerfen === true;
  $('setNotifications').checked = draft.notifications === true;
  zeigeLogo();
  $('setNotiz').value = draft.bericht_notiz || '';
  // The old single switch for SHA-256 shows as its chip.
  const gewaehlt = new Set(Array.isArray(draft.pruefsummen) ? draft.pruefsummen : []);
  if (draft.sha256 === true) gewaehlt.add('sha256');
  for (const chip of $('setPruefsummen').children) chip.classList.toggle('aktiv', gewaehlt.has(chip.dataset.algo));
  // Final Cut exists on the Mac only.
  $('setFinalCutZeile').hidden = state.plattform !== 'macos';
  showPaths();
  renderFrameio();
  renderCompanion();

  $('drawerError').hidden = true;
  const unbestaetigt = offenJetzt && !state.bestaetigt;
  $('drawerNote').hidden = !unbestaetigt;
  $('drawerSave').textContent = unbestaetigt ? 'Start backing up' : 'Save';
  const drawer = $('drawer');
  drawer.hidden = false;
  drawer.scrollTop = 0;
  // Laid out closed first, so it slides in from there.
  void drawer.offsetWidth;
  drawer.classList.add('offen');
  renderCameras();
}

function drawerSchliessen() {
  $('drawer').classList.remove('offen');
  $('drawer').hidden = true;
  if (baumOffen === setOrdner) baumSchliessen();
}

function zeigeBenennung() {
  const kamera = draft && draft.benennung === 'camera';
  for (const chip of $('setBenennung').children)
    chip.classList.toggle('aktiv', chip.dataset.benennung === (kamera ? 'camera' : 'operator'));
  for (const el of document.querySelectorAll('.benennung-wort')) el.textContent = kamera ? 'camera' : 'operator';
}

for (const chip of $('setBenennung').children) {
  chip.addEventListener('click', () => {
    if (!draft) return;
    draft.benennung = chip.dataset.benennung;
    zeigeBenennung();
    setOrdner.aktualisieren();
  });
}

// The last component of a path, whichever separator it uses.
function dateiname(p) {
  const s = String(p ?? '');
  return s.slice(Math.max(s.lastIndexOf('/'), s.lastIndexOf('\\')) + 1);
}

function zeigeLogo() {
  const logo = (draft && draft.bericht_logo) || '';
  const el = $('setLogo');
  el.textContent = logo ? dateiname(logo) : 'No logo';
  el.title = logo;
  el.classList.toggle('gedaempft', !logo);
  $('setLogoWeg').hidden = !logo;
}

$('setLogoBtn').addEventListener('click', async () => {
  try {
    const p = await dialog.open({
      title: 'Choose your logo',
      filters: [{ name: 'Logo', extensions: ['png', 'jpg', 'jpeg', 'svg'] }],
    });
    if (typeof p !== 'string' || !p || !draft) return;
    draft.bericht_logo = p;
    zeigeLogo();
  } catch (e) {
    toast(String(e));
  }
});

$('setLogoWeg').addEventListener('click', () => {
  if (!draft) return;
  draft.bericht_logo = '';
  zeigeLogo();
});

// The drawer's drive fields.
function showPaths() {
  if (!draft) return;
  laufwerksfelder($('setDest'), $('setBackups'), draft, 'No backup drive – zib will ask before saving.',
    pfadeGeaendert);
  plattenKnoepfe($('setDestPicks'), (p) => {
    draft.dest_a = p;
    pfadeGeaendert();
  });
  plattenKnoepfe($('setBackupPicks'), (p) => {
    if (!draft.backups.includes(p)) draft.backups.push(p);
    pfadeGeaendert();
  });
}

function pfadeGeaendert() {
  showPaths();
  setOrdner.aktualisieren();
}

$('setDestBtn').addEventListener('click', async () => {
  try {
    const p = await ordnerWaehlen('Choose folder');
    if (!p || !draft) return;
    draft.dest_a = p;
    pfadeGeaendert();
  } catch (e) {
    toast(String(e));
  }
});

$('setAddBackup').addEventListener('click', async () => {
  try {
    const p = await ordnerWaehlen('Choose backup folder');
    if (!p || !draft || draft.backups.includes(p)) return;
    draft.backups.push(p);
    pfadeGeaendert();
  } catch (e) {
    toast(String(e));
  }
});

let sichernLaeuft = false;

async function einstellungenSichern() {
  if (!draft || sichernLaeuft) return;
  sichernLaeuft = true;
  try {
    const offenJetzt = !!state.projekt_offen;
    draft.production = $('setProduction').value.trim();
    draft.benennung = draft.benennung || 'operator';
    draft.ordner = setOrdner.wert();
    draft.final_cut = $('setFinalCut').checked;
    draft.schnitt_xml = $('setSchnittXml').checked;
    draft.ton_sync = $('setTonSync').checked;
    draft.frameio = $('setFrameio').checked;
    draft.sync = $('setSync').checked;
    draft.auswerfen = $('setAuswerfen').checked;
    if (offenJetzt) draft.bericht_notiz = $('setNotiz').value;
    const gewaehlt = [...$('setPruefsummen').children].filter((c) => c.classList.contains('aktiv')).map((c) => c.dataset.algo);
    draft.pruefsummen = PRUEFSUMMEN.map(([wert]) => wert).filter((w) => gewaehlt.includes(w));
    draft.sha256 = false;
    draft.notifications = $('setNotifications').checked;
    const warAn = !!(state.config && state.config.notifications);

    if (offenJetzt && draft.dest_a && !(draft.backups || []).length) {
      const weiter = await ask({
        eyebrow: 'No backup selected',
        title: 'Back up without a second copy?',
        text: 'zib will make one verified copy on the main drive only. If that drive fails, the footage is gone. Tiles turn yellow instead of green.',
        yes: 'Continue without backup',
        no: 'Choose backup',
        safe: true,
      });
      if (!weiter) return;
    }
    const bisher = (state.config && state.config.production) || '';
    const wechsel = !!bisher && draft.production !== bisher;
    if (wechsel) {
      const start = await ask({
        title: `Start new production “${draft.production}”?`,
        text: 'Card numbers start at 01 for this production.',
        yes: 'Start',
      });
      if (!start) return;
      if (!draft.notifications) {
        draft.notifications = await ask({
          eyebrow: 'Notifications',
          title: 'Turn on notifications?',
          text: 'zib lets you know when a card is verified, a new camera needs a name, or something goes wrong – even when zib is in the background.',
          yes: 'Turn on',
          no: 'Not now',
        });
      }
    }

    try {
      await invoke('set_config', { cfg: draft });
      if (offenJetzt && !state.bestaetigt) await invoke('projekt_bestaetigen');
    } catch (e) {
      $('drawerError').textContent = String(e);
      $('drawerError').hidden = false;
      return;
    }
    // Not awaited: saving is done. Where the desktop cannot show it, the
    // person who just switched notifications on is told why.
    if (draft.notifications && !warAn) invoke('mitteilung_test').catch((e) => toast(String(e)));
    drawerSchliessen();
    if (wechsel) cards.clear();
    try {
      await refresh();
    } catch (e) {
      toast(String(e));
    }
    if (wechsel) return seiteNeuLaden();
    render();
    toast('Saved');
  } finally {
    sichernLaeuft = false;
  }
}

// A new production starts on a fresh page. The program holds its events
// from now until the new page listens, so none is lost in between.
function seiteNeuLaden() {
  if (kanal) invoke('shell:neu_laden').catch(() => location.reload());
  else location.reload();
}

$('settingsBtn').addEventListener('click', openSettings);
$('drawerClose').addEventListener('click', drawerSchliessen);
$('drawerSave').addEventListener('click', einstellungenSichern);

$('bannerBtn').addEventListener('click', async () => {
  const unbestaetigt = state && state.projekt_offen && !state.bestaetigt && !state.config_error;
  if (!state || !state.platte_fremd || unbestaetigt) return openSettings();
  const ja = await ask({
    eyebrow: 'Different drive',
    title: 'Use the drive that is connected now?',
    text: 'This drive has the same name as the one you chose for this project, but it is a different drive. Only continue if this is the right drive for this project.',
    yes: 'Use this drive',
    no: 'Cancel',
    safe: true,
  });
  if (!ja) return;
  try {
    await invoke('platten_uebernehmen');
  } catch (e) {
    toast(String(e));
  }
  refresh().catch((e) => toast(String(e)));
});

// ---- Cameras ---------------------------------------------------------------------------

let kamerasAnfrage = 0;

async function renderCameras() {
  const nr = ++kamerasAnfrage;
  let kameras = [];
  try {
    kameras = await invoke('list_cameras');
  } catch (e) {
    toast(String(e));
  }
  if (nr !== kamerasAnfrage) return;
  const liste = $('cameraList');
  liste.textContent = '';
  if (!Array.isArray(kameras) || !kameras.length) {
    const leer = document.createElement('p');
    leer.className = 'hinweis';
    leer.textContent = 'No cameras yet.';
    liste.append(leer);
    return;
  }
  for (const k of kameras) {
    const zeile = document.createElement('div');
    zeile.className = 'kamera';
    const oben = document.createElement('div');
    oben.className = 'pfadzeile';
    const feld = document.createElement('input');
    feld.type = 'text';
    feld.value = k.operator || '';
    feld.spellcheck = false;
    feld.autocomplete = 'off';
    feld.dataset.key = k.key;
    feld.addEventListener('change', () => kameraUmbenennen(k, feld.value));
    const weg = document.createElement('button');
    weg.className = 'ghost klein';
    weg.textContent = '✕';
    weg.title = 'Forget camera';
    weg.addEventListener('click', () => kameraVergessen(k));
    oben.append(feld, weg);
    const label = document.createElement('small');
    label.className = 'kamera-label';
    label.textContent = k.label;
    zeile.append(oben, label);
    liste.append(zeile);
  }
}

async function kameraUmbenennen(k, name) {
  try {
    await invoke('update_camera', { key: k.key, name });
  } catch (e) {
    toast(String(e));
    return;
  }
  await refresh().catch(() => {});
  toast(state && state.config.benennung === 'camera' ? 'Camera name updated' : 'Operator updated');
}

async function kameraVergessen(k) {
  const ja = await ask({
    title: `Forget camera “${k.label}”?`,
    text: 'Next time zib will ask again who shoots with it.',
    yes: 'Forget',
  });
  if (!ja) return;
  try {
    await invoke('update_camera', { key: k.key, name: null });
  } catch (e) {
    toast(String(e));
    return;
  }
  renderCameras();
  refresh().catch(() => {});
}

// ---- Newsletter --------------------------------------------------------------------------

$('newsletterBtn').addEventListener('click', () => {
  const adresse = state && state.newsletter;
  if (!adresse) return;
  invoke('reveal', { path: adresse }).catch((e) => toast(String(e)));
});

// ---- Delete project ------------------------------------------------------------------------

let loeschName = '';

function loeschenBereit() {
  return $('delInput').value.trim() === 'DELETE';
}

async function projektLoeschenFragen() {
  const name = (state && state.config && state.config.production) || '';
  if (!name) return;
  let zeile = null;
  try {
    zeile = (await ladeProjekte()).find((p) => p.name === name) || null;
  } catch (e) {
    zeile = null;
  }
  const n = zeile ? Number(zeile.karten) || 0 : 0;
  const karten = n ? `${n} ${mehrzahl(n, 'card', 'cards')} · ${size(zeile.bytes)}` : 'no cards yet';
  loeschName = name;
  $('delTitle').textContent = `Delete “${name}”?`;
  $('delText').textContent =
    `The project disappears from zib together with its card log: ${karten}. ` +
    "You can't export a report for it afterwards. This can't be undone.";
  $('delInput').value = '';
  $('delOk').disabled = true;
  zeigen('delProj');
  $('delInput').focus();
}

async function projektLoeschen() {
  if (!loeschenBereit() || !loeschName) return;
  const name = loeschName;
  $('delOk').disabled = true;
  try {
    await invoke('projekt_loeschen', { name });
  } catch (e) {
    $('delOk').disabled = !loeschenBereit();
    toast(String(e));
    return;
  }
  verbergen('delProj');
  drawerSchliessen();
  for (const [id, t] of cards) if (t.history) cards.delete(id);
  try {
    await refresh();
  } catch (e) {
    toast(String(e));
  }
  toast(`“${name}” deleted – your files on the drives are untouched`);
}

$('deleteProject').addEventListener('click', projektLoeschenFragen);
$('delCancel').addEventListener('click', () => verbergen('delProj'));
$('delOk').addEventListener('click', projektLoeschen);
$('delInput').addEventListener('input', () => {
  $('delOk').disabled = !loeschenBereit();
});
$('delInput').addEventListener('keydown', (e) => {
  if (e.key === 'Enter' && loeschenBereit()) projektLoeschen();
});

// ---- Frame.io and the companion ------------------------------------------------------------

// The upload is not offered yet: the box says so and keeps the stored switch.
function renderFrameio() {
  $('setFrameio').checked = !!(draft && draft.frameio === true);
  $('setFrameio').disabled = true;
}

let entkoppelnScharf = false;

async function renderCompanion() {
  let s = {};
  try {
    s = (await invoke('companion_status')) || {};
  } catch (e) {
    s = {};
  }
  entkoppelnScharf = false;
  $('companionQr').hidden = true;
  $('companionCode').textContent = '';
  const gekoppelt = s.gekoppelt === true;
  $('companionPair').textContent = gekoppelt ? 'Pair another iPhone' : 'Pair iPhone';
  $('companionUnpair').textContent = 'Unpair all';
  $('companionUnpair').hidden = !gekoppelt;
  $('companionText').textContent = gekoppelt
    ? s.sendet
      ? 'Paired. zib sends card progress to your iPhone and Apple Watch.'
      : 'Paired, but not sending right now.'
    : 'Follow your cards on the iPhone and Apple Watch, even away from the computer.';
}

// The program's QR drawing as an element of its own: parsed as SVG, never
// as page markup.
function svgElement(text) {
  const doc = new DOMParser().parseFromString(String(text ?? ''), 'image/svg+xml');
  const svg = doc.documentElement;
  return svg && svg.namespaceURI === 'http://www.w3.org/2000/svg' && svg.localName === 'svg'
    ? document.importNode(svg, true)
    : null;
}

$('companionPair').addEventListener('click', async () => {
  const b = $('companionPair');
  b.disabled = true;
  try {
    const a = (await invoke('companion_koppeln')) || {};
    if (draft) draft.companion = true;
    const code = $('companionCode');
    code.textContent = '';
    const svg = svgElement(a.qr);
    if (svg) code.append(svg);
    $('companionQr').hidden = false;
    $('companionUnpair').hidden = false;
    entkoppelnScharf = false;
    $('companionUnpair').textContent = 'Unpair all';
    $('companionText').textContent = a.devices ? `Paired devices: ${a.devices}` : 'Waiting for your iPhone …';
  } catch (e) {
    toast(String(e));
  } finally {
    b.disabled = false;
  }
});

$('companionUnpair').addEventListener('click', async () => {
  if (!entkoppelnScharf) {
    entkoppelnScharf = true;
    $('companionUnpair').textContent = 'Click again to unpair';
    return;
  }
  entkoppelnScharf = false;
  try {
    await invoke('companion_entkoppeln');
  } catch (e) {
    // Answers null whatever the relay said.
  }
  toast('All devices unpaired');
  renderCompanion();
});

// ---- Folders added by hand or dropped ------------------------------------------------

async function ordnerSichern(paths) {
  const liste = Array.isArray(paths) ? paths : paths ? [paths] : [];
  if (!liste.length) return;
  try {
    await invoke('ordner_sichern', { pfade: liste });
  } catch (e) {
    toast(String(e));
  }
}

$('folderBtn').addEventListener('click', async () => {
  try {
    const wahl = await dialog.open({ directory: true, multiple: true, title: 'Choose folders to back up' });
    if (wahl) await ordnerSichern(wahl);
  } catch (e) {
    toast(String(e));
  }
});

// ---- Check drive -------------------------------------------------------------------------

let checkPath = '';
// Counts the check events, so a dialog drawn after starting never covers
// an answer that came first.
let checkStand = 0;

$('checkBtn').addEventListener('click', async () => {
  try {
    const start = (state && state.config && state.config.dest_a) || '';
    const p = await dialog.open({
      directory: true,
      multiple: false,
      title: 'Choose a drive or production to check',
      ...(start ? { defaultPath: start } : {}),
    });
    if (typeof p !== 'string' || !p) return;
    checkPath = p;
    const vorher = checkStand;
    await invoke('check_drive', { path: p });
    if (checkStand === vorher) showCheck({ state: 'running', progress: 0 });
  } catch (e) {
    toast(String(e));
  }
});

function brauchtAufmerksamkeit(k) {
  return !!k.fehler || (k.fehlend || []).length > 0 || (k.abweichend || []).length > 0;
}

function pruefZeile(k) {
  const schlecht = brauchtAufmerksamkeit(k);
  const zeile = document.createElement('div');
  zeile.className = 'pruefzeile';
  const kopf = document.createElement('div');
  const wort = document.createElement('span');
  wort.className = 'label ' + (schlecht ? 'rot' : 'gruen');
  wort.textContent = schlecht ? 'Problem' : 'OK';
  const name = document.createElement('b');
  name.textContent = k.ordner || '';
  const zahl = document.createElement('span');
  zahl.className = 'gedaempft';
  zahl.textContent = ` · ${k.ok ?? 0}/${k.dateien ?? 0} files`;
  kopf.append(wort, ' ', name, zahl);
  const neu = Array.isArray(k.neu) ? k.neu : [];
  const posten = [
    ...(k.abweichend || []).map((f) => `changed: ${f}`),
    ...(k.fehlend || []).map((f) => `missing: ${f}`),
    ...(k.fehler ? [k.fehler] : []),
    ...(k.hinweis ? [k.hinweis] : []),
    ...neu.slice(0, 5).map((f) => `not in MHL: ${f}`),
    ...(neu.length > 5 ? [`… ${neu.length - 5} more not in MHL`] : []),
  ];
  zeile.append(kopf);
  if (posten.length) {
    const ul = document.createElement('ul');
    for (const t of posten) {
      const li = document.createElement('li');
      li.textContent = t;
      ul.append(li);
    }
    zeile.append(ul);
  }
  return zeile;
}

function showCheck(p) {
  p = p || {};
  const liste = $('checkList');
  liste.textContent = '';
  if (p.state === 'running') {
    $('checkTitle').textContent = 'Reading every file back …';
    $('checkText').textContent = p.card || checkPath;
    $('checkBar').hidden = false;
    $('checkBar').firstElementChild.style.width = `${Math.round(Math.min(1, Math.max(0, Number(p.progress) || 0)) * 100)}%`;
    $('checkReveal').hidden = true;
  } else {
    const r = p.result || {};
    const karten = Array.isArray(r.karten) ? r.karten : [];
    const schlecht = karten.filter(brauchtAufmerksamkeit);
    const gut = karten.filter((k) => !brauchtAufmerksamkeit(k));
    $('checkBar').hidden = true;
    $('checkReveal').textContent = finderWort();
    $('checkReveal').hidden = false;
    $('checkTitle').textContent = schlecht.length
      ? `${schlecht.length} of ${karten.length} cards need attention`
      : `All ${karten.length} cards verified`;
    $('checkText').textContent =
      `${r.dateien ?? 0} files · ${size(r.bytes)} read back and compared with their ASC MHL checksums.` +
      (schlecht.length ? ' Nothing was changed or deleted.' : " A verified entry was added to each card's ASC MHL history.");
    for (const k of [...schlecht, ...gut]) liste.append(pruefZeile(k));
  }
  zeigen('check');
}

$('checkClose').addEventListener('click', () => verbergen('check'));
$('checkReveal').addEventListener('click', () => {
  invoke('reveal', { path: checkPath }).catch((e) => toast(String(e)));
});

// ---- Card-log export -----------------------------------------------------------------------

function berichtName() {
  const p = String((state && state.config && state.config.production) || '').trim();
  return p ? `Card log ${p}` : 'Card log';
}

$('exportBtn').addEventListener('click', () => {
  $('exportMenu').hidden = !$('exportMenu').hidden;
});

document.addEventListener('click', (e) => {
  if (!$('exportMenu').hidden && !$('exportBox').contains(e.target)) $('exportMenu').hidden = true;
});

async function kartenlogSichern(kind) {
  $('exportMenu').hidden = true;
  try {
    const pdf = kind === 'pdf';
    const target = await dialog.save({
      title: 'Save the card log',
      defaultPath: `${berichtName()}.${kind}`,
      filters: [{ name: kind.toUpperCase(), extensions: [kind] }],
    });
    if (typeof target !== 'string' || !target) return;
    if (!pdf) {
      await invoke('export', { kind, target });
      toast('Card log saved');
      return;
    }
    toast('Creating PDF …');
    try {
      await invoke('pdf_bericht', { target });
      toast('PDF report saved');
    } catch (e) {
      try {
        await invoke('open_report');
      } catch (f) {
        toast(`${e} – opening the report in your browser failed too: ${f}`);
        return;
      }
      toast(`${e} – report opened in your browser instead (Ctrl+P → Save as PDF)`);
    }
  } catch (e) {
    toast(String(e));
  }
}

for (const b of $('exportMenu').children) b.addEventListener('click', () => kartenlogSichern(b.dataset.kind));

// ---- Footer: space and backup sync -------------------------------------------------------

function showSpace(p) {
  const el = $('space');
  const platten = p && Array.isArray(p.platten) ? p.platten : [];
  if (!state || !state.projekt_offen || !platten.length) {
    el.hidden = true;
    return;
  }
  const zeilen = platten.map((d) => `${d.name}: ${size(d.frei)} free`);
  if (p.karte !== null && p.karte !== undefined) zeilen.push(`Average card: ${size(p.karte)}`);
  el.title = zeilen.join('\n');
  const karten = p.karten;
  if (karten === null || karten === undefined) {
    el.textContent = `${size(Math.min(...platten.map((d) => Number(d.frei) || 0)))} free`;
  } else if (karten === 0) {
    el.textContent = `No room for another card on ${p.engpass}`;
  } else {
    el.textContent =
      `Room for ~${karten} ${mehrzahl(karten, 'card', 'cards')}` + (platten.length > 1 ? ` (${p.engpass})` : '');
  }
  el.className = karten !== null && karten !== undefined && karten < 3 ? 'amber' : '';
  el.hidden = false;
}

// The label belongs to a project with a backup that keeps in sync.
function syncGezeigt() {
  const cfg = (state && state.config) || {};
  return (cfg.backups || []).length > 0 && cfg.sync !== false;
}

function showSync(p) {
  p = p || {};
  const el = $('sync');
  el.hidden = !syncGezeigt();
  if (el.hidden) return;
  el.title = '';
  el.className = '';
  if (p.state === 'running') {
    el.textContent = 'Syncing backup …';
  } else if (p.state === 'ok') {
    el.textContent = p.waiting ? 'Backup sync: waiting for files' : 'Backup in sync';
    el.className = 'gruen';
  } else if (p.state === 'conflict') {
    const konflikte = Array.isArray(p.conflicts) ? p.conflicts : [];
    el.textContent = `Backup: ${konflikte.length} ${mehrzahl(konflikte.length, 'conflict', 'conflicts')}`;
    el.className = 'amber';
    el.title = ['Different on backup, not overwritten:', ...konflikte].join('\n');
  } else {
    el.textContent = 'Backup sync error';
    el.className = 'amber';
    el.title = String(p.message ?? '');
  }
}

// ---- Footer: update ------------------------------------------------------------------------

let update = null;
let updateLaeuft = false;

function updateKnopf() {
  const b = $('update');
  b.hidden = !update;
  if (!update || updateLaeuft) return;
  b.disabled = false;
  b.textContent = `Update to ${update.version}`;
  b.title = 'Install the update and restart zib';
}

async function updatePruefen() {
  let u = null;
  try {
    u = await invoke('update_pruefen');
  } catch (e) {
    u = null;
  }
  update = u && typeof u === 'object' && u.version ? u : null;
  updateKnopf();
}

$('update').addEventListener('click', async () => {
  if (!update || updateLaeuft) return;
  updateLaeuft = true;
  const b = $('update');
  b.disabled = true;
  b.textContent = 'Updating …';
  try {
    await invoke('update_installieren');
  } catch (e) {
    toast(String(e));
  } finally {
    updateLaeuft = false;
    updateKnopf();
  }
});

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
    toast(String(e));
  } finally {
    b.disabled = false;
    b.textContent = 'Send';
  }
});

// ---- Events --------------------------------------------------------------------------
// Registered at once when the script loads; the program holds its events
// until the page says it is ready.

// ---- Frame.io upload in the footer ------------------------------------------

function frameioEreignis(p) {
  const el = $('fio');
  el.hidden = false;
  el.className = 'sync';
  el.title = '';
  const card = p.card ?? '';
  if (p.state === 'uploading') {
    el.textContent = `Frame.io: ${card} ${Math.trunc((Number(p.progress) || 0) * 100)} %`;
  } else if (p.state === 'done') {
    el.textContent = `Frame.io: ${card} uploaded`;
    el.classList.add('ok');
    toast(`${card}: ${p.files ?? 0} clips uploaded to Frame.io`);
  } else if (p.state === 'error') {
    el.textContent = 'Frame.io upload failed';
    el.title = `${card}: ${p.message ?? ''}`;
    el.classList.add('error');
    toast(`Frame.io: ${p.message ?? ''}`);
  }
  if (!el.title) el.title = el.textContent;
}

listen('card', (e) => karteEreignis(e.payload));
listen('card_id', (e) => karteUmbenannt(e.payload || {}));
listen('unknown_camera', (e) => {
  assignQueue.push(e.payload);
  nextAssign();
});
listen('projekt_waehlen', (e) => projektWaehlen(e.payload));
listen('fortsetzung', (e) => fortsetzungWaehlen(e.payload || {}));
listen('ejected', (e) => toast(`${e.payload.volume} ejected`));
listen('laufwerke', () => refresh().catch(() => {}));
listen('notice', (e) => toast(e.payload.message));
listen('frameio', (e) => frameioEreignis(e.payload || {}));
listen('sync', (e) => showSync(e.payload));
listen('check', (e) => {
  checkStand++;
  showCheck(e.payload);
});
listen('beenden_fragen', () => beendenFragen());
listen('drag_enter', () => document.body.classList.add('dropping'));
listen('drag_leave', () => document.body.classList.remove('dropping'));
listen('drop', (e) => {
  document.body.classList.remove('dropping');
  ordnerSichern((e.payload && e.payload.paths) || []);
});

// ---- Browser preview ------------------------------------------------------------------
// Without the window: sample data in place of the program.

const vorschau = (() => {
  const flags = { offen: false, bestaetigt: false };
  const heute = new Date().toISOString().slice(0, 10);
  const cfg = {
    production: 'Townhall 2026',
    dest_a: '/media/alice/EDIT',
    backups: ['/media/alice/BACKUP'],
    final_cut: false,
    sync: true,
    notifications: false,
    schnitt_xml: false,
    ton_sync: true,
    frameio: false,
    auswerfen: false,
    sha256: false,
    pruefsummen: [],
    companion: false,
    benennung: 'operator',
    projekte: [],
    ordner: ORDNER_STANDARD,
    kennungen: {},
    bericht_logo: '',
    bericht_notiz: '',
  };
  const eintrag = (op, nr, fp, dateien, bytes, wann) => ({
    production: 'Townhall 2026',
    fingerprint: fp,
    probe: fp,
    operator: op,
    device: 'A001',
    card_no: nr,
    folder: `${op}/${op}_Card ${kartenNr(nr)}`,
    dest_a: `/media/alice/EDIT/Townhall 2026/${op}/${op}_Card ${kartenNr(nr)}`,
    backups: [`/media/alice/BACKUP/Townhall 2026/${op}/${op}_Card ${kartenNr(nr)}`],
    files: dateien,
    bytes,
    status: 'Verifiziert',
    started: wann,
    finished: wann,
    clips: [],
    pruefsummen: [],
    sha256: false,
  });
  const entries = [
    eintrag('Mira', 1, '3f9a0c11d2e4b5a6', 212, 118400000000, '2026-03-02 09:41:12'),
    eintrag('Tove', 1, '8b7c6d5e4f3a2b1c', 96, 64200000000, '2026-03-02 11:05:40'),
  ];
  const wurzelListe = ['/media', '/media/alice', '/run/media/alice', '/mnt'];
  const projekte = [
    { name: 'Townhall 2026', dest_a: '/media/alice/EDIT', backups: ['/media/alice/BACKUP'], ordner: ORDNER_STANDARD, karten: 2, bytes: 182600000000, zuletzt: '2026-03-02 11:05:40', aktiv: false, erreichbar: true },
    { name: 'Harbour Doc', dest_a: '/media/alice/RAID', backups: ['/media/alice/SHUTTLE'], ordner: '{date}/{name}/{name}_Card {card}', karten: 1, bytes: 48000000000, zuletzt: '2026-02-11 18:20:03', aktiv: false, erreichbar: false },
    { name: 'Spring Gala', dest_a: '/media/alice/EDIT', backups: [], ordner: ORDNER_STANDARD, karten: 0, bytes: 0, zuletzt: '2026-01-20 08:00:00', aktiv: false, erreichbar: true },
  ];
  const werte = (projekt, kamera, zweiter, karte, tag) => ({
    name: kamera ? (zweiter ? 'Cam02' : 'Cam01') : zweiter ? 'Tove' : 'Mira',
    card: kartenNr(karte),
    project: projekt,
    date: tag,
    model: zweiter ? 'Canon EOS C70' : 'Sony FX6',
    serial: zweiter ? '0123456' : '4012345',
  });
  const ordner = (vorlage, w) =>
    String(vorlage)
      .trim()
      .split('/')
      .map((t) => t.replace(/\{(name|card|project|date|model|serial)\}/g, (_, k) => w[k]).trim())
      .filter(Boolean);
  const pruefen = (vorlage) => {
    if (!String(vorlage).includes('{card}')) throw 'The last folder needs {card}, so every card gets its own folder';
  };
  const antworten = {
    get_state: () => ({
      version: '0.57.0',
      config: { ...cfg, backups: [...cfg.backups] },
      config_error: null,
      platte_fremd: false,
      entries,
      operators: ['Mira', 'Tove'],
      platz: { platten: [{ name: 'EDIT', frei: 1840000000000 }, { name: 'BACKUP', frei: 920000000000 }], karte: 91300000000, karten: 10, engpass: 'BACKUP' },
      frameio: { eingerichtet: false, verbunden: false, name: '', projekt_id: '', projekt_name: '' },
      projekt_offen: flags.offen,
      bestaetigt: flags.bestaetigt,
      plattform: 'linux',
      wurzeln: wurzelListe,
    }),
    projekte: () => projekte.map((p) => ({ ...p, aktiv: flags.offen && p.name === cfg.production })),
    list_cameras: () => [{ key: 'SN:4012345', label: 'Sony FX6 · SN 4012345', operator: 'Mira' }],
    projekt_oeffnen: () => {
      flags.offen = true;
      flags.bestaetigt = false;
      return null;
    },
    projekt_anlegen: () => antworten.projekt_oeffnen(),
    projekt_bestaetigen: () => {
      flags.bestaetigt = true;
      return null;
    },
    projekt_schliessen: () => {
      flags.offen = false;
      flags.bestaetigt = false;
      return null;
    },
    projekt_loeschen: () => antworten.projekt_schliessen(),
    ordner_vorschau: (a) => {
      pruefen(a.vorlage);
      const p = String(a.projekt || '').trim() || 'Project';
      return [p, ...ordner(a.vorlage, werte(p, a.benennung === 'camera', false, 1, heute))].join(' / ');
    },
    ordner_beispiele: (a) => {
      pruefen(a.vorlage);
      const p = String(a.projekt || '').trim() || 'Project';
      const kamera = a.benennung === 'camera';
      return [[false, 1], [false, 2], [true, 1], [false, 3], [true, 2]].map(([zweiter, karte]) =>
        [p, ...ordner(a.vorlage, werte(p, kamera, zweiter, karte, heute))].join('/'),
      );
    },
    companion_status: () => ({ gekoppelt: false, sendet: false }),
    feedback_info: () => 'zib 0.57.0 · Debian GNU/Linux 12 (bookworm)',
    'shell:fragen': () => false,
    'shell:oeffnen': (o) => {
      if (o.title === 'Choose main drive' || o.title === 'Choose folder') return '/media/alice/EDIT';
      if (o.title === 'Choose backup folder') {
        const liste = !$('newProj').hidden ? np.backups : (draft && draft.backups) || [];
        return `/media/alice/BACKUP${liste.length + 1}`;
      }
      if (o.title === 'Choose a drive or production to check') return '/media/alice/DEMO';
      return null;
    },
  };
  return {
    invoke(cmd, args) {
      try {
        const f = antworten[cmd];
        return Promise.resolve(f ? f(args || {}) : null);
      } catch (e) {
        return Promise.reject(e);
      }
    },
    kacheln() {
      const jetzt = seitenzeit();
      cards.set('vorschau:1', { id: 'vorschau:1', volume: 'A001', operator: 'Mira', card_no: 3, state: 'copying', message: 'Copying and verifying …', progress: 0.42, history: false, at: jetzt });
      cards.set('vorschau:2', { id: 'vorschau:2', volume: 'SD_CARD', operator: '', card_no: 0, state: 'unknown', message: 'Waiting for operator', progress: null, history: false, at: seitenzeit() });
      render();
    },
  };
})();

// ---- Start -----------------------------------------------------------------------------

async function init() {
  try {
    await refresh();
    ladeVerlauf();
    render();
  } catch (e) {
    toast(String(e));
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
