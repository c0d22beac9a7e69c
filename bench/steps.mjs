// Steps the page benchmarks share, run in the page through WebDriver.

// vault_unlock alone, and the same followed by the next frame the page
// draws: no view can be shown sooner than that.
export async function bridgeUnlock(s, password) {
  const r = await s.executeAsync(
    `const done = arguments[arguments.length - 1];
     const t0 = performance.now();
     window.__KELVO_IPC__.invoke('vault_unlock', { password: arguments[0] }).then(
       () => {
         const dt = performance.now() - t0;
         requestAnimationFrame(() => setTimeout(() => {
           const withFrame = performance.now() - t0;
           window.__KELVO_IPC__.invoke('vault_lock', {}).then(() => done({ ok: true, dt, withFrame }));
         }, 0));
       },
       (error) => done({ ok: false, error: String(error?.message ?? JSON.stringify(error)) }));`,
    password,
  );
  if (!r.ok) throw new Error(`vault_unlock through the bridge failed: ${r.error}`);
  return r;
}
