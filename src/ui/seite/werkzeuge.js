'use strict';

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
