// The page's bridge answered in the page itself, for what the program would
// not answer in a test (Drive connected, a file chosen in the chooser): each
// command named in `answers` (a command, or a family as "gdrive_*") gets its
// [ok, value] in a microtask; every other goes to the program. Set up on the
// first call; each later call replaces the answers, and {} clears them.
//
// The handler the page reads, window.webkit.messageHandlers.kelvo, is the
// engine's script wrapper of the native one, and the engine collects that
// wrapper between two scripts when nothing in the page holds it. The page's
// next read then makes a new wrapper without the stand-in, and the answers
// meant for the test reach the program instead. So the page holds the one
// the stand-in is on, and a call that finds another fails.
//
// window.__e2eNote, when a test sets it, hears each message: answered here or sent on.
export const answerFor = (s, answers) =>
  s.execute(
    `const handler = window.webkit.messageHandlers.kelvo;
     const note = (kind, what) => window.__e2eNote?.(kind, what);
     let stand = window.__e2eStandIn;
     if (stand === undefined) {
       stand = window.__e2eStandIn = { handler, answers: new Map() };
       const send = handler.postMessage.bind(handler);
       handler.postMessage = (text) => {
         const m = JSON.parse(text);
         const cmd = typeof m?.cmd === 'string' ? m.cmd : '';
         const a = stand.answers.get(cmd) ?? stand.answers.get(cmd.split('_')[0] + '_*');
         note(a ? 'answered' : 'out', \`\${m.id} \${cmd}\`);
         if (!a) return send(text);
         queueMicrotask(() => window.__KELVO_IPC__.reply(m.id, a[0], a[1]));
       };
       handler.postMessage.standIn = true;
       if (window.webkit.messageHandlers.kelvo.postMessage !== handler.postMessage) throw new Error('the stand-in did not take');
     } else if (handler !== stand.handler || handler.postMessage.standIn !== true) {
       throw new Error("the page's message handler is not the one the stand-in is on");
     }
     stand.answers.clear();
     for (const [cmd, a] of Object.entries(arguments[0])) stand.answers.set(cmd, a);
     note('answers', Object.keys(arguments[0]).join(' ') || 'none');`,
    answers,
  );

// Whether the page still reads the handler the stand-in is on.
export const standInPlace = (s) =>
  s.execute(
    `const stand = window.__e2eStandIn;
     const handler = window.webkit?.messageHandlers?.kelvo;
     return stand !== undefined && handler === stand.handler && handler.postMessage.standIn === true;`,
  );
