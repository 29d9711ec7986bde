'use strict';

// ---- Browser preview ------------------------------------------------------------------
// Without the window: sample data in place of the program.

const vorschau = (() => {
  const flags = { offen: false, bestaetigt: false };
  const heute = new Date().toISOString().slice(0, 10);
  const cfg = {
    production: 'Townhall 2026',
    dest_a: '/media/alice/EDIT',
    backups: ['/media/alice/BACKUP'],
    final_cut: false,
    sync: true,
    notifications: false,
    schnitt_xml: false,
    ton_sync: true,
    frameio: false,
    auswerfen: false,
    sha256: false,
    pruefsummen: [],
    companion: false,
    benennung: 'operator',
    projekte: [],
    ordner: ORDNER_STANDARD,
    kennungen: {},
    bericht_logo: '',
    bericht_notiz: '',
  };
  const eintrag = (op, nr, fp, dateien, bytes, wann) => ({
    production: 'Townhall 2026',
    fingerprint: fp,
    probe: fp,
    operator: op,
    device: 'A001',
    card_no: nr,
    folder: `${op}/${op}_Card ${kartenNr(nr)}`,
    dest_a: `/media/alice/EDIT/Townhall 2026/${op}/${op}_Card ${kartenNr(nr)}`,
    backups: [`/media/alice/BACKUP/Townhall 2026/${op}/${op}_Card ${kartenNr(nr)}`],
    files: dateien,
    bytes,
    status: 'Verifiziert',
    started: wann,
    finished: wann,
    clips: [],
    pruefsummen: [],
    sha256: false,
  });
  const entries = [
    eintrag('Mira', 1, '3f9a0c11d2e4b5a6', 212, 118400000000, '2026-03-02 09:41:12'),
    eintrag('Tove', 1, '8b7c6d5e4f3a2b1c', 96, 64200000000, '2026-03-02 11:05:40'),
  ];
  const wurzelListe = ['/media', '/media/alice', '/run/media/alice', '/mnt'];
  const projekte = [
    { name: 'Townhall 2026', dest_a: '/media/alice/EDIT', backups: ['/media/alice/BACKUP'], ordner: ORDNER_STANDARD, karten: 2, bytes: 182600000000, zuletzt: '2026-03-02 11:05:40', aktiv: false, erreichbar: true },
    { name: 'Harbour Doc', dest_a: '/media/alice/RAID', backups: ['/media/alice/SHUTTLE'], ordner: '{date}/{name}/{name}_Card {card}', karten: 1, bytes: 48000000000, zuletzt: '2026-02-11 18:20:03', aktiv: false, erreichbar: false },
    { name: 'Spring Gala', dest_a: '/media/alice/EDIT', backups: [], ordner: ORDNER_STANDARD, karten: 0, bytes: 0, zuletzt: '2026-01-20 08:00:00', aktiv: false, erreichbar: true },
  ];
  const werte = (projekt, kamera, zweiter, karte, tag) => ({
    name: kamera ? (zweiter ? 'Cam02' : 'Cam01') : zweiter ? 'Tove' : 'Mira',
    card: kartenNr(karte),
    project: projekt,
    date: tag,
    model: zweiter ? 'Canon EOS C70' : 'Sony FX6',
    serial: zweiter ? '0123456' : '4012345',
  });
  const ordner = (vorlage, w) =>
    String(vorlage)
      .trim()
      .split('/')
      .map((t) => t.replace(/\{(name|card|project|date|model|serial)\}/g, (_, k) => w[k]).trim())
      .filter(Boolean);
  const pruefen = (vorlage) => {
    if (!String(vorlage).includes('{card}')) throw 'The last folder needs {card}, so every card gets its own folder';
  };
  const antworten = {
    get_state: () => ({
      version: '0.57.0',
      config: { ...cfg, backups: [...cfg.backups] },
      config_error: null,
      platte_fremd: false,
      entries,
      operators: ['Mira', 'Tove'],
      platz: { platten: [{ name: 'EDIT', frei: 1840000000000 }, { name: 'BACKUP', frei: 920000000000 }], karte: 91300000000, karten: 10, engpass: 'BACKUP' },
      frameio: { eingerichtet: false, verbunden: false, name: '', projekt_id: '', projekt_name: '' },
      projekt_offen: flags.offen,
      bestaetigt: flags.bestaetigt,
      plattform: 'linux',
      wurzeln: wurzelListe,
      finalcut_ordner: '/home/demo/.local/share/io.zib.app/Final Cut',
    }),
    projekte: () => projekte.map((p) => ({ ...p, aktiv: flags.offen && p.name === cfg.production })),
    list_cameras: () => [{ key: 'SN:4012345', label: 'Sony FX6 · SN 4012345', operator: 'Mira' }],
    projekt_oeffnen: () => {
      flags.offen = true;
      flags.bestaetigt = false;
      return null;
    },
    projekt_anlegen: () => antworten.projekt_oeffnen(),
    projekt_bestaetigen: () => {
      flags.bestaetigt = true;
      return null;
    },
    projekt_schliessen: () => {
      flags.offen = false;
      flags.bestaetigt = false;
      return null;
    },
    projekt_loeschen: () => antworten.projekt_schliessen(),
    ordner_vorschau: (a) => {
      pruefen(a.vorlage);
      const p = String(a.projekt || '').trim() || 'Project';
      return [p, ...ordner(a.vorlage, werte(p, a.benennung === 'camera', false, 1, heute))].join(' / ');
    },
    ordner_beispiele: (a) => {
      pruefen(a.vorlage);
      const p = String(a.projekt || '').trim() || 'Project';
      const kamera = a.benennung === 'camera';
      return [[false, 1], [false, 2], [true, 1], [false, 3], [true, 2]].map(([zweiter, karte]) =>
        [p, ...ordner(a.vorlage, werte(p, kamera, zweiter, karte, heute))].join('/'),
      );
    },
    companion_status: () => ({ gekoppelt: false, sendet: false }),
    feedback_info: () => 'zib 0.57.0 · Debian GNU/Linux 12 (bookworm)',
    'shell:fragen': () => false,
    'shell:oeffnen': (o) => {
      if (o.title === 'Choose main drive' || o.title === 'Choose folder') return '/media/alice/EDIT';
      if (o.title === 'Choose backup folder') {
        const liste = !$('newProj').hidden ? np.backups : (draft && draft.backups) || [];
        return `/media/alice/BACKUP${liste.length + 1}`;
      }
      if (o.title === 'Choose a drive or production to check') return '/media/alice/DEMO';
      return null;
    },
  };
  return {
    invoke(cmd, args) {
      try {
        const f = antworten[cmd];
        return Promise.resolve(f ? f(args || {}) : null);
      } catch (e) {
        return Promise.reject(e);
      }
    },
    kacheln() {
      const jetzt = seitenzeit();
      cards.set('vorschau:1', { id: 'vorschau:1', volume: 'A001', operator: 'Mira', card_no: 3, state: 'copying', message: 'Copying and verifying …', progress: 0.42, history: false, at: jetzt });
      cards.set('vorschau:2', { id: 'vorschau:2', volume: 'SD_CARD', operator: '', card_no: 0, state: 'unknown', message: 'Waiting for operator', progress: null, history: false, at: seitenzeit() });
      render();
    },
  };
})();
