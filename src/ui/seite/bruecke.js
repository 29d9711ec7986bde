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
// Each area registers its handlers when its file loads; the program holds
// its events until the page says it is ready (start.js, the last file).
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
