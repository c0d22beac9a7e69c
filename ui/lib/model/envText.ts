// The environment-set text: one KEY=value per line, with comments and an
// optional "export", and its form as shell export lines.

export type EnvLine =
  | { kind: 'blank'; raw: string }
  | { kind: 'comment'; raw: string }
  | { kind: 'invalid'; raw: string }
  | { kind: 'kv'; raw: string; key: string; value: string };

// White space inside a line: what \s matches less the line breaks, so a
// stray break can never pass as a blank.
const WS = '[\\t\\v\\f \\u00a0\\u1680\\u2000-\\u200a\\u202f\\u205f\\u3000\\ufeff]';
const KV_LINE = new RegExp(`^${WS}*(?:export${WS}+)?([A-Za-z_][A-Za-z0-9_]*)${WS}*=${WS}*([^]*)$`);
const LINE_BREAK_IN_VALUE = /[\r\u2028\u2029]/;

function parseLine(raw: string): EnvLine {
  if (raw.trim() === '') return { kind: 'blank', raw };
  if (raw.trimStart().startsWith('#')) return { kind: 'comment', raw };
  const m = KV_LINE.exec(raw);
  if (m === null || LINE_BREAK_IN_VALUE.test(m[2])) return { kind: 'invalid', raw };
  let value = m[2].trim();
  if (value.length >= 2 && (value[0] === '"' || value[0] === "'") && value.at(-1) === value[0]) {
    value = value.slice(1, -1);
  }
  return { kind: 'kv', raw, key: m[1], value };
}

export function parseEnvText(text: string | null | undefined): EnvLine[] {
  if (!text) return [];
  // A byte-order mark pasted from a file marks the encoding, not the first key.
  const body = text.startsWith('\ufeff') ? text.slice(1) : text;
  if (body === '') return [];
  return body.split(/\r?\n/).map(parseLine);
}

export function envToBashExports(text: string | null | undefined): string {
  const lines: string[] = [];
  for (const line of parseEnvText(text)) {
    if (line.kind === 'kv') lines.push(`export ${line.key}='${line.value.replaceAll("'", "'\\''")}'`);
  }
  return lines.join('\n');
}

export function countEnvVariables(text: string | null | undefined): number {
  return parseEnvText(text).filter((l) => l.kind === 'kv').length;
}
