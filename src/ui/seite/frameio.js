'use strict';

// ---- Frame.io and the companion ------------------------------------------------------------

// The upload is not offered yet: the box says so, and its switch is shown
// off and out of reach, as nothing is uploaded whatever is stored. Saving
// passes the stored setting back unchanged.
function renderFrameio() {
  $('setFrameio').checked = false;
  $('setFrameio').disabled = true;
}

let entkoppelnScharf = false;

async function renderCompanion() {
  let s = {};
  try {
    s = (await invoke('companion_status')) || {};
  } catch (e) {
    s = {};
  }
  entkoppelnScharf = false;
  $('companionQr').hidden = true;
  $('companionCode').textContent = '';
  const gekoppelt = s.gekoppelt === true;
  $('companionPair').textContent = gekoppelt ? 'Pair another iPhone' : 'Pair iPhone';
  $('companionUnpair').textContent = 'Unpair all';
  $('companionUnpair').hidden = !gekoppelt;
  $('companionText').textContent = gekoppelt
    ? s.sendet
      ? 'Paired. zib sends card progress to your iPhone and Apple Watch.'
      : 'Paired, but not sending right now.'
    : 'Follow your cards on the iPhone and Apple Watch, even away from the computer.';
}

// The program's QR drawing as an element of its own: parsed as SVG, never
// as page markup.
function svgElement(text) {
  const doc = new DOMParser().parseFromString(String(text ?? ''), 'image/svg+xml');
  const svg = doc.documentElement;
  return svg && svg.namespaceURI === 'http://www.w3.org/2000/svg' && svg.localName === 'svg'
    ? document.importNode(svg, true)
    : null;
}

$('companionPair').addEventListener('click', async () => {
  const b = $('companionPair');
  b.disabled = true;
  try {
    const a = (await invoke('companion_koppeln')) || {};
    if (draft) draft.companion = true;
    const code = $('companionCode');
    code.textContent = '';
    const svg = svgElement(a.qr);
    if (svg) code.append(svg);
    $('companionQr').hidden = false;
    $('companionUnpair').hidden = false;
    entkoppelnScharf = false;
    $('companionUnpair').textContent = 'Unpair all';
    $('companionText').textContent = a.devices ? `Paired devices: ${a.devices}` : 'Waiting for your iPhone …';
  } catch (e) {
    warnen(e);
  } finally {
    b.disabled = false;
  }
});

$('companionUnpair').addEventListener('click', async () => {
  if (!entkoppelnScharf) {
    entkoppelnScharf = true;
    $('companionUnpair').textContent = 'Click again to unpair';
    return;
  }
  entkoppelnScharf = false;
  try {
    await invoke('companion_entkoppeln');
  } catch (e) {
    // Answers null whatever the relay said.
  }
  toast('All devices unpaired');
  renderCompanion();
});
