'use strict';

// ---- Settings ------------------------------------------------------------------------
// The drawer edits a copy of the settings and writes it back only on its
// main button; for a new project that button also confirms it, which lets
// the waiting cards start.

const PRUEFSUMMEN = [
  ['md5', 'MD5'],
  ['sha1', 'SHA-1'],
  ['sha256', 'SHA-256'],
  ['sha512', 'SHA-512'],
  ['xxh32', 'XXH32'],
  ['xxh64', 'XXH64'],
  ['xxh128', 'XXH128'],
  ['c4', 'C4'],
];

for (const [wert, label] of PRUEFSUMMEN) {
  const chip = document.createElement('button');
  chip.className = 'chip';
  chip.textContent = label;
  chip.dataset.algo = wert;
  chip.addEventListener('click', () => chip.classList.toggle('aktiv'));
  $('setPruefsummen').append(chip);
}

const setOrdner = ordnerFeld('set', () => ({
  projekt: (draft && draft.production) || 'Project',
  benennung: (draft && draft.benennung) || 'operator',
  dest_a: draft ? draft.dest_a : '',
  backups: draft ? draft.backups || [] : [],
}));

function openSettings() {
  if (!state) return;
  const cfg = state.config || {};
  draft = { ...cfg, backups: [...(cfg.backups || [])] };
  const offenJetzt = !!state.projekt_offen;
  $('setProjekt').hidden = !offenJetzt;
  $('setLoeschen').hidden = !offenJetzt;
  $('setNotiz').hidden = !offenJetzt;
  $('setAlleNotiz').hidden = !offenJetzt;
  $('setProduction').value = cfg.production || '';
  zeigeBenennung();
  setOrdner.setzen(draft.ordner);
  $('setFinalCut').checked = draft.final_cut === true;
  $('setSchnittXml').checked = draft.schnitt_xml === true;
  $('setTonSync').checked = draft.ton_sync !== false;
  zeigeTonSync();
  $('setSync').checked = draft.sync !== false;
  $('setAuswerfen').checked = draft.auswerfen === true;
  $('setNotifications').checked = draft.notifications === true;
  zeigeLogo();
  $('setNotiz').value = draft.bericht_notiz || '';
  // The old single switch for SHA-256 shows as its chip.
  const gewaehlt = new Set(Array.isArray(draft.pruefsummen) ? draft.pruefsummen : []);
  if (draft.sha256 === true) gewaehlt.add('sha256');
  for (const chip of $('setPruefsummen').children) chip.classList.toggle('aktiv', gewaehlt.has(chip.dataset.algo));
  // Where Final Cut Pro itself cannot run, the switch still writes its
  // FCPXML, which other editing programs read too; the hint says where.
  $('setFinalCutZeile').hidden = state.plattform === 'windows';
  $('setFinalCutLinux').hidden = state.plattform !== 'linux';
  // Final Cut's library is the Mac's: here the file is written, not opened.
  $('setFinalCutMac').hidden = state.plattform === 'linux';
  // zib's data folder is hidden: the hint offers to show the folder once
  // there is one, rather than spell out its path.
  $('setFinalCutZeigen').hidden = state.plattform !== 'linux' || !state.finalcut_ordner;
  showPaths();
  renderFrameio();
  renderCompanion();

  $('drawerError').hidden = true;
  const unbestaetigt = offenJetzt && !state.bestaetigt;
  $('drawerNote').hidden = !unbestaetigt;
  $('drawerSave').textContent = unbestaetigt ? 'Start backing up' : 'Save';
  const drawer = $('drawer');
  drawer.hidden = false;
  $('drawerRumpf').scrollTop = 0;
  // Laid out closed first, so it slides in from there.
  void drawer.offsetWidth;
  drawer.classList.add('offen');
  renderCameras();
}

// The sound sync hands its pairs to Final Cut or the editing XML; with
// neither switched on it has nowhere to go and does not run.
function zeigeTonSync() {
  $('setTonSyncBraucht').hidden = $('setFinalCut').checked || $('setSchnittXml').checked;
}

$('setFinalCut').addEventListener('change', zeigeTonSync);
$('setFinalCutZeigen').addEventListener('click', (ev) => {
  // A button in the switch's label: it shows the folder, the switch stays.
  ev.preventDefault();
  invoke('reveal', { path: state.finalcut_ordner }).catch((f) => warnen(f));
});
$('setSchnittXml').addEventListener('change', zeigeTonSync);

function drawerSchliessen() {
  $('drawer').classList.remove('offen');
  $('drawer').hidden = true;
  if (baumOffen === setOrdner) baumSchliessen();
  // A card still asked which project it belongs to asks again.
  if (wartetAufProjekt) ladeProjekte().catch(() => {}).then(chooserWennFrei);
}

function zeigeBenennung() {
  const kamera = draft && draft.benennung === 'camera';
  for (const chip of $('setBenennung').children)
    chip.classList.toggle('aktiv', chip.dataset.benennung === (kamera ? 'camera' : 'operator'));
  for (const el of document.querySelectorAll('.benennung-wort')) el.textContent = kamera ? 'camera' : 'operator';
}

for (const chip of $('setBenennung').children) {
  chip.addEventListener('click', () => {
    if (!draft) return;
    draft.benennung = chip.dataset.benennung;
    zeigeBenennung();
    setOrdner.aktualisieren();
  });
}

// The last component of a path, whichever separator it uses.
function dateiname(p) {
  const s = String(p ?? '');
  return s.slice(Math.max(s.lastIndexOf('/'), s.lastIndexOf('\\')) + 1);
}

function zeigeLogo() {
  const logo = (draft && draft.bericht_logo) || '';
  const el = $('setLogo');
  el.textContent = logo ? dateiname(logo) : 'No logo';
  el.title = logo;
  el.classList.toggle('gedaempft', !logo);
  $('setLogoWeg').hidden = !logo;
}

$('setLogoBtn').addEventListener('click', async () => {
  try {
    const p = await dialog.open({
      title: 'Choose your logo',
      filters: [{ name: 'Logo', extensions: ['png', 'jpg', 'jpeg', 'svg'] }],
    });
    if (typeof p !== 'string' || !p || !draft) return;
    draft.bericht_logo = p;
    zeigeLogo();
  } catch (e) {
    warnen(e);
  }
});

$('setLogoWeg').addEventListener('click', () => {
  if (!draft) return;
  draft.bericht_logo = '';
  zeigeLogo();
});

// The drawer's drive fields.
function showPaths() {
  if (!draft) return;
  laufwerksfelder($('setDest'), $('setBackups'), draft, 'No backup drive – zib will ask before saving.',
    pfadeGeaendert);
  plattenKnoepfe($('setDestPicks'), (p) => {
    draft.dest_a = p;
    pfadeGeaendert();
  });
  plattenKnoepfe($('setBackupPicks'), (p) => {
    if (!draft.backups.includes(p)) draft.backups.push(p);
    pfadeGeaendert();
  });
}

function pfadeGeaendert() {
  showPaths();
  setOrdner.aktualisieren();
}

$('setDestBtn').addEventListener('click', async () => {
  try {
    const p = await ordnerWaehlen('Choose folder');
    if (!p || !draft) return;
    draft.dest_a = p;
    pfadeGeaendert();
  } catch (e) {
    warnen(e);
  }
});

$('setAddBackup').addEventListener('click', async () => {
  try {
    const p = await ordnerWaehlen('Choose backup folder');
    if (!p || !draft || draft.backups.includes(p)) return;
    draft.backups.push(p);
    pfadeGeaendert();
  } catch (e) {
    warnen(e);
  }
});

let sichernLaeuft = false;

async function einstellungenSichern() {
  if (!draft || sichernLaeuft) return;
  sichernLaeuft = true;
  try {
    const offenJetzt = !!state.projekt_offen;
    draft.production = $('setProduction').value.trim();
    draft.benennung = draft.benennung || 'operator';
    draft.ordner = setOrdner.wert();
    draft.final_cut = $('setFinalCut').checked;
    draft.schnitt_xml = $('setSchnittXml').checked;
    draft.ton_sync = $('setTonSync').checked;
    draft.sync = $('setSync').checked;
    draft.auswerfen = $('setAuswerfen').checked;
    if (offenJetzt) draft.bericht_notiz = $('setNotiz').value;
    const gewaehlt = [...$('setPruefsummen').children].filter((c) => c.classList.contains('aktiv')).map((c) => c.dataset.algo);
    draft.pruefsummen = PRUEFSUMMEN.map(([wert]) => wert).filter((w) => gewaehlt.includes(w));
    draft.sha256 = false;
    draft.notifications = $('setNotifications').checked;
    const warAn = !!(state.config && state.config.notifications);

    if (offenJetzt && draft.dest_a && !(draft.backups || []).length) {
      const weiter = await ohneBackupFragen();
      if (!weiter) return;
    }
    const bisher = (state.config && state.config.production) || '';
    const wechsel = !!bisher && draft.production !== bisher;
    if (wechsel) {
      const start = await ask({
        title: `Start new production “${draft.production}”?`,
        text: 'Card numbers start at 01 for this production.',
        yes: 'Start',
      });
      if (!start) return;
      if (!draft.notifications) {
        draft.notifications = await ask({
          eyebrow: 'Notifications',
          title: 'Turn on notifications?',
          text: 'zib lets you know when a card is verified, a new camera needs a name, or something goes wrong – even when zib is in the background.',
          yes: 'Turn on',
          no: 'Not now',
        });
      }
    }

    try {
      await invoke('set_config', { cfg: draft });
      if (offenJetzt && !state.bestaetigt) await invoke('projekt_bestaetigen');
    } catch (e) {
      $('drawerError').textContent = String(e);
      $('drawerError').hidden = false;
      return;
    }
    // Not awaited: saving is done. Where the desktop cannot show it, the
    // person who just switched notifications on is told why.
    if (draft.notifications && !warAn) invoke('mitteilung_test').catch((e) => warnen(e));
    drawerSchliessen();
    if (wechsel) cards.clear();
    try {
      await refresh();
    } catch (e) {
      warnen(e);
    }
    if (wechsel) return seiteNeuLaden();
    render();
    toast('Saved');
  } finally {
    sichernLaeuft = false;
  }
}

// A new production starts on a fresh page. The program holds its events
// from now until the new page listens, so none is lost in between.
function seiteNeuLaden() {
  if (kanal) invoke('shell:neu_laden').catch(() => location.reload());
  else location.reload();
}

$('settingsBtn').addEventListener('click', openSettings);
$('drawerClose').addEventListener('click', drawerSchliessen);
$('drawerSave').addEventListener('click', einstellungenSichern);

$('bannerBtn').addEventListener('click', async () => {
  const unbestaetigt = state && state.projekt_offen && !state.bestaetigt && !state.config_error;
  if (!state || !state.platte_fremd || unbestaetigt) return openSettings();
  const ja = await ask({
    eyebrow: 'Different drive',
    title: 'Use the drive that is connected now?',
    text: 'This drive has the same name as the one you chose for this project, but it is a different drive. Only continue if this is the right drive for this project.',
    yes: 'Use this drive',
    no: 'Cancel',
    safe: true,
  });
  if (!ja) return;
  try {
    await invoke('platten_uebernehmen');
  } catch (e) {
    warnen(e);
  }
  refresh().catch((e) => warnen(e));
});
