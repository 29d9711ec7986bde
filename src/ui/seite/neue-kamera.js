'use strict';

// ---- New camera or recorder ----------------------------------------------------

function freierKameraname(namen) {
  for (let n = 1; ; n++) {
    const name = 'Cam' + kartenNr(n);
    if (!namen.includes(name)) return name;
  }
}

// "Sony FX6 · SN 4455" → "FX6": the model without its maker.
function modellAus(label) {
  const modell = String(label ?? '').split(' · ')[0];
  const leer = modell.indexOf(' ');
  return leer < 0 ? '' : modell.slice(leer + 1).trim();
}

function nextAssign() {
  if (current || !assignQueue.length || !state) return;
  current = assignQueue.shift();
  const kamera = state.config.benennung === 'camera';
  const rekorder = current.audio === true;
  $('assignEyebrow').textContent = rekorder ? 'New audio recorder detected' : 'New camera detected';
  $('assignLabel').textContent = current.label;
  $('assignFrage').textContent = kamera
    ? rekorder
      ? 'What should this recorder be called, e.g. Sound or Mix01?'
      : 'What should this camera be called, e.g. Cam02 or FX6?'
    : rekorder
      ? 'Who records sound with this recorder?'
      : 'Who shoots with this camera?';
  const geraet = rekorder ? 'recorder' : 'camera';
  $('assignHinweis').textContent = String(current.label ?? '').includes('no serial number')
    ? `This ${geraet} writes no serial number, so zib can't tell two ${geraet}s of this model apart. zib remembers the name for cards that look like this one – check the name on each card.`
    : `zib remembers it, so every card from this ${geraet} is handled automatically from now on.`;
  const feld = $('assignName');
  feld.value = '';
  feld.placeholder = kamera ? (rekorder ? 'Recorder name' : 'Camera name') : rekorder ? 'Sound mixer name' : 'Operator name';
  const bekannt = state.operators || [];
  const namen = [...bekannt];
  if (kamera) {
    const frei = freierKameraname(bekannt);
    for (const n of [frei, modellAus(current.label)]) if (n && !namen.includes(n)) namen.push(n);
    feld.value = frei;
  }
  const chips = $('assignChips');
  chips.textContent = '';
  for (const n of namen) {
    const chip = document.createElement('button');
    chip.className = 'chip';
    chip.textContent = n;
    chip.addEventListener('click', () => {
      feld.value = n;
      for (const c of chips.children) c.classList.toggle('aktiv', c === chip);
    });
    chips.append(chip);
  }
  chips.hidden = namen.length === 0;
  $('assignOk').disabled = false;
  zeigen('assign');
  setTimeout(() => feld.select(), 50);
}

async function namenVergeben() {
  if (!current || $('assignOk').disabled) return;
  const feld = $('assignName');
  const name = feld.value.trim();
  if (!name) {
    feld.focus();
    return;
  }
  const p = current;
  $('assignOk').disabled = true;
  try {
    await invoke('assign_operator', { key: p.key, name, volume: p.volume });
  } catch (e) {
    $('assignOk').disabled = false;
    warnen(e);
    return;
  }
  verbergen('assign');
  current = null;
  nextAssign();
  refresh().catch(() => {});
}

async function namenSpaeter() {
  if (!current) return;
  const p = current;
  try {
    await invoke('cancel_assign', { volume: p.volume });
  } catch (e) {
    warnen(e);
  }
  cards.delete(p.id);
  render();
  verbergen('assign');
  current = null;
  nextAssign();
}

$('assignOk').addEventListener('click', namenVergeben);
$('assignLater').addEventListener('click', namenSpaeter);
$('assignName').addEventListener('keydown', (e) => {
  if (e.key === 'Enter') namenVergeben();
});

listen('unknown_camera', (e) => {
  assignQueue.push(e.payload);
  nextAssign();
});
