'use strict';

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
      `Room for ~${anzahl(karten, 'card')}` + (platten.length > 1 ? ` (${p.engpass})` : '');
  }
  el.className = karten !== null && karten !== undefined && karten < 3 ? 'amber' : '';
  el.hidden = false;
}

// The label belongs to an open project with a backup that keeps in sync;
// the settings keep the last project's drives after it was closed.
function syncGezeigt() {
  const cfg = (state && state.config) || {};
  return !!(state && state.projekt_offen) && (cfg.backups || []).length > 0 && cfg.sync !== false;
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
    el.textContent = `Backup: ${anzahl(konflikte.length, 'conflict')}`;
    el.className = 'amber';
    el.title = ['Different on backup, not overwritten:', ...konflikte].join('\n');
  } else {
    el.textContent = 'Backup sync error';
    el.className = 'amber';
    el.title = String(p.message ?? '');
  }
}

listen('sync', (e) => showSync(e.payload));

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
    warnen(e);
  } finally {
    updateLaeuft = false;
    updateKnopf();
  }
});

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
    toast(`${card}: ${anzahl(p.files ?? 0, 'clip')} uploaded to Frame.io`);
  } else if (p.state === 'error') {
    el.textContent = 'Frame.io upload failed';
    el.title = `${card}: ${p.message ?? ''}`;
    el.classList.add('error');
    warnen(`Frame.io: ${p.message ?? ''}`);
  }
  if (!el.title) el.title = el.textContent;
}

listen('frameio', (e) => frameioEreignis(e.payload || {}));
