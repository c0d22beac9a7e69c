// The vault the steps run on: categories and the realistic entries and notes, put in through the store.
import { exists, saved, SEL, settle, timedOut, until } from './frame.mjs';

export const CATEGORIES = 20;
const EXTRA_CATEGORIES = ['Finance', 'Shopping', 'Social', 'Work', 'Dev', 'Travel', 'Home', 'Games', 'Health', 'Family',
  'Utilities', 'Cloud', 'Banking', 'School', 'Streaming', 'Crypto', 'Government', 'Telecom', 'Insurance', 'Hobbies'];
const CAT_COLORS = ['cat-red', 'cat-orange', 'cat-amber', 'cat-lime', 'cat-green', 'cat-teal', 'cat-cyan', 'cat-blue',
  'cat-indigo', 'cat-violet', 'cat-pink', 'cat-slate'];

// Categories up to CATEGORIES, through the store; answers the vault's list.
export async function addCategories(s) {
  const cats = await s.execute(
    `const v = window.__KELVO_STORES__.vaultStore;
     const [names, colors, want] = arguments;
     for (let i = 0; v.settings.categories.length < want; i++) {
       const label = names.find((n) => !v.settings.categories.some((c) => c.label === n)) ?? 'Category ' + i;
       v.createCategory(label, colors[i % colors.length]);
     }
     return v.settings.categories.map((c) => ({ id: c.id, label: c.label, color: c.color }));`,
    EXTRA_CATEGORIES,
    CAT_COLORS,
    CATEGORIES,
  );
  await saved(s);
  return cats;
}

// Every entry and note replaced through the store (one save), then quiet.
export async function fill(s, entries, notes, { scored = false } = {}) {
  const r = await s.executeAsync(
    `const done = arguments[arguments.length - 1];
     const v = window.__KELVO_STORES__.vaultStore;
     const t0 = performance.now();
     v.replaceAllEntriesAndNotes(arguments[0], arguments[1]).then(
       () => done({ ok: true, dt: performance.now() - t0, entries: v.entries.length, notes: v.notes.length }),
       (e) => done({ ok: false, error: String(e?.message ?? e) }));`,
    entries,
    notes,
  );
  if (!r.ok) throw new Error(`filling the vault through the store failed: ${r.error}`);
  if (r.entries !== entries.length || r.notes !== notes.length) {
    throw new Error(`the store holds ${r.entries} entries and ${r.notes} notes, not ${entries.length} and ${notes.length}`);
  }
  await saved(s);
  // The strength estimates of a first pass run in slices between tasks, and
  // the audit figures follow them: the steps wait for the sidebar's audit
  // count, so they are not timed against those slices (the big vault's take
  // seconds; a small one may have no issue to count).
  const end = Date.now() + 120_000;
  while (scored && !(await exists(s, SEL.auditCount))) {
    if (Date.now() > end) throw timedOut('the audit count');
    await until(s, 'return document.querySelector(arguments[0]) !== null;', 'the audit count', SEL.auditCount).catch(() => {});
  }
  await settle(s, 500);
  return r.dt;
}
