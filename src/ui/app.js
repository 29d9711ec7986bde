'use strict';

// ---- Bridge --------------------------------------------------------------
// The one way to the program. A command goes out as one JSON message
// {id, cmd, args}; the program answers through window.__zib.resolve and sends
// events through window.__zib.emit. Calls named "shell:…" are the window's
// own (dialogs, moving the window); every other name is a command.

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
  if (!kanal) return Promise.reject('zib runs in its own window only');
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

// ---- Page ------------------------------------------------------------------

const EREIGNISSE = [
  'card', 'card_id', 'unknown_camera', 'projekt_waehlen', 'fortsetzung', 'ejected', 'laufwerke',
  'notice', 'beenden_fragen', 'sync', 'check', 'frameio',
];

function zeigeEreignis(name, payload) {
  const liste = document.getElementById('ereignisse');
  const zeile = document.createElement('li');
  zeile.dataset.name = name;
  zeile.textContent = payload === null || payload === undefined ? name : `${name} ${JSON.stringify(payload)}`;
  liste.prepend(zeile);
  while (liste.children.length > 50) liste.lastElementChild.remove();
}

async function refresh() {
  const feld = document.getElementById('zustand');
  try {
    const state = await invoke('get_state');
    feld.classList.remove('fehler');
    feld.textContent = JSON.stringify(state, null, 2);
    if (state && state.version) document.getElementById('version').textContent = 'v' + state.version;
  } catch (e) {
    feld.classList.add('fehler');
    feld.textContent = String(e);
  }
  document.body.dataset.bereit = '1';
}

function init() {
  for (const name of EREIGNISSE) listen(name, (e) => zeigeEreignis(name, e.payload));
  listen('drag_enter', () => document.body.classList.add('dropping'));
  listen('drag_leave', () => document.body.classList.remove('dropping'));
  listen('drop', (e) => {
    document.body.classList.remove('dropping');
    zeigeEreignis('drop', e.payload);
  });
  refresh();
}

init();
