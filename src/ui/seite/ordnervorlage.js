'use strict';

// ---- Folder-template field ---------------------------------------------------------

const ORDNER_STANDARD = '{name}/{name}_Card {card}';

const ORDNER_VORLAGEN = [
  ['Name / Card', '{name}/{name}_Card {card}'],
  ['Day / Name / Card', '{date}/{name}/{name}_Card {card}'],
  ['Camera / Name / Card', '{model}/{name}_Card {card}'],
  ['One folder per card', '{date}_{name}_Card {card}'],
];

const BAUSTEINE = [
  ['Name', '{name}', 'Operator or camera name'],
  ['Card no.', '{card}', '01, 02, … per name and project'],
  ['Project', '{project}', 'Project name'],
  ['Date', '{date}', 'Shoot day from the clips, e.g. 2026-10-26'],
  ['Model', '{model}', 'Camera model, e.g. Sony FX6'],
  ['Serial', '{serial}', 'Camera serial number'],
  ['/ New folder', '/', 'Start a subfolder'],
];

const baum = document.createElement('div');
baum.className = 'ordner-baum';
baum.hidden = true;
document.body.append(baum);

function ordnerFeld(prefix, kontext) {
  const wurzel = document.querySelector(`[data-ordner="${prefix}"]`);
  wurzel.classList.add('ordner-feld');
  const vorlagen = document.createElement('div');
  vorlagen.className = 'chips vorlagen';
  const eingabe = document.createElement('input');
  eingabe.type = 'text';
  eingabe.className = 'ordner-eingabe';
  eingabe.spellcheck = false;
  eingabe.autocomplete = 'off';
  const bausteine = document.createElement('div');
  bausteine.className = 'bausteine';
  const vorschauZeile = document.createElement('div');
  vorschauZeile.className = 'ordner-vorschau';
  wurzel.append(vorlagen, eingabe, bausteine, vorschauZeile);

  let anfrage = 0;
  const feld = { wurzel, eingabe, kontext, setzen, wert, aktualisieren };

  function marken() {
    const v = eingabe.value.trim();
    for (const chip of vorlagen.children) chip.classList.toggle('aktiv', chip.dataset.vorlage === v);
  }

  function setzen(v) {
    eingabe.value = v || ORDNER_STANDARD;
    aktualisieren();
  }

  function wert() {
    return eingabe.value.trim() || ORDNER_STANDARD;
  }

  async function aktualisieren() {
    marken();
    const nr = ++anfrage;
    if (baumOffen === feld) baumMalen(feld);
    const k = kontext();
    try {
      const text = await invoke('ordner_vorschau', {
        vorlage: eingabe.value,
        projekt: k.projekt || '',
        benennung: k.benennung || 'operator',
      });
      if (nr !== anfrage) return;
      vorschauZeile.textContent = text;
      vorschauZeile.classList.remove('fehler');
    } catch (e) {
      if (nr !== anfrage) return;
      vorschauZeile.textContent = String(e);
      vorschauZeile.classList.add('fehler');
    }
  }

  // The buttons never take the focus from the input, so the tree stays.
  const ohneFokus = (b) => b.addEventListener('mousedown', (e) => e.preventDefault());

  for (const [label, vorlage] of ORDNER_VORLAGEN) {
    const chip = document.createElement('button');
    chip.className = 'chip';
    chip.textContent = label;
    chip.title = vorlage;
    chip.dataset.vorlage = vorlage;
    ohneFokus(chip);
    chip.addEventListener('click', () => {
      eingabe.value = vorlage;
      eingabe.focus();
      eingabe.setSelectionRange(vorlage.length, vorlage.length);
      baumOffen = feld;
      aktualisieren();
    });
    vorlagen.append(chip);
  }

  for (const [label, text, tipp] of BAUSTEINE) {
    const b = document.createElement('button');
    b.className = 'baustein';
    b.textContent = label;
    b.title = tipp;
    ohneFokus(b);
    b.addEventListener('click', () => {
      const v = eingabe.value;
      const von = eingabe.selectionStart ?? v.length;
      const bis = eingabe.selectionEnd ?? von;
      eingabe.value = v.slice(0, von) + text + v.slice(bis);
      const stelle = von + text.length;
      eingabe.focus();
      eingabe.setSelectionRange(stelle, stelle);
      baumOffen = feld;
      aktualisieren();
    });
    bausteine.append(b);
  }

  eingabe.addEventListener('input', aktualisieren);
  eingabe.addEventListener('focus', () => {
    baumOffen = feld;
    aktualisieren();
  });
  eingabe.addEventListener('blur', () => {
    if (baumOffen === feld) baumSchliessen();
  });
  return feld;
}

function baumSchliessen() {
  baumOffen = null;
  baum.hidden = true;
}

// Any press outside the field that owns the tree closes it.
document.addEventListener(
  'mousedown',
  (e) => {
    if (baumOffen && !baumOffen.wurzel.contains(e.target)) baumSchliessen();
  },
  true,
);

const namensfolge = new Intl.Collator(undefined, { numeric: true });

// The example folders as tree lines: each with the branches in front of
// it, its name, and whether it is a card folder (a leaf).
function baumZeilen(pfade) {
  const wurzel = new Map();
  for (const p of pfade) {
    let stufe = wurzel;
    for (const teil of String(p).split('/').filter(Boolean)) {
      if (!stufe.has(teil)) stufe.set(teil, new Map());
      stufe = stufe.get(teil);
    }
  }
  const zeilen = [];
  const gehen = (stufe, einzug) => {
    const namen = [...stufe.keys()].sort(namensfolge.compare);
    namen.forEach((name, i) => {
      const letzter = i === namen.length - 1;
      const kinder = stufe.get(name);
      zeilen.push({ zweige: einzug + (letzter ? '└─ ' : '├─ '), name, blatt: kinder.size === 0 });
      gehen(kinder, einzug + (letzter ? '   ' : '│  '));
    });
  };
  gehen(wurzel, '');
  return zeilen;
}

// The branches in front of a tree line, drawn as lines of the full line
// height: the glyphs "│", "├" and "└" end short of the line's height in
// most fonts and would leave gaps between the lines. The characters stay
// in the text, only unseen.
const AESTE = { '│  ': 'durch', '├─ ': 'abzweig', '└─ ': 'ende' };

function zweigeHtml(zweige) {
  let html = '';
  for (let i = 0; i < zweige.length; i += 3) {
    const stueck = zweige.slice(i, i + 3);
    html += AESTE[stueck] ? `<span class="ast ${AESTE[stueck]}">${stueck}</span>` : stueck;
  }
  return `<span class="zweige">${html}</span>`;
}

async function baumMalen(feld) {
  const k = feld.kontext();
  let pfade = null;
  let fehler = null;
  try {
    pfade = await invoke('ordner_beispiele', {
      vorlage: feld.eingabe.value,
      projekt: k.projekt || '',
      benennung: k.benennung || 'operator',
    });
  } catch (e) {
    fehler = String(e);
  }
  if (baumOffen !== feld) return;
  let html;
  if (fehler !== null) {
    html = `<div class="eyebrow">Preview</div><div class="amber umbruch">${esc(fehler)}</div>`;
  } else {
    pfade = Array.isArray(pfade) ? pfade : [];
    const backups = k.backups || [];
    const zeile = (z) =>
      z.blatt
        ? `<div>${zweigeHtml(z.zweige)}<span class="gedaempft">${esc(z.name)}/</span>  <span class="gruen">✓</span></div>`
        : `<div>${zweigeHtml(z.zweige)}<b>${esc(z.name)}/</b></div>`;
    const projekt = pfade.length ? String(pfade[0]).split('/').filter(Boolean)[0] || 'Project' : 'Project';
    html = '<div class="eyebrow">Preview · example cards</div>';
    html += `<div><b>${esc(laufwerkText(k.dest_a, 'Main drive'))}/</b></div>`;
    html += baumZeilen(pfade).map(zeile).join('');
    for (const b of backups) {
      html += '<div class="leerzeile"></div>';
      html += `<div><b>${esc(laufwerkText(b, 'Backup'))}/</b></div>`;
      html += `<div>${zweigeHtml('└─ ')}<b>${esc(projekt)}/</b>   <span class="gruen">identical</span></div>`;
    }
    html += '<div class="leerzeile"></div>';
    html += backups.length
      ? '<div class="umbruch"><span class="gruen">✓</span><span class="gedaempft"> verified on every drive</span></div>'
      : '<div class="amber umbruch">No backup drive – one verified copy only</div>';
  }
  baum.innerHTML = html;
  baum.hidden = false;
  baumPlatzieren();
}

function baumPlatzieren() {
  if (!baumOffen || baum.hidden) return;
  const rahmen = baumOffen.wurzel.closest('.dialog, #drawer') || baumOffen.wurzel;
  const box = rahmen.getBoundingClientRect();
  const ein = baumOffen.eingabe.getBoundingClientRect();
  const w = window.innerWidth;
  const h = window.innerHeight;
  const rechts = w - box.right - 28;
  const links = box.left - 28;
  const seite = Math.max(rechts, links);
  const breite = seite >= 270 ? Math.min(420, seite) : Math.min(420, w - 32);
  baum.style.width = `${breite}px`;
  const hoehe = baum.offsetHeight;
  let x;
  let y;
  if (seite >= 270) {
    x = rechts >= links ? box.right + 14 : box.left - 14 - breite;
    y = Math.max(16, Math.min(ein.top - 60, h - hoehe - 16));
  } else {
    x = Math.max(16, Math.min(ein.left, w - breite - 16));
    y = ein.bottom + 8;
    if (y + hoehe > h - 16) y = Math.max(16, ein.top - 8 - hoehe);
  }
  // An input scrolled out of sight must not carry the tree off the window.
  y = Math.max(16, Math.min(y, h - hoehe - 16));
  baum.style.left = `${x}px`;
  baum.style.top = `${y}px`;
}

window.addEventListener('resize', baumPlatzieren);
document.addEventListener('scroll', baumPlatzieren, true);

const npOrdner = ordnerFeld('np', () => ({
  projekt: $('npName').value.trim() || 'Project',
  benennung: np.benennung,
  dest_a: np.dest_a,
  backups: np.backups,
}));
