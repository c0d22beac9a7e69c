// Interface texts may mark a file name or a command as code with backticks,
// as in "Use a `.kelvo` file". This splits such a text into plain and code
// pieces; the pieces are shown as text nodes, never parsed as markup.

export interface TextPiece {
  text: string;
  code: boolean;
}

/** The text's plain and code pieces, in order; an unmatched backtick is kept as a plain character. */
export function codeSpans(text: string): TextPiece[] {
  const pieces: TextPiece[] = [];
  const push = (piece: string, code: boolean) => {
    if (piece === '') return;
    const last = pieces[pieces.length - 1];
    if (last && last.code === code && !code) last.text += piece;
    else pieces.push({ text: piece, code });
  };
  let rest = text;
  for (;;) {
    const open = rest.indexOf('`');
    const close = open < 0 ? -1 : rest.indexOf('`', open + 1);
    if (close < 0) {
      push(rest, false);
      break;
    }
    push(rest.slice(0, open), false);
    // An empty pair (``) shows nothing rather than an empty code box.
    push(rest.slice(open + 1, close), true);
    rest = rest.slice(close + 1);
  }
  return pieces;
}

/** The text as read aloud or copied: the backticks of code spans dropped. */
export function plainText(text: string): string {
  return codeSpans(text)
    .map((p) => p.text)
    .join('');
}
