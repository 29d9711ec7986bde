'use strict';

// ---- Cameras ---------------------------------------------------------------------------

let kamerasAnfrage = 0;

async function renderCameras() {
  const nr = ++kamerasAnfrage;
  let kameras = [];
  try {
    kameras = await invoke('list_cameras');
  } catch (e) {
    warnen(e);
  }
  if (nr !== kamerasAnfrage) return;
  const liste = $('cameraList');
  liste.textContent = '';
  if (!Array.isArray(kameras) || !kameras.length) {
    const leer = document.createElement('p');
    leer.className = 'hinweis';
    leer.textContent = 'No cameras yet.';
    liste.append(leer);
    return;
  }
  for (const k of kameras) {
    const zeile = document.createElement('div');
    zeile.className = 'kamera';
    const oben = document.createElement('div');
    oben.className = 'pfadzeile';
    const feld = document.createElement('input');
    feld.type = 'text';
    feld.value = k.operator || '';
    feld.spellcheck = false;
    feld.autocomplete = 'off';
    feld.dataset.key = k.key;
    feld.addEventListener('change', () => kameraUmbenennen(k, feld.value));
    const weg = document.createElement('button');
    weg.className = 'ghost klein';
    weg.textContent = '✕';
    weg.title = 'Forget camera';
    weg.addEventListener('click', () => kameraVergessen(k));
    oben.append(feld, weg);
    const label = document.createElement('small');
    label.className = 'kamera-label';
    label.textContent = k.label;
    zeile.append(oben, label);
    liste.append(zeile);
  }
}

async function kameraUmbenennen(k, name) {
  try {
    await invoke('update_camera', { key: k.key, name });
  } catch (e) {
    warnen(e);
    return;
  }
  await refresh().catch(() => {});
  toast(state && state.config.benennung === 'camera' ? 'Camera name updated' : 'Operator updated');
}

async function kameraVergessen(k) {
  const ja = await ask({
    title: `Forget camera “${k.label}”?`,
    text: 'Next time zib will ask again who shoots with it.',
    yes: 'Forget',
  });
  if (!ja) return;
  try {
    await invoke('update_camera', { key: k.key, name: null });
  } catch (e) {
    warnen(e);
    return;
  }
  renderCameras();
  refresh().catch(() => {});
}

// ---- Newsletter --------------------------------------------------------------------------

$('newsletterBtn').addEventListener('click', () => {
  const adresse = state && state.newsletter;
  if (!adresse) return;
  invoke('reveal', { path: adresse }).catch((e) => warnen(e));
});

// ---- Delete project ------------------------------------------------------------------------

let loeschName = '';

function loeschenBereit() {
  return $('delInput').value.trim() === 'DELETE';
}

async function projektLoeschenFragen() {
  const name = (state && state.config && state.config.production) || '';
  if (!name) return;
  let zeile = null;
  try {
    zeile = (await ladeProjekte()).find((p) => p.name === name) || null;
  } catch (e) {
    zeile = null;
  }
  const n = zeile ? Number(zeile.karten) || 0 : 0;
  const karten = n ? `${anzahl(n, 'card')} · ${size(zeile.bytes)}` : 'no cards yet';
  loeschName = name;
  $('delTitle').textContent = `Delete “${name}”?`;
  $('delText').textContent =
    `The project disappears from zib together with its card log: ${karten}. ` +
    "You can't export a report for it afterwards. This can't be undone.";
  $('delInput').value = '';
  $('delOk').disabled = true;
  zeigen('delProj');
  $('delInput').focus();
}

async function projektLoeschen() {
  if (!loeschenBereit() || !loeschName) return;
  const name = loeschName;
  $('delOk').disabled = true;
  try {
    await invoke('projekt_loeschen', { name });
  } catch (e) {
    $('delOk').disabled = !loeschenBereit();
    warnen(e);
    return;
  }
  verbergen('delProj');
  drawerSchliessen();
  for (const [id, t] of cards) if (t.history) cards.delete(id);
  try {
    await refresh();
  } catch (e) {
    warnen(e);
  }
  toast(`“${name}” deleted – your files on the drives are untouched`);
}

$('deleteProject').addEventListener('click', projektLoeschenFragen);
$('delCancel').addEventListener('click', () => verbergen('delProj'));
$('delOk').addEventListener('click', projektLoeschen);
$('delInput').addEventListener('input', () => {
  $('delOk').disabled = !loeschenBereit();
});
$('delInput').addEventListener('keydown', (e) => {
  if (e.key === 'Enter' && loeschenBereit()) projektLoeschen();
});
