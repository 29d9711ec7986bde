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

// Notices that come together are each read: every one is a line of its
// own for its own time, up to three at once, oldest on top, and the rest
// wait their turn. None covers another. The same words again while they
// show or wait are not shown twice: a line on screen stays its time anew
// (its data-mal counts how often it was said). `bleibt`: a line for work in
// progress, there until its result comes (`weg()` of the answer takes it
// back).
const TOAST_ZEILEN = 3;
const toastReihe = [];

function toast(msg, { bleibt = false } = {}) {
  const text = String(msg ?? '');
  if (!bleibt) {
    const wartet = toastReihe.find((e) => !e.bleibt && e.text === text);
    if (wartet) return wartet;
    for (const el of $('toast').children) {
      const e = el.zibToast;
      if (!e || e.bleibt || e.text !== text) continue;
      clearTimeout(e.zeit);
      e.zeit = setTimeout(() => toastWeg(e), toastDauer(text));
      el.dataset.mal = String(Number(el.dataset.mal || 1) + 1);
      return e;
    }
  }
  const eintrag = { text, bleibt, el: null, zeit: null };
  eintrag.weg = () => toastWeg(eintrag);
  toastReihe.push(eintrag);
  toastZeigen();
  return eintrag;
}

function toastZeigen() {
  const t = $('toast');
  while (toastReihe.length && t.children.length < TOAST_ZEILEN) {
    const e = toastReihe.shift();
    const el = document.createElement('div');
    el.className = 'zeile';
    el.textContent = e.text;
    el.zibToast = e;
    e.el = el;
    t.append(el);
    if (!e.bleibt) e.zeit = setTimeout(() => toastWeg(e), toastDauer(e.text));
  }
  t.hidden = t.children.length === 0;
}

function toastWeg(e) {
  clearTimeout(e.zeit);
  const i = toastReihe.indexOf(e);
  if (i >= 0) toastReihe.splice(i, 1);
  if (e.el) e.el.remove();
  e.el = null;
  toastZeigen();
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
