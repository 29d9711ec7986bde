'use strict';

// ---- Folders added by hand or dropped ------------------------------------------------

async function ordnerSichern(paths) {
  const liste = Array.isArray(paths) ? paths : paths ? [paths] : [];
  if (!liste.length) return;
  try {
    await invoke('ordner_sichern', { pfade: liste });
  } catch (e) {
    warnen(e);
  }
}

$('folderBtn').addEventListener('click', async () => {
  try {
    const wahl = await dialog.open({ directory: true, multiple: true, title: 'Choose folders to back up' });
    if (wahl) await ordnerSichern(wahl);
  } catch (e) {
    warnen(e);
  }
});

listen('drag_enter', () => document.body.classList.add('dropping'));
listen('drag_leave', () => document.body.classList.remove('dropping'));
listen('drop', (e) => {
  document.body.classList.remove('dropping');
  ordnerSichern((e.payload && e.payload.paths) || []);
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
    warnen(e);
  }
});

function brauchtAufmerksamkeit(k) {
  return (
    !!k.fehler || liste(k.fehlend).length > 0 || liste(k.abweichend).length > 0 || liste(k.ungelesen).length > 0
  );
}

function liste(x) {
  return Array.isArray(x) ? x : [];
}

// A row of the result: the state word, the folder, a muted line beside it
// and the details below.
function pruefZeileAus(wort, farbe, ordner, daneben, posten) {
  const zeile = document.createElement('div');
  zeile.className = 'pruefzeile';
  const kopf = document.createElement('div');
  const w = document.createElement('span');
  w.className = 'label ' + farbe;
  w.textContent = wort;
  const name = document.createElement('b');
  name.textContent = ordner || '';
  const zahl = document.createElement('span');
  zahl.className = 'gedaempft';
  zahl.textContent = daneben;
  kopf.append(w, ' ', name, zahl);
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

function pruefZeile(k) {
  const schlecht = brauchtAufmerksamkeit(k);
  const neu = liste(k.neu);
  const posten = [
    ...liste(k.abweichend).map((f) => `changed: ${f}`),
    ...liste(k.fehlend).map((f) => `missing: ${f}`),
    ...liste(k.ungelesen).map((f) => `couldn't be read: ${f}`),
    ...(k.fehler ? [k.fehler] : []),
    ...(k.hinweis ? [k.hinweis] : []),
    ...liste(k.ungeprueft).map((u) => `not checked: ${u.datei} – ${u.grund}`),
    ...neu.slice(0, 5).map((f) => `not in MHL: ${f}`),
    ...(neu.length > 5 ? [`… ${zahl(neu.length - 5)} more not in MHL`] : []),
  ];
  // A folder that was not checked at all has no count to show.
  const ungezaehlt = !!k.fehler && !Number(k.dateien);
  return pruefZeileAus(
    schlecht ? 'Problem' : 'OK',
    schlecht ? 'rot' : 'gruen',
    k.ordner,
    ungezaehlt ? '' : ` · ${zahl(k.ok)}/${anzahl(k.dateien, 'file')}`,
    posten,
  );
}

// A folder zib could not look inside is no card: its row says so, and only
// one where cards may have gone unchecked is a problem.
function ungelesenZeile(u) {
  return pruefZeileAus(
    u.problem ? 'Problem' : 'Not read',
    u.problem ? 'rot' : 'amber',
    u.ordner,
    ' · zib could not look inside this folder',
    [u.fehler || "Folder couldn't be read", ...(u.grund ? [u.grund] : [])],
  );
}

// A folder that could not be read leaves the check incomplete, whether or
// not zib saved cards inside it: the title never reads as a clean result.
function pruefTitel(schlecht, karten, ungelesen) {
  // No card at all: what could not be read, or that nothing was found.
  if (!karten)
    return ungelesen ? `${anzahl(ungelesen, 'folder')} couldn't be read` : 'No card folders with ASC MHL found here';
  if (!schlecht && ungelesen)
    return `No differences in ${anzahl(karten, 'card')}, but ${anzahl(ungelesen, 'folder')} couldn't be read`;
  const titel = !schlecht
    ? karten === 1
      ? '1 card verified'
      : `All ${anzahl(karten, 'card')} verified`
    : `${zahl(schlecht)} of ${anzahl(karten, 'card')} ${mehrzahl(schlecht, 'needs', 'need')} attention`;
  return ungelesen ? `${titel} – ${anzahl(ungelesen, 'folder')} couldn't be read` : titel;
}

// What the check wrote: a verified entry in the history of each card that
// was clean and whose history took it (a note says where it did not).
function pruefVermerk(karten) {
  const vermerkt = karten.filter((k) => !brauchtAufmerksamkeit(k) && !k.hinweis).length;
  if (vermerkt && vermerkt === karten.length) return " A verified entry was added to each card's ASC MHL history.";
  if (vermerkt)
    return ` A verified entry was added to the ASC MHL history of ${zahl(vermerkt)} of ${anzahl(karten.length, 'card')}; nothing else was changed or deleted.`;
  return ' Nothing was changed or deleted.';
}

function showCheck(p) {
  p = p || {};
  const zeilen = $('checkList');
  zeilen.textContent = '';
  if (p.state === 'running') {
    $('checkTitle').textContent = 'Reading every file back …';
    $('checkText').textContent = p.card || checkPath;
    $('checkBar').hidden = false;
    $('checkBar').firstElementChild.style.width = `${Math.round(Math.min(1, Math.max(0, Number(p.progress) || 0)) * 100)}%`;
    $('checkReveal').hidden = true;
  } else {
    const r = p.result || {};
    const karten = liste(r.karten);
    const ungelesen = liste(r.ungelesen);
    const schlecht = karten.filter(brauchtAufmerksamkeit);
    const gut = karten.filter((k) => !brauchtAufmerksamkeit(k));
    const zu = ungelesen.filter((u) => u.problem);
    const inKarten = zu.filter((u) => u.in_karte);
    const nurZu = ungelesen.filter((u) => !u.problem);
    const ungeprueft = Number(r.ungeprueft) || karten.reduce((n, k) => n + liste(k.ungeprueft).length, 0);
    $('checkBar').hidden = true;
    $('checkReveal').textContent = finderWort();
    $('checkReveal').hidden = false;
    $('checkTitle').textContent = pruefTitel(schlecht.length, karten.length, ungelesen.length);
    const ohneKarten = zu.length - inKarten.length;
    // Nothing was read back where no card folder was found.
    $('checkText').textContent = (
      (karten.length
        ? `${anzahl(r.dateien, 'file')} · ${size(r.bytes)} read back and compared with their ASC MHL checksums.`
        : '') +
      (ungeprueft ? ` ${anzahl(ungeprueft, 'file')} not checked – see below why.` : '') +
      (ohneKarten
        ? ` zib could not look inside ${anzahl(ohneKarten, 'folder')} – cards inside ${mehrzahl(ohneKarten, 'it', 'them')} weren't checked.`
        : '') +
      (inKarten.length
        ? ` zib could not look inside ${anzahl(inKarten.length, 'folder')} of cards – the files inside ${mehrzahl(inKarten.length, 'it', 'them')} weren't checked.`
        : '') +
      (nurZu.length
        ? ` zib could not look inside ${anzahl(nurZu.length, 'folder')} where it saved no cards – anything inside ${mehrzahl(nurZu.length, 'it', 'them')} wasn't checked.`
        : '') +
      pruefVermerk(karten)
    ).trim();
    for (const u of zu) zeilen.append(ungelesenZeile(u));
    for (const k of schlecht) zeilen.append(pruefZeile(k));
    for (const u of nurZu) zeilen.append(ungelesenZeile(u));
    for (const k of gut) zeilen.append(pruefZeile(k));
  }
  zeigen('check');
}

$('checkClose').addEventListener('click', () => verbergen('check'));
$('checkReveal').addEventListener('click', () => {
  invoke('reveal', { path: checkPath }).catch((e) => warnen(e));
});

listen('check', (e) => {
  checkStand++;
  showCheck(e.payload);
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
    // The kind lets the dialog start where this kind was saved last.
    const target = await dialog.save({
      title: 'Save the card log',
      kind,
      defaultPath: `${berichtName()}.${kind}`,
      filters: [{ name: kind.toUpperCase(), extensions: [kind] }],
    });
    if (typeof target !== 'string' || !target) return;
    if (!pdf) {
      await invoke('export', { kind, target });
      toast('Card log saved');
      return;
    }
    // Stays while the PDF is made, and goes when its result comes.
    const laeuft = toast('Creating PDF …', { art: 'laeuft' });
    try {
      try {
        await invoke('pdf_bericht', { target });
      } finally {
        laeuft.weg();
      }
      toast('PDF report saved');
    } catch (e) {
      let offen;
      try {
        offen = await invoke('open_report');
      } catch (f) {
        warnen(`${e} – opening the report in your browser failed too: ${f}`);
        return;
      }
      if (offen && offen.geoeffnet === false) await berichtNichtGeoeffnet(e, offen);
      else warnen(`${e} – report opened in your browser instead (Ctrl+P → Save as PDF)`);
    }
  } catch (e) {
    warnen(e);
  }
}

// The card log was written for the browser, but the desktop has no program
// for web pages: the program's sentence says where the file is, and its
// folder can be shown.
async function berichtNichtGeoeffnet(fehler, offen) {
  const pfad = String(offen.pfad || '');
  const ordner = pfad.includes('/') ? pfad.slice(0, pfad.lastIndexOf('/')) || '/' : '';
  const imOrdner = await ask({
    eyebrow: 'Card log',
    title: 'The PDF report could not be made',
    text: `${fehler}\n\n${offen.meldung || ''}`,
    yes: ordner ? finderWort() : 'OK',
    no: 'Close',
    safe: true,
  });
  if (imOrdner && ordner) invoke('reveal', { path: ordner }).catch((f) => warnen(f));
}

for (const b of $('exportMenu').children) b.addEventListener('click', () => kartenlogSichern(b.dataset.kind));
