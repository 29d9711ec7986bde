'use strict';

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
    warnen(e);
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
    warnen(e);
  }
});

for (const chip of $('npBenennung').children) {
  chip.addEventListener('click', () => {
    np.benennung = chip.dataset.benennung;
    zeigeNp();
    npOrdner.aktualisieren();
  });
}

const NAME_FEHLT = 'Please name the project';

$('npName').addEventListener('input', () => {
  // Asked for a name and given one: the request goes.
  if ($('npError').textContent === NAME_FEHLT && $('npName').value.trim()) $('npError').hidden = true;
  npOrdner.aktualisieren();
});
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
    if (!name) return npFehler(NAME_FEHLT);
    if (!np.dest_a) return npFehler('Please choose a main drive');
    if (!np.backups.length) {
      const weiter = await ohneBackupFragen();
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
