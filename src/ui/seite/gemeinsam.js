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
// (art 'warnung') is a line of its own on top, above the routine words,
// never joined and never covered; only while three warnings show does a
// fourth wait for one of them to go. Routine words join the line of their
// card (`karte`, named as its tile names it), else take a line of their
// own while the warnings leave room, else join the newest line, so cards
// that end together share one; the line that last took words goes to the
// bottom, and where the window is too small for every line the oldest
// routine words are the ones cut off. Every sentence stays its own reading
// time. A word of work in progress (art 'laeuft') stays until its card's
// next notice takes its place, or `weg()` of the answer takes it back. The
// same words again are not shown twice: the sentence on screen stays its
// time anew (its data-mal counts how often it was said).
const TOAST_ZEILEN = 3;
const warnungenWartend = [];

function toast(msg, { art = '', karte = '' } = {}) {
  const text = String(msg ?? '');
  const laufend = karte ? toastSaetze().find((e) => e.art === 'laeuft' && e.karte === karte) : null;
  if (art !== 'laeuft') {
    const gleich = toastSaetze().find((e) => e.art !== 'laeuft' && e.text === text);
    const wartet = warnungenWartend.find((e) => e.text === text);
    if (gleich || wartet) {
      if (laufend) toastWeg(laufend);
      if (gleich) {
        clearTimeout(gleich.zeit);
        gleich.zeit = setTimeout(() => toastWeg(gleich), toastDauer(text));
        gleich.el.dataset.mal = String(Number(gleich.el.dataset.mal || 1) + 1);
      }
      return gleich || wartet;
    }
  }
  const el = document.createElement('span');
  el.className = 'satz';
  el.textContent = text;
  const eintrag = { text, art, karte, el, zeit: null };
  eintrag.weg = () => toastWeg(eintrag);
  el.zibToast = eintrag;
  if (art === 'warnung') {
    if (laufend) toastWeg(laufend);
    if (toastWarnzeilen().length < TOAST_ZEILEN) toastZeigen(eintrag, toastWarnzeile());
    else warnungenWartend.push(eintrag);
  } else if (laufend) {
    // The result takes the place of its word of work in progress.
    clearTimeout(laufend.zeit);
    laufend.el.replaceWith(el);
    toastZeigen(eintrag, el.parentElement);
  } else {
    toastZeigen(eintrag, toastZeile(karte));
  }
  return eintrag;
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

function toastWarnzeilen() {
  return [...$('toast').querySelectorAll(':scope > .zeile')];
}

function neueToastzeile(warnung) {
  const z = document.createElement('div');
  z.className = warnung ? 'zeile warnung' : 'zeile';
  return z;
}

// A warning's new line, below the other warnings.
function toastWarnzeile() {
  const z = neueToastzeile(true);
  $('toast').insertBefore(z, toastRoutine());
  return z;
}

// The line a routine notice goes on.
function toastZeile(karte) {
  const zeilen = [...toastRoutine().children];
  const eigene = karte && zeilen.find((z) => [...z.children].some((s) => s.zibToast.karte === karte));
  if (eigene) return eigene;
  if (zeilen.length >= Math.max(1, TOAST_ZEILEN - toastWarnzeilen().length)) return zeilen[zeilen.length - 1];
  const z = neueToastzeile(false);
  toastRoutine().append(z);
  return z;
}

function toastZeigen(e, zeile) {
  if (e.el.parentElement !== zeile) zeile.append(e.el);
  if (zeile.parentElement === toastRoutine() && zeile.nextElementSibling) toastRoutine().append(zeile);
  if (e.art !== 'laeuft') e.zeit = setTimeout(() => toastWeg(e), toastDauer(e.text));
  $('toast').hidden = false;
}

function toastWeg(e) {
  clearTimeout(e.zeit);
  const i = warnungenWartend.indexOf(e);
  if (i >= 0) warnungenWartend.splice(i, 1);
  const zeile = e.el.parentElement;
  e.el.remove();
  if (zeile && zeile.classList.contains('zeile') && !zeile.children.length) zeile.remove();
  while (warnungenWartend.length && toastWarnzeilen().length < TOAST_ZEILEN)
    toastZeigen(warnungenWartend.shift(), toastWarnzeile());
  $('toast').hidden = !$('toast').querySelector('.zeile');
}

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
