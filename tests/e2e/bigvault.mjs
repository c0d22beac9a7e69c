// Fills the open vault of a running window with `count` entries shaped like
// the first one the store holds, through the page's own bridge, and locks
// nothing: the window keeps showing what it showed.
export async function fillVault(s, password, count) {
  const r = await s.executeAsync(
    `const [password, count] = arguments;
     const done = arguments[arguments.length - 1];
     const ipc = window.__KELVO_IPC__;
     const base = JSON.parse(JSON.stringify(window.__KELVO_STORES__.vaultStore.entries[0]));
     const entries = Array.from({ length: count }, (_, i) => ({
       ...base, id: base.id + '-' + i, name: 'Entry ' + i, user: 'user' + i + '@example.com', password: 'pw-' + i + '-"\\\\\\u2028',
     }));
     ipc.invoke('vault_unlock', { password })
       .then((r) => ipc.invoke('vault_save', { data: { ...r.payload, entries } }))
       .then(() => done({ ok: true }), (e) => done({ ok: false, error: String(e) }));`,
    password,
    count,
  );
  if (!r.ok) throw new Error(`filling the vault failed: ${r.error}`);
}

// A login the store accepts as it is.
export const LOGIN = {
  name: 'Seed', user: 'me@example.com', url: 'mail.example.com', color: 'fc-violet', strength: 'strong', fav: false, cat: null,
  password: 'seed', email: '', phone: '', notes: '', securityQuestions: [], customFields: [],
};
