'use strict';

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
    warnen(e);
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
  const zahlen = karten ? `${anzahl(karten, 'card')} · ${size(p.bytes)}` : 'No cards yet';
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
    warnen(e);
    return;
  }
  await projektGeoeffnet();
}

const ENDE_ZUSTAENDE = ['done', 'single', 'error', 'dupe', 'choose'];

// Opened for one card that resumes in it (`fuer`, its volume): the cards
// asked which project they belong to keep their question and their tiles.
async function projektGeoeffnet(fuer) {
  const fuerEine = fuer !== undefined;
  if (!fuerEine) {
    wartetAufProjekt = false;
    gefragteKarten.clear();
  }
  verbergen('chooseProj');
  for (const [id, t] of cards)
    if (t.history || (ENDE_ZUSTAENDE.includes(t.state) && !(fuerEine && t.state === 'choose'))) {
      if (!t.history) vorbei.add(id);
      cards.delete(id);
    }
  try {
    await refresh();
  } catch (e) {
    warnen(e);
    return;
  }
  ladeVerlauf();
  render();
  if (state.projekt_offen && !state.bestaetigt) openSettings();
  chooserWennFrei();
}

$('production').addEventListener('click', async () => {
  try {
    await invoke('projekt_schliessen');
  } catch (e) {
    warnen(e);
    return;
  }
  refresh().catch((e) => warnen(e));
});
