'use strict';

// ---- Page state --------------------------------------------------------------

let state = null;
const cards = new Map();
const kacheln = new Map();
const assignQueue = [];
let current = null;
let draft = null;
let projektListe = [];
let wartetAufProjekt = false;
let np = { dest_a: '', backups: [], benennung: 'operator' };
let baumOffen = null;
// The card last seen on each volume, as its tile names it, and its id, by
// the volume's name: its tile may have gone with the project it showed in.
const kartenAufVolume = new Map();
// Cards whose volume went: what their job still says after the eject (its
// end, its hand-overs) no longer ties their name to that volume's name,
// which the next card or drive mounted there may carry. The card inserted
// again starts a job of its own, which takes it back.
const vomVolumeWeg = new Set();
// Live tiles that went with the project they showed in while their card's
// eject or hand-overs still ran: what those still say is not shown again.
const vorbei = new Set();

async function refresh() {
  const s = await invoke('get_state');
  state = s;
  const cfg = s.config || {};
  $('productionName').textContent = cfg.production || 'Projects';
  // A narrow bar cuts the name; its tooltip still says it whole.
  $('production').title = cfg.production ? `${cfg.production} – back to all projects` : 'Back to all projects';
  $('version').textContent = 'v' + s.version;

  const verifiziert = (s.entries || []).filter((e) => e.status === 'Verifiziert');
  const bytes = verifiziert.reduce((summe, e) => summe + (Number(e.bytes) || 0), 0);
  $('summary').textContent = verifiziert.length
    ? `${anzahl(verifiziert.length, 'card')} · ${size(bytes)} saved`
    : '';

  showSpace(s.platz);

  const sync = $('sync');
  if (!syncGezeigt()) sync.hidden = true;
  if (s.config_error && !sync.hidden) {
    sync.textContent = 'Backup sync paused';
    sync.className = 'amber';
    sync.title = s.config_error;
  } else if (!s.config_error && sync.textContent === 'Backup sync paused') {
    sync.textContent = 'Backup sync: checking …';
    sync.className = '';
    sync.title = '';
  }

  for (const el of document.querySelectorAll('.filme-ordner'))
    el.textContent = s.plattform === 'macos' ? 'Movies › zib' : 'Videos › zib';

  const unbestaetigt = s.projekt_offen && !s.bestaetigt && !s.config_error;
  $('banner').hidden = !(s.projekt_offen && (s.config_error || unbestaetigt));
  $('bannerText').textContent = s.config_error || "Cards wait until you confirm this project's settings.";
  $('bannerBtn').textContent = unbestaetigt ? 'Review settings' : s.platte_fremd ? 'Use this drive' : 'Set up now';

  ansicht();
}

// The drives in the footer, whole: their folders where the footer keeps to
// one line with them, else the drives by name; in a window too narrow for
// one line, the folders where they have a line's room, else the names. The
// folders are always in the tooltip.
function zeigeLaufwerke() {
  const cfg = (state && state.config) || {};
  const dests = $('dests');
  const fuellen = (name) => {
    dests.textContent = '';
    if (!cfg.dest_a) return;
    dests.append(`Main ${name(cfg.dest_a)}  ·  `);
    const backups = cfg.backups || [];
    if (backups.length) {
      dests.append('Backup ' + backups.map(name).join(', '));
    } else {
      const kein = document.createElement('span');
      kein.className = 'amber';
      kein.textContent = 'no backup';
      dests.append(kein);
    }
  };
  fuellen((p) => p);
  dests.title = dests.textContent;
  if (dests.hidden) return;
  const ganz = () => dests.scrollWidth <= dests.clientWidth + 0.5;
  // One line is 32 px high, two are above 40.
  const einzeilig = () => $('fuss').getBoundingClientRect().height < 40;
  for (const [name, zeile] of [[(p) => p, true], [laufwerk, true], [(p) => p, false], [laufwerk, false]]) {
    fuellen(name);
    if (ganz() && (!zeile || einzeilig())) return;
  }
}
addEventListener('resize', () => zeigeLaufwerke());

function ansicht() {
  const offenJetzt = !!(state && state.projekt_offen);
  $('projects').hidden = offenJetzt;
  for (const id of ['production', 'exportBox', 'folderBtn', 'dests', 'summary']) $(id).hidden = !offenJetzt;
  zeigeLaufwerke();
  if (!offenJetzt) {
    $('space').hidden = true;
    renderProjekte();
  }
  render();
}

// Ejected where zib ejected the volume; a card pulled or a drive lost was
// removed. A card is named as its tile names it, among its words; a volume
// that held no card named by its tile (a drive) by its own name.
listen('ejected', (e) => {
  const { volume, ausgeworfen } = e.payload;
  const war = kartenAufVolume.get(volume);
  const karte = war ? war.name : '';
  if (war) vomVolumeWeg.add(war.id);
  kartenAufVolume.delete(volume);
  toast(`${karte || volume} ${ausgeworfen === true ? 'ejected' : 'removed'}`, { karte });
});
listen('laufwerke', () => refresh().catch(() => {}));
listen('notice', (e) => {
  const p = e.payload || {};
  toast(p.message, { art: p.art || '', karte: p.karte || '', arbeit: p.arbeit || '', ordner: p.ordner || '' });
});
