'use strict';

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

// How long a toast stays: 3.2 s, longer for a sentence that takes longer
// to read (a notice that says why something did not happen), at most 12 s.
function toastDauer(text) {
  return Math.min(12000, Math.max(3200, String(text ?? '').length * 60));
}

// Notices are shown when they come: none waits behind another. A warning
// (art 'warnung') is a line of its own above the routine words, with a
// button that closes it. Routine words join the line of their card
// (`karte`, named as its tile names it), else take a line of their own:
// the words of many cards never run on in one line. The line that last
// took words goes to the bottom. The box keeps to the lower part of the
// window, beside the settings drawer when it is open, and shows whole lines
// only: where not every line fits, the newest warning and the newest
// routine line come first, then the other warnings and the other routine
// lines, newest first, and a button above them says how many more there
// are and opens the whole list, which then scrolls; a warning that comes
// while the list is open is scrolled into view. A single line taller than
// the box scrolls in it. What lies under the box (the tiles, the projects)
// keeps clear of it: the main area ends above it. Every sentence stays its
// own reading time on screen: its time runs only while its line shows, and
// not at all while the whole list is open. A word of work in progress (art
// 'laeuft') stays until the notice of its card about the same work
// (`arbeit`) brings the result, or `weg()` of the answer takes it back. The
// same words again about the same card are not shown twice: the sentence on
// screen stays its time anew (its data-mal counts how often it was said).
// A notice that names a folder (`ordner`) offers to show it.
let toastOffen = false;

function toast(msg, { art = '', karte = '', arbeit = '', ordner = '' } = {}) {
  // A warning stands on a line of its own, away from its card's words: it
  // names its card as the card's tile does, unless its words do already.
  const roh = String(msg ?? '');
  const text = art === 'warnung' && karte && !roh.includes(karte) ? `${karte}: ${roh}` : roh;
  const laufend =
    art !== 'laeuft' && karte && arbeit
      ? toastSaetze().find((e) => e.art === 'laeuft' && e.karte === karte && e.arbeit === arbeit)
      : null;
  if (art !== 'laeuft') {
    // The same words of another card are that card's news, in its own line.
    const gleich = toastSaetze().find((e) => e.art !== 'laeuft' && e.text === text && e.karte === karte);
    if (gleich) {
      if (laufend) toastWeg(laufend);
      anhalten(gleich);
      gleich.rest = toastDauer(text);
      gleich.el.dataset.mal = String(Number(gleich.el.dataset.mal || 1) + 1);
      toastOrdnen();
      return gleich;
    }
  }
  const el = document.createElement('span');
  el.className = 'satz';
  el.textContent = text;
  if (ordner) {
    // The button names the folder it shows; its words are its label, so the
    // sentence's text stays the notice's.
    const zeigen = document.createElement('button');
    zeigen.className = 'zeigen';
    zeigen.dataset.ordner = ordner;
    zeigen.setAttribute('aria-label', `Show “${ordner.replace(/\/+$/, '').split('/').pop()}”`);
    el.append(zeigen);
  }
  const eintrag = { text, art, karte, arbeit, el, zeit: null, seit: 0, rest: toastDauer(text) };
  eintrag.weg = () => toastWeg(eintrag);
  el.zibToast = eintrag;
  if (art === 'warnung') {
    if (laufend) laufend.el.remove();
    toastWarnzeile().prepend(el);
  } else if (laufend) {
    // The result takes the place of its word of work in progress.
    laufend.el.replaceWith(el);
    nachUnten(el.parentElement);
  } else {
    const zeile = toastZeile(karte);
    zeile.append(el);
    nachUnten(zeile);
  }
  aufgeraeumt();
  toastOrdnen();
  if (art === 'warnung' && toastOffen) insBlick(el.closest('.zeile'));
  return eintrag;
}

// A line of the open list brought into view within the box, and marked a
// moment so the eye finds it.
function insBlick(zeile) {
  const box = $('toast');
  const b = box.getBoundingClientRect(), z = zeile.getBoundingClientRect();
  if (z.top < b.top) box.scrollTop -= b.top - z.top + 8;
  else if (z.bottom > b.bottom) box.scrollTop += z.bottom - b.bottom + 8;
  zeile.classList.remove('neu');
  void zeile.offsetWidth;
  zeile.classList.add('neu');
}

function toastSaetze() {
  return [...$('toast').querySelectorAll('.satz')].map((el) => el.zibToast);
}

// The routine lines' own box, below the warnings.
function toastRoutine() {
  let r = $('toast').querySelector(':scope > .routine');
  if (!r) {
    r = document.createElement('div');
    r.className = 'routine';
    $('toast').append(r);
  }
  return r;
}

// The button above the lines that says how many more there are.
function toastMehr() {
  let m = $('toast').querySelector(':scope > .mehr');
  if (!m) {
    m = document.createElement('button');
    m.className = 'mehr';
    m.hidden = true;
    $('toast').prepend(m);
  }
  return m;
}

function toastWarnzeilen() {
  return [...$('toast').querySelectorAll(':scope > .zeile')];
}

// A warning's new line, below the other warnings, with its close button.
function toastWarnzeile() {
  const z = document.createElement('div');
  z.className = 'zeile warnung';
  const zu = document.createElement('button');
  zu.className = 'zu';
  zu.title = 'Close';
  zu.setAttribute('aria-label', 'Close');
  z.append(zu);
  $('toast').insertBefore(z, toastRoutine());
  return z;
}

// The line a routine notice goes on: its card's, else one of its own.
function toastZeile(karte) {
  const zeilen = [...toastRoutine().children];
  const eigene = karte && zeilen.find((z) => [...z.children].some((s) => s.zibToast.karte === karte));
  if (eigene) return eigene;
  const z = document.createElement('div');
  z.className = 'zeile';
  toastRoutine().append(z);
  return z;
}

// The routine line that last took words goes to the bottom.
function nachUnten(zeile) {
  if (zeile && zeile.parentElement === toastRoutine() && zeile.nextElementSibling) toastRoutine().append(zeile);
}

// Lines whose sentences have all gone go too.
function aufgeraeumt() {
  for (const z of $('toast').querySelectorAll('.zeile')) if (!z.querySelector('.satz')) z.remove();
}

function toastWeg(e) {
  anhalten(e);
  e.el.remove();
  aufgeraeumt();
  toastOrdnen();
}

// A sentence's reading time runs while it is on screen.
function laufenLassen(e) {
  if (e.art === 'laeuft' || e.zeit !== null || !e.el.isConnected) return;
  e.seit = performance.now();
  e.zeit = setTimeout(() => toastWeg(e), Math.max(0, e.rest));
}

function anhalten(e) {
  if (e.zeit === null) return;
  clearTimeout(e.zeit);
  e.zeit = null;
  e.rest -= performance.now() - e.seit;
}

// Whether everything the box holds shows without scrolling, with the
// rules drawn between the lines that show.
function toastPasst(box) {
  const zeilen = [...box.querySelectorAll('.zeile')];
  zeilen.forEach((z) => z.classList.remove('erste'));
  const erste = zeilen.find((z) => !z.hidden);
  if (erste) erste.classList.add('erste');
  const routine = toastRoutine();
  routine.hidden = ![...routine.children].some((z) => !z.hidden);
  return box.scrollHeight <= box.clientHeight + 1;
}

// Which lines show, what the button above them says, and whose reading
// time runs.
function toastOrdnen() {
  const box = $('toast');
  const mehr = toastMehr();
  const warnungen = toastWarnzeilen();
  const routine = [...toastRoutine().children];
  const zeilen = [...warnungen, ...routine];
  box.hidden = !zeilen.length;
  for (const z of zeilen) z.hidden = false;
  mehr.hidden = true;
  box.classList.remove('offen');
  let verborgen = [];
  if (zeilen.length && !toastPasst(box)) {
    if (toastOffen) {
      box.classList.add('offen');
      mehr.hidden = false;
      mehr.textContent = 'Show fewer';
    } else {
      mehr.hidden = false;
      mehr.textContent = anzahl(zeilen.length, 'more notice');
      const vorrang = [
        ...warnungen.slice(-1),
        ...routine.slice(-1),
        ...warnungen.slice(0, -1).reverse(),
        ...routine.slice(0, -1).reverse(),
      ];
      for (const z of zeilen) z.hidden = true;
      for (const [i, z] of vorrang.entries()) {
        z.hidden = false;
        if (i > 0 && !toastPasst(box)) {
          z.hidden = true;
          break;
        }
      }
      verborgen = zeilen.filter((z) => z.hidden);
      const saetze = verborgen.flatMap((z) => [...z.querySelectorAll('.satz')]);
      const nurWarnungen = verborgen.every((z) => z.classList.contains('warnung'));
      mehr.textContent = anzahl(saetze.length, nurWarnungen ? 'more warning' : 'more notice');
      // One line alone taller than the box hides nothing: no button.
      mehr.hidden = !saetze.length;
      if (!saetze.length) toastOffen = false;
    }
  } else {
    toastOffen = false;
  }
  // A single line taller than the box scrolls in it.
  box.classList.toggle('rollt', !toastOffen && !toastPasst(box));
  for (const e of toastSaetze()) {
    if (!toastOffen && !e.el.closest('.zeile').hidden) laufenLassen(e);
    else anhalten(e);
  }
  toastRaum();
}

// The main area ends above the box, so no tile or project lies under it.
function toastRaum() {
  const box = $('toast');
  const raum = box.hidden
    ? 0
    : Math.max(0, $('fuss').getBoundingClientRect().top - box.getBoundingClientRect().top + 8);
  document.body.style.setProperty('--toast-raum', `${Math.ceil(raum)}px`);
}
new ResizeObserver(() => toastRaum()).observe($('toast'));

$('toast').addEventListener('click', (ev) => {
  const knopf = ev.target.closest('button');
  if (!knopf) return;
  if (knopf.classList.contains('zu')) {
    const satz = knopf.parentElement.querySelector('.satz');
    if (satz) toastWeg(satz.zibToast);
  } else if (knopf.classList.contains('mehr')) {
    toastOffen = !toastOffen;
    toastOrdnen();
    if (toastOffen) $('toast').scrollTop = 0;
  } else if (knopf.classList.contains('zeigen')) {
    invoke('reveal', { path: knopf.dataset.ordner }).catch((f) => warnen(f));
  }
});

addEventListener('resize', () => toastOrdnen());

// What could not be done: a warning, as every command's failure is.
function warnen(msg) {
  return toast(msg, { art: 'warnung' });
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
  return Number(n) === 1 ? eins : viele;
}

// A count with a comma between groups of three digits ("60,040"), as the
// program writes the counts it sends; never the machine's own style.
function zahl(n) {
  return (Number(n) || 0).toLocaleString('en-US', { maximumFractionDigits: 0 });
}

// A count as people read it: "1 file", "3 files", "60,040 files". The
// plural is the word with an "s" unless given.
function anzahl(n, eins, viele = eins + 's') {
  const wert = Number(n) || 0;
  return `${zahl(wert)} ${mehrzahl(wert, eins, viele)}`;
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

// A question whose reason is gone (its card was pulled, or went on another
// way) leaves, waiting or open, and is answered with null. Only questions
// asked with that `schluessel` go.
function frageZurueckziehen(schluessel) {
  for (let i = fragen.length - 1; i >= 0; i--)
    if (fragen[i].o.schluessel === schluessel) fragen.splice(i, 1)[0].resolve(null);
  if (frageOffen && frageOffen.o.schluessel === schluessel) frageBeantworten(null);
}

$('askYes').addEventListener('click', () => frageBeantworten(true));
$('askNo').addEventListener('click', () => frageBeantworten(false));

// Asked wherever a project is confirmed with a main drive and no backup;
// true when the person goes on without one.
function ohneBackupFragen() {
  return ask({
    eyebrow: 'No backup selected',
    title: 'Back up without a second copy?',
    text: 'zib will make one verified copy on the main drive only. If that drive fails, the footage is gone. Tiles turn yellow instead of green.',
    yes: 'Continue without backup',
    no: 'Choose backup',
    safe: true,
  });
}
