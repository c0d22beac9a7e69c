// Entries shaped like a real vault's, for the benchmarks: mostly logins (names,
// user names, addresses, passwords of every strength with some reused, notes,
// security questions, custom fields), some payment cards and some
// environment sets with their variables and now and then a small attached
// file; a few favourites, most in one of several categories. Deterministic for
// a seed, and the first n records of a longer list are the list of n.
//
// The records of the default seeds are written once into the build tree
// (bench/realistic-vault.json: the CMake build writes it, or the first page
// benchmark that wants it); the native benchmarks read it, and the page
// benchmarks take their records from it wherever it holds them.
//
//   realisticVault(count, { seed, now, categories }) -> { entries, categories }
//   realisticNotes(count, { seed, now, categories }) -> notes
//   fillRealisticVault(session, password, count) writes them into the open vault
//   through the page's bridge, keeping the vault's settings and notes.
//   node bench/realistic_entries.mjs --write PATH   writes the fixture
import { existsSync, mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

// A small, fast generator with a 32-bit state (mulberry32).
export function rng(seed) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const int = (n) => Math.floor(next() * n);
  return {
    next,
    int,
    pick: (list) => list[int(list.length)],
    chance: (p) => next() < p,
    digits: (n) => Array.from({ length: n }, () => int(10)).join(''),
  };
}

const COLORS = ['fc-azure', 'fc-coral', 'fc-grass', 'fc-violet', 'fc-amber', 'fc-slate', 'fc-rose', 'fc-teal'];

// The colour a new entry gets from its name, as the editor gives it.
export function colorFor(name) {
  let sum = 0;
  for (const ch of name) sum += ch.charCodeAt(0);
  return name === '' ? COLORS[0] : COLORS[sum % 8];
}

export const SERVICES = [
  ['GitHub', 'github.com'], ['GitLab', 'gitlab.com'], ['Gmail', 'mail.google.com'], ['Google', 'accounts.google.com'],
  ['Amazon', 'amazon.com'], ['Amazon UK', 'amazon.co.uk'], ['Netflix', 'netflix.com'], ['Spotify', 'spotify.com'],
  ['Dropbox', 'dropbox.com'], ['Slack', 'slack.com'], ['Zoom', 'zoom.us'], ['LinkedIn', 'linkedin.com'],
  ['Facebook', 'facebook.com'], ['Instagram', 'instagram.com'], ['Reddit', 'reddit.com'], ['Discord', 'discord.com'],
  ['PayPal', 'paypal.com'], ['eBay', 'ebay.com'], ['Airbnb', 'airbnb.com'], ['Booking.com', 'booking.com'],
  ['Uber', 'uber.com'], ['Steam', 'store.steampowered.com'], ['Microsoft', 'login.live.com'], ['Apple ID', 'appleid.apple.com'],
  ['Adobe', 'adobe.com'], ['Figma', 'figma.com'], ['Notion', 'notion.so'], ['Trello', 'trello.com'],
  ['Atlassian', 'id.atlassian.com'], ['DigitalOcean', 'cloud.digitalocean.com'], ['AWS Console', 'console.aws.amazon.com'],
  ['Heroku', 'heroku.com'], ['Cloudflare', 'dash.cloudflare.com'], ['npm', 'npmjs.com'], ['Docker Hub', 'hub.docker.com'],
  ['Stack Overflow', 'stackoverflow.com'], ['Wikipedia', 'wikipedia.org'], ['Mastodon', 'mastodon.social'],
  ['Proton Mail', 'account.proton.me'], ['Orange', 'orange.fr'], ['La Poste', 'laposte.fr'], ['Ameli', 'ameli.fr'],
  ['Impots', 'impots.gouv.fr'], ['SNCF Connect', 'sncf-connect.com'], ['Deutsche Bahn', 'bahn.de'],
  ['Société Générale', 'particuliers.sg.fr'], ['Crédit Agricole', 'credit-agricole.fr'], ['ING', 'ing.de'],
  ['Revolut', 'revolut.com'], ['N26', 'n26.com'], ['Wise', 'wise.com'], ['Coinbase', 'coinbase.com'],
  ['IKEA', 'ikea.com'], ['Zalando', 'zalando.de'], ['Decathlon', 'decathlon.fr'], ['Leroy Merlin', 'leroymerlin.fr'],
  ['Vinted', 'vinted.fr'], ['Leboncoin', 'leboncoin.fr'], ['Twitch', 'twitch.tv'], ['YouTube', 'youtube.com'],
  ['Duolingo', 'duolingo.com'], ['Strava', 'strava.com'], ['Garmin Connect', 'connect.garmin.com'],
  ['Nextcloud', 'cloud.home.lan'], ['Router', '192.168.1.1'], ['NAS', 'nas.local:5001'], ['Home Assistant', 'ha.home.lan'],
  ['Jira', 'acme.atlassian.net'], ['Confluence', 'wiki.acme.internal'], ['Jenkins', 'ci.acme.internal'],
  ['Grafana', 'grafana.acme.io'], ['Sentry', 'sentry.io'], ['Vercel', 'vercel.com'], ['Netlify', 'app.netlify.com'],
  ['Stripe', 'dashboard.stripe.com'], ['Shopify', 'accounts.shopify.com'], ['WordPress', 'blog.example.org/wp-admin'],
  ['Hetzner', 'accounts.hetzner.com'], ['OVHcloud', 'ovh.com/manager'], ['Scaleway', 'console.scaleway.com'],
  ['Ελληνικά Ταχυδρομεία', 'elta.gr'], ['Почта России', 'pochta.ru'], ['Yandex', 'passport.yandex.ru'],
  ['Åhléns', 'ahlens.se'], ['Ölands Bank', 'olandsbanken.se'], ['Éditions Durand', 'editions-durand.fr'],
  ['7-Eleven', '7-eleven.com'], ['123 Formules', '123formules.example'], ['über-Shop', 'ueber-shop.de'],
];

const PREFIXES = ['Nord', 'Blue', 'Bright', 'Kestrel', 'Silver', 'Green', 'Iron', 'Lumen', 'Maple', 'Orbit', 'Pine',
  'Quartz', 'Red', 'Solar', 'Terra', 'Urban', 'Vector', 'Willow', 'Zenith', 'Alpine', 'Cedar', 'Delta', 'Echo',
  'Falcon', 'Harbor', 'Indigo', 'Juniper', 'Kite', 'Lotus', 'Mosaic', 'Nimbus', 'Opal', 'Prism', 'Ridge', 'Summit',
  'Tidal', 'Umbra', 'Velvet', 'Wander', 'Yonder', 'Ébène', 'Øresund', 'Straße'];
const SUFFIXES = ['Bank', 'Cloud', 'Mail', 'Portal', 'Shop', 'Energy', 'Telecom', 'Insurance', 'Health', 'Travel',
  'Books', 'Games', 'Labs', 'Market', 'Studio', 'Fitness', 'Pharmacy', 'Motors', 'Airlines', 'Hosting', 'Forum', 'News'];
const TLDS = ['com', 'net', 'org', 'io', 'fr', 'de', 'se', 'co.uk', 'es', 'pt', 'ru', 'dev', 'app'];

const FIRST = ['alice', 'bob', 'camille', 'david', 'elena', 'farid', 'greta', 'hugo', 'ines', 'jonas', 'karin', 'lucas',
  'maria', 'nils', 'olga', 'pierre', 'quentin', 'rosa', 'sven', 'tanja', 'ulrich', 'vera', 'wei', 'yusuf', 'zoé'];
const LAST = ['martin', 'bernard', 'dubois', 'schmidt', 'müller', 'garcia', 'lopez', 'silva', 'santos', 'andersson',
  'johansson', 'ivanov', 'petrova', 'rossi', 'nguyen', 'kowalski', 'novak', 'smith', 'jones', 'brown'];
const MAIL = ['gmail.com', 'proton.me', 'outlook.com', 'yahoo.fr', 'gmx.de', 'icloud.com', 'orange.fr', 'mail.ru', 'acme.io'];

const WORDS = ['amber', 'falcon', 'orbit', 'meadow', 'quartz', 'harbor', 'velvet', 'summit', 'lantern', 'cobalt',
  'willow', 'ember', 'tundra', 'pixel', 'saffron', 'glacier', 'marble', 'thistle', 'comet', 'basil', 'canyon', 'drift'];
const WEAK = ['password', 'Password1', 'azerty123', 'qwerty', '123456', 'letmein', 'Summer2023!', 'iloveyou', 'admin',
  'Bonjour2022', 'football', 'dragon99', 'Welcome1', 'motdepasse', 'hallo123', 'sommar2021'];
const QUESTIONS = ["Mother's maiden name?", 'Name of your first pet?', 'City you were born in?', 'First school?',
  'Favourite teacher?', 'Make of your first car?', 'Street you grew up on?'];
const FIELD_LABELS = ['Customer number', 'Account ID', 'Support PIN', 'Licence key', '2FA backup code', 'Member since',
  'Contract', 'IBAN', 'Recovery e-mail', 'API token'];
const NOTES = [
  'Recovery codes:\n  4f9k-2m8d\n  7q1x-9z3c\n  p0w8-e5r2',
  '2FA on the phone (authenticator app).',
  'Shared with the family — ask before changing.',
  'Old account, closed in 2021? Check before deleting.',
  'Support line: +33 1 23 45 67 89\nContract renewed every March.',
  'Login with the e-mail, not the user name.',
  'Security key registered (YubiKey 5C).',
];
const CATEGORIES = [
  ['Finance', 'cat-green'], ['Shopping', 'cat-orange'], ['Social', 'cat-pink'], ['Work', 'cat-blue'],
  ['Dev', 'cat-indigo'], ['Travel', 'cat-cyan'], ['Home', 'cat-amber'], ['Games', 'cat-violet'],
];

const CHARSET = 'abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789!@#$%^&*-_=+?';

function uuid(r) {
  const h = (n) => Array.from({ length: n }, () => r.int(16).toString(16)).join('');
  return `${h(8)}-${h(4)}-4${h(3)}-${'89ab'[r.int(4)]}${h(3)}-${h(12)}`;
}

// A password and the label the editor would have stored for it.
function password(r, reused) {
  const k = r.next();
  if (k < 0.08 && reused.length) return r.pick(reused);
  if (k < 0.22) {
    const w = r.pick(WEAK);
    return { password: r.chance(0.5) ? w : w + r.digits(2), strength: 'weak' };
  }
  if (k < 0.32) {
    return { password: r.pick(WORDS) + r.pick(WORDS) + r.digits(3), strength: 'mid' };
  }
  if (k < 0.45) {
    const n = 4 + r.int(3);
    return { password: Array.from({ length: n }, () => r.pick(WORDS)).join(r.pick(['-', ' ', '.', '_'])), strength: 'good' };
  }
  const len = 14 + r.int(14);
  return { password: Array.from({ length: len }, () => CHARSET[r.int(CHARSET.length)]).join(''), strength: 'good' };
}

function person(r) {
  const f = r.pick(FIRST);
  const l = r.pick(LAST);
  return { f, l, full: `${f[0].toUpperCase()}${f.slice(1)} ${l[0].toUpperCase()}${l.slice(1)}` };
}

function login(r, i, cats, reused) {
  let name;
  let host;
  if (r.chance(0.35)) {
    [name, host] = r.pick(SERVICES);
    if (r.chance(0.2)) name += r.pick([' (work)', ' (perso)', ' 2', ' — old', ' family']);
  } else {
    const a = r.pick(PREFIXES);
    const b = r.pick(SUFFIXES);
    name = r.chance(0.1) ? `${a.toLowerCase()}${b.toLowerCase()}` : `${a} ${b}`;
    if (r.chance(0.3)) name += ` ${i % 97}`;
    host = `${r.pick(['', 'www.', 'my.', 'login.', 'account.'])}${a.toLowerCase()}${b.toLowerCase()}.${r.pick(TLDS)}`;
  }
  const p = person(r);
  const u = r.next();
  const user = u < 0.4 ? `${p.f}.${p.l}@${r.pick(MAIL)}` : u < 0.75 ? `${p.f}${r.chance(0.5) ? r.digits(2) : ''}` : u < 0.9 ? `${p.f[0]}${p.l}` : '';
  const url = r.chance(0.9) ? `${r.pick(['', '', 'https://', 'http://'])}${host}${r.pick(['', '', '/login', '/signin', '/account'])}` : '';
  const pw = password(r, reused);
  if (reused.length < 12 && r.chance(0.02)) reused.push(pw);
  return {
    id: uuid(r), name, user, url, color: colorFor(name), strength: pw.strength,
    used: 0, fav: r.chance(0.03), cat: r.chance(0.65) ? r.pick(cats).id : null,
    password: r.chance(0.02) ? '' : pw.password,
    email: r.chance(0.3) ? `${p.f}.${p.l}@${r.pick(MAIL)}` : '',
    phone: r.chance(0.08) ? `+33 6 ${r.digits(2)} ${r.digits(2)} ${r.digits(2)} ${r.digits(2)}` : '',
    notes: r.chance(0.25) ? r.pick(NOTES) : '',
    securityQuestions: r.chance(0.1)
      ? Array.from({ length: 1 + r.int(3) }, () => ({ label: r.pick(QUESTIONS), value: r.pick(WORDS) + ' ' + r.pick(WORDS) }))
      : [],
    customFields: r.chance(0.15)
      ? Array.from({ length: 1 + r.int(3) }, () => ({ label: r.pick(FIELD_LABELS), value: r.digits(4) + '-' + r.pick(WORDS).toUpperCase() }))
      : [],
  };
}

// Numbers that start as their brand's do and pass the Luhn check.
const BRANDS = [
  ['visa', '4', 16, 'Visa'], ['mastercard', '5', 16, 'Mastercard'], ['mastercard', '22', 16, 'Mastercard'],
  ['amex', '37', 15, 'Amex'], ['discover', '6011', 16, 'Discover'], ['diners', '36', 14, 'Diners'],
  ['jcb', '3530', 16, 'JCB'], ['unionpay', '621', 16, 'UnionPay'],
];

function luhn(body) {
  let sum = 0;
  for (let k = 0; k < body.length; k++) {
    let d = Number(body[body.length - 1 - k]);
    if (k % 2 === 0) d = d * 2 > 9 ? d * 2 - 9 : d * 2;
    sum += d;
  }
  return String((10 - (sum % 10)) % 10);
}

function card(r, i, cats) {
  const [brand, prefix, len, label] = r.pick(BRANDS);
  let body = prefix + (brand === 'mastercard' && prefix === '5' ? String(1 + r.int(5)) : '');
  body += r.digits(len - 1 - body.length);
  const p = person(r);
  const name = `${r.pick([label, r.pick(PREFIXES) + ' Bank', 'Business', 'Travel', 'Joint account'])} ${r.pick(['card', 'Gold', 'debit', 'credit', 'virtual', ''])}`.trim();
  return {
    id: uuid(r), name, user: '', url: '', color: colorFor(name), strength: 'good', used: 0,
    fav: r.chance(0.05), cat: r.chance(0.8) ? cats[0].id : null, password: '', email: '', phone: '',
    notes: r.chance(0.2) ? 'Lost card: call the number on the back.' : '',
    securityQuestions: [],
    customFields: r.chance(0.2) ? [{ label: 'Bank phone', value: `+44 20 ${r.digits(4)} ${r.digits(4)}` }] : [],
    type: 'card',
    cardHolder: p.full.toUpperCase(),
    cardNumber: body + luhn(body),
    cardExpiry: `${String(1 + r.int(12)).padStart(2, '0')}/${String(25 + r.int(6))}`,
    cardCvv: r.digits(brand === 'amex' ? 4 : 3),
    cardPin: r.chance(0.7) ? r.digits(4) : '',
    cardBrand: brand,
  };
}

const ENV_KEYS = ['DATABASE_URL', 'REDIS_URL', 'AWS_ACCESS_KEY_ID', 'AWS_SECRET_ACCESS_KEY', 'AWS_REGION', 'STRIPE_SECRET_KEY',
  'SENTRY_DSN', 'GITHUB_TOKEN', 'NPM_TOKEN', 'SMTP_HOST', 'SMTP_PASSWORD', 'JWT_SECRET', 'OPENSSL_CONF', 'S3_BUCKET',
  'PGPASSWORD', 'KUBECONFIG', 'DOCKER_REGISTRY', 'API_BASE_URL', 'LOG_LEVEL', 'FEATURE_FLAGS'];
const ENV_NAMES = ['prod API', 'staging', 'billing service', 'CI runner', 'Terraform', 'local dev', 'analytics', 'mail relay',
  'k8s cluster', 'backup job', 'search index', 'mobile backend'];

function b64(r, n) {
  const bytes = new Uint8Array(n);
  for (let k = 0; k < n; k++) bytes[k] = r.int(256);
  return Buffer.from(bytes).toString('base64');
}

function envValue(r, key) {
  if (key === 'REDIS_URL') return `redis://:${r.pick(WORDS)}${r.digits(4)}@cache-${r.int(9)}.internal:6379/0`;
  if (key.endsWith('_URL')) return `postgres://app:${r.pick(WORDS)}${r.digits(4)}@db-${r.int(9)}.internal:5432/app`;
  if (key === 'AWS_REGION') return r.pick(['eu-west-1', 'eu-central-1', 'us-east-1']);
  if (key === 'LOG_LEVEL') return r.pick(['debug', 'info', 'warn']);
  const raw = Array.from({ length: 24 + r.int(16) }, () => CHARSET[r.int(62)]).join('');
  return r.chance(0.2) ? `"${raw}"` : r.chance(0.1) ? `'${raw} ${r.pick(WORDS)}'` : raw;
}

function env(r, i, cats) {
  const lines = [];
  if (r.chance(0.5)) lines.push(`# ${r.pick(ENV_NAMES)} — rotated ${2023 + r.int(3)}`);
  const n = 3 + r.int(12);
  for (let k = 0; k < n; k++) {
    const key = ENV_KEYS[(i + k * 7) % ENV_KEYS.length];
    lines.push(`${r.chance(0.2) ? 'export ' : ''}${key}=${envValue(r, key)}`);
    if (r.chance(0.08)) lines.push('');
  }
  const files = [];
  if (r.chance(0.2)) {
    const all = [['id_ed25519', 400], ['server.crt', 1200], ['config.json', 300], ['client.key', 1700], ['keystore.jks', 2600]];
    for (let k = 0, m = 1 + r.int(2); k < m; k++) {
      const [fname, size] = all[(i + k) % all.length];
      files.push({ name: fname, data: b64(r, size + r.int(200)) });
    }
  }
  const name = `${r.pick(PREFIXES)} ${r.pick(ENV_NAMES)} ${r.pick(['', 'eu', 'us', 'v2', '(old)'])}`.trim();
  const e = {
    id: uuid(r), name, user: '', url: '', color: colorFor(name), strength: 'good', used: 0,
    fav: r.chance(0.05), cat: r.chance(0.8) ? cats[4].id : null, password: '', email: '', phone: '',
    notes: r.chance(0.3) ? 'Owner: platform team. Rotate after every offboarding.' : '',
    securityQuestions: [], customFields: [], type: 'env', envText: lines.join(r.chance(0.1) ? '\r\n' : '\n'),
  };
  if (files.length) e.keyFiles = files;
  return e;
}

export function realisticCategories(seed = 7) {
  const r = rng(seed);
  return CATEGORIES.map(([label, color]) => ({ id: uuid(r), label, color }));
}

const SEED_ENTRIES = 42;
const SEED_NOTES = 43;
const NOW = Date.UTC(2026, 0, 15);

/** `count` entries: about 86 % logins, 7 % cards and 7 % environment sets, interleaved. */
export function realisticVault(count, { seed = SEED_ENTRIES, now = NOW, categories = realisticCategories() } = {}) {
  const kept = seed === SEED_ENTRIES && now === NOW && fromFixture('entries', count, categories);
  return { entries: kept || generateVault(count, seed, now, categories), categories };
}

function generateVault(count, seed, now, categories) {
  const r = rng(seed);
  const reused = [];
  const entries = [];
  for (let i = 0; i < count; i++) {
    const k = r.next();
    const e = k < 0.07 ? card(r, i, categories) : k < 0.14 ? env(r, i, categories) : login(r, i, categories, reused);
    // Last changed some time in the past three years.
    e.used = now - r.int(3 * 365 * 24 * 3600) * 1000;
    entries.push(e);
  }
  return entries;
}

// Writes `count` realistic entries (and their categories, next to the vault's
// own) into the vault of a running window, through the page's bridge. The
// page's store keeps what it had: lock or restart to see the new contents.
export async function fillRealisticVault(s, password, count, options) {
  const { entries, categories } = realisticVault(count, options);
  const r = await s.executeAsync(
    `const [password, entries, categories] = arguments;
     const done = arguments[arguments.length - 1];
     const ipc = window.__KELVO_IPC__;
     ipc.invoke('vault_unlock', { password })
       .then((u) => {
         const settings = { ...u.payload.settings, categories: [...(u.payload.settings.categories ?? []), ...categories] };
         return ipc.invoke('vault_save', { data: { ...u.payload, entries, settings } });
       })
       .then(() => done({ ok: true }), (e) => done({ ok: false, error: String(e?.message ?? JSON.stringify(e)) }));`,
    password,
    entries,
    categories,
  );
  if (!r.ok) throw new Error(`filling the vault failed: ${r.error}`);
  return { entries, categories };
}

// ---- notes -------------------------------------------------------------------------

const NOTE_TITLES = ['Wi-Fi at home', 'Recovery codes', 'Passport', 'Alarm code', 'Safe combination', 'Bike lock',
  'Insurance policy', 'Locker at the gym', 'Seed phrase (cold wallet)', 'Door code', 'Tax number', 'Licence plate PIN',
  'Server root access', 'VPN pre-shared key', 'Garage opener', 'Medical card', 'Health insurance ID', 'Router admin',
  'Grandma\'s tablet', 'Backup drive passphrase', 'GPG revocation', 'Printer admin PIN', 'École — portail parents',
  'Kontonummer Sparbuch', 'Код домофона', 'Wohnung Schlüsselnummer', 'Åtkomstkod förråd', 'Cofre do escritório'];
const NOTE_LINES = ['Network: Orbit-5G / pass: amber-falcon-77', 'Code: 4812, changed in March', 'Ask Camille before changing.',
  'Number: 19AB 44521 — valid until 2031', 'Left 12, right 34, left 7', 'Printed copy in the blue folder.',
  'Old value: 1996, new value in the app', 'Support: +33 1 23 45 67 89', 'Renew before the end of the year.',
  'ssh root@10.0.0.2 -p 2222', '  - 7q1x-9z3c\n  - p0w8-e5r2\n  - 4f9k-2m8d', 'PUK: 12345678', ''];

/** `count` notes with titles and texts like a real vault's, most in one of the categories. */
export function realisticNotes(count, { seed = SEED_NOTES, now = NOW, categories = realisticCategories() } = {}) {
  return (seed === SEED_NOTES && now === NOW && fromFixture('notes', count, categories)) || generateNotes(count, seed, now, categories);
}

function generateNotes(count, seed, now, categories) {
  const r = rng(seed);
  const notes = [];
  for (let i = 0; i < count; i++) {
    const base = r.pick(NOTE_TITLES);
    const title = r.chance(0.5) ? base : `${base} ${r.pick(['(old)', '2', '— office', '— parents', String(i % 53)])}`;
    const lines = Array.from({ length: r.int(6) }, () => r.pick(NOTE_LINES));
    const created = now - r.int(3 * 365 * 24 * 3600) * 1000;
    notes.push({
      id: uuid(r), title, text: lines.join('\n'), cat: r.chance(0.7) ? r.pick(categories).id : null,
      created, used: created + r.int(30 * 24 * 3600) * 1000,
    });
  }
  return notes;
}

// ---- the fixture -------------------------------------------------------------------

const FIXTURE_ENTRIES = 10_000;
const FIXTURE_NOTES = 1_000;
const here = dirname(fileURLToPath(import.meta.url));
const fixturePath = () => process.env.KELVO_BENCH_FIXTURE || resolve(here, '../build/test/bench/realistic-vault.json');

export function writeFixture(path) {
  const categories = realisticCategories();
  const data = {
    entries: generateVault(FIXTURE_ENTRIES, SEED_ENTRIES, NOW, categories),
    notes: generateNotes(FIXTURE_NOTES, SEED_NOTES, NOW, categories),
    categories,
  };
  mkdirSync(dirname(path), { recursive: true });
  // Written aside and renamed, so a reader never sees half of it.
  const tmp = `${path}.${process.pid}.tmp`;
  writeFileSync(tmp, JSON.stringify(data));
  renameSync(tmp, path);
}

let fixture = null;

// The first `count` records of a kind from the fixture (written first when
// it is missing), their categories those given in the same order; false when
// it does not hold them.
function fromFixture(kind, count, categories) {
  if (fixture === null) {
    const path = fixturePath();
    try {
      if (!existsSync(path)) writeFixture(path);
      fixture = JSON.parse(readFileSync(path, 'utf8'));
    } catch {
      fixture = false;
    }
  }
  if (!fixture || count > fixture[kind].length || categories.length !== fixture.categories.length) return false;
  const ids = new Map(fixture.categories.map((c, i) => [c.id, categories[i].id]));
  return fixture[kind].slice(0, count).map((x) => ({ ...x, cat: x.cat === null ? null : ids.get(x.cat) }));
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const at = process.argv.indexOf('--write');
  if (at < 0 || !process.argv[at + 1]) {
    console.error('usage: node bench/realistic_entries.mjs --write PATH');
    process.exit(2);
  }
  writeFixture(resolve(process.argv[at + 1]));
}
