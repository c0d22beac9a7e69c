// The entries bench's list steps: the search typed into beside the bare
// input, an entry edited and saved, vault_save alone through the bridge, and
// the way back to the list.
import { typeInto } from '../../tests/e2e/flows.mjs';
import { waitFor } from '../../tests/e2e/wd.mjs';
import { addBare, removeBare } from '../lib/bare.mjs';
import { take } from '../lib/probe.mjs';
import { clockOffset, fileReplaced } from './disk.mjs';
import { BARE, exists, framesAfter, QUERIES, SEL, settle, shown, typeMeasured } from './page.mjs';
import { pureSteps } from './pure.mjs';

async function clearField(s, css) {
  await s.clear(await s.find(css));
  await settle(s);
}

const counterText = (s) => s.execute('return document.querySelector(arguments[0])?.textContent?.trim() ?? null;', SEL.counter);

export async function searchRun(s, out, bundle) {
  await addBare(s, BARE);
  for (const q of QUERIES) {
    await clearField(s, SEL.search);
    out.search.push(...(await typeMeasured(s, SEL.search, 'search', q)));
    out.found.push([q, await counterText(s)]);
    await clearField(s, SEL.bare);
    out.bareSearch.push(...(await typeMeasured(s, SEL.bare, 'bare', q)));
  }
  // Again with forced layouts timed: where the keystroke's own task goes.
  await s.execute('window.__benchProbe.profileLayout(true);');
  for (const q of QUERIES) {
    await clearField(s, SEL.search);
    out.searchProfiled.push(...(await typeMeasured(s, SEL.search, 'search', q)));
  }
  await s.execute('window.__benchProbe.profileLayout(false);');
  await clearField(s, SEL.search);
  if (bundle) out.pure.push(...(await pureSteps(s, bundle)));
  await removeBare(s, BARE);
}

// Opens the first row the query finds, then its editor, types, and saves.
export async function editRun(s, query, vault, out) {
  await clearField(s, SEL.search);
  await typeInto(s, SEL.search, query);
  await settle(s);
  await s.click(await s.find(SEL.row));
  try {
    await shown(s, SEL.detail, 'the detail screen', 5_000);
  } catch {
    out.missing.push(`the detail screen (${SEL.detail})`);
    return false;
  }
  await settle(s);
  await s.execute('window.__benchProbe.press(arguments[0], arguments[1], arguments[2]);', 'edit', SEL.edit, SEL.editor);
  await s.click(await s.find(SEL.edit));
  const r = await take(s, 'the editor');
  out.edit.push(framesAfter(r, r.mounted) - r.press);
  out.editSettled.push(r.drawn - r.press);

  out.editorKeys.push(...(await typeMeasured(s, SEL.editorName, 'name', ' renamed')));
  if (await exists(s, SEL.editorNotes)) out.editorKeys.push(...(await typeMeasured(s, SEL.editorNotes, 'notes', ' and a note')));
  await addBare(s, BARE);
  out.bareEditor.push(...(await typeMeasured(s, SEL.bare, 'bare', ' renamed and a note')));
  await removeBare(s, BARE);
  await settle(s);

  // Save -> the file replaced, on this process's clock put onto the page's.
  const { offset } = await clockOffset(s);
  const replaced = fileReplaced(vault);
  await s.execute(
    `const b = window.__benchProbe;
     const onClick = (e) => {
       if (!(e.target instanceof Element) || !e.target.closest(arguments[0])) return;
       document.removeEventListener('click', onClick, { capture: true });
       b.savePress = performance.timeOrigin + performance.now();
     };
     document.addEventListener('click', onClick, { capture: true });`,
    SEL.editorSave,
  );
  await s.click(await s.find(SEL.editorSave));
  const at = (await replaced.promise) + offset;
  const press = await s.execute('return window.__benchProbe.savePress;');
  out.save.push(at - press);
  await shown(s, SEL.detail, 'the detail screen after saving');
  await waitFor(() => s.execute('return !window.__KELVO_STORES__.vaultStore.hasUnsavedChanges;'), { what: 'the save to end' });
  await settle(s);
  return true;
}

// vault_save of the store's own payload alone, through the bridge: until the
// file is replaced (seen from here) and until its reply (in the page).
export async function bridgeSave(s, vault, out) {
  await settle(s);
  const { offset } = await clockOffset(s);
  const replaced = fileReplaced(vault);
  const r = await s.executeAsync(
    `const done = arguments[arguments.length - 1];
     const v = window.__KELVO_STORES__.vaultStore;
     const data = { entries: v.entries, notes: v.notes, settings: v.settings, masterPasswordChangedAt: v.masterPasswordChangedAt };
     const t0 = performance.timeOrigin + performance.now();
     window.__KELVO_IPC__.invoke('vault_save', { data }).then(
       () => done({ ok: true, t0, reply: performance.timeOrigin + performance.now() - t0 }),
       (e) => done({ ok: false, error: String(e?.message ?? JSON.stringify(e)) }));`,
  );
  if (!r.ok) throw new Error(`vault_save through the bridge failed: ${r.error}`);
  out.bridgeSave.push((await replaced.promise) + offset - r.t0);
  out.bridgeSaveReply.push(r.reply);
}

export async function backToList(s) {
  // The tab bar, or the screen's own back button when it has none.
  for (let i = 0; i < 6 && !(await exists(s, SEL.list)); i++) {
    if (await exists(s, SEL.listTab)) await s.click(await s.find(SEL.listTab));
    else if (await exists(s, SEL.back)) await s.click(await s.find(SEL.back));
    else await s.execute('history.back();');
    await settle(s);
  }
  await shown(s, SEL.list, 'the entry list');
  await settle(s);
}
