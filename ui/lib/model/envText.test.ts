import { execFileSync } from 'node:child_process';
import { describe, expect, it } from 'vitest';
import { countEnvVariables, envToBashExports, parseEnvText, type EnvLine } from './envText';

const kv = (raw: string, key: string, value: string): EnvLine => ({ kind: 'kv', raw, key, value });

describe('parseEnvText', () => {
  it.each<[string, EnvLine]>([
    ["export API_KEY = 'a b'  ", kv("export API_KEY = 'a b'  ", 'API_KEY', 'a b')],
    ['  # note', { kind: 'comment', raw: '  # note' }],
    ['#', { kind: 'comment', raw: '#' }],
    ['1BAD=x', { kind: 'invalid', raw: '1BAD=x' }],
    ['NO_EQUALS', { kind: 'invalid', raw: 'NO_EQUALS' }],
    ['=x', { kind: 'invalid', raw: '=x' }],
    ['KEY-NAME=x', { kind: 'invalid', raw: 'KEY-NAME=x' }],
    ['CLÉ=x', { kind: 'invalid', raw: 'CLÉ=x' }],
    ['exportA=1', kv('exportA=1', 'exportA', '1')],
    ['export=1', kv('export=1', 'export', '1')],
    ['export\tX=1', kv('export\tX=1', 'X', '1')],
    ['export X', { kind: 'invalid', raw: 'export X' }],
    ['_A9=1', kv('_A9=1', '_A9', '1')],
    ['A9_=1=2', kv('A9_=1=2', 'A9_', '1=2')],
    ['A="x\'', kv('A="x\'', 'A', '"x\'')],
    ['A="x"', kv('A="x"', 'A', 'x')],
    ['A=\'"x"\'', kv('A=\'"x"\'', 'A', '"x"')],
    ['A=""', kv('A=""', 'A', '')],
    ['A="', kv('A="', 'A', '"')],
    ['A="unterminated', kv('A="unterminated', 'A', '"unterminated')],
    ["A='it\\'s'", kv("A='it\\'s'", 'A', "it\\'s")],
    ['A=', kv('A=', 'A', '')],
    ['A =  spaced value  ', kv('A =  spaced value  ', 'A', 'spaced value')],
    ['A=" padded "', kv('A=" padded "', 'A', ' padded ')],
    ['A=a # not a comment', kv('A=a # not a comment', 'A', 'a # not a comment')],
    ['   ', { kind: 'blank', raw: '   ' }],
    ['\t', { kind: 'blank', raw: '\t' }],
  ])('%j', (text, line) => {
    expect(parseEnvText(text)).toEqual([line]);
  });

  it.each([
    ['A=x\ry', 'carriage return'],
    ['A=x\u2028y', 'line separator'],
    ['A=x\u2029y', 'paragraph separator'],
    ['A=x\r', 'carriage return at the very end'],
    ['A=\u2028', 'only a separator'],
  ])('%j is invalid (%s inside the value)', (text) => {
    expect(parseEnvText(text)).toEqual([{ kind: 'invalid', raw: text }]);
  });

  it('a line break before the key is not white space', () => {
    expect(parseEnvText('\u2028A=1')[0].kind).toBe('invalid');
  });

  it('splits at line feeds, taking a carriage return before one as part of the break', () => {
    const lf = parseEnvText('A=1\n# c\n\nB=2');
    const crlf = parseEnvText('A=1\r\n# c\r\n\r\nB=2');
    expect(crlf).toEqual(lf);
    expect(lf.map((l) => l.kind)).toEqual(['kv', 'comment', 'blank', 'kv']);
    expect(parseEnvText('A=1\r\r\nB=2')).toEqual([{ kind: 'invalid', raw: 'A=1\r' }, kv('B=2', 'B', '2')]);
    expect(parseEnvText('A=1\n')).toEqual([kv('A=1', 'A', '1'), { kind: 'blank', raw: '' }]);
  });

  it('leaves a leading byte-order mark out of the first key', () => {
    expect(parseEnvText('\ufeffAPI=1\nB=2')).toEqual([kv('API=1', 'API', '1'), kv('B=2', 'B', '2')]);
    expect(parseEnvText('\ufeffexport API=1')).toEqual([kv('export API=1', 'API', '1')]);
    expect(parseEnvText('\ufeff')).toEqual([]);
  });

  it.each(['', null, undefined])('%j gives no lines', (text) => {
    expect(parseEnvText(text)).toEqual([]);
  });
});

describe('envToBashExports', () => {
  it('quotes a single quote as quote, backslash, two quotes', () => {
    const line = envToBashExports("A=it's");
    expect(line).toBe("export A='it'\\''s'");
    expect(line).toHaveLength(18);
  });

  it('keeps the order of the variables, leaves other lines out, and ends without a line feed', () => {
    expect(envToBashExports('# c\nB=2\n\nbad line\nexport A="1"\n')).toBe("export B='2'\nexport A='1'");
  });

  it.each(['', null, '# only a comment\n\n', '1BAD=x'])('%j gives an empty text', (text) => {
    expect(envToBashExports(text)).toBe('');
  });

  // What the grammar can hand over as a value: one line, trimmed, one pair of
  // outer quotes removed, anything else kept as written.
  const nasty: Array<[string, string]> = [
    ['Q', "it's 'quoted' ''"],
    ['DQ', 'say "hi" \\"there\\"'],
    ['BS', 'back\\slash\\\\ \\n \\t \\'],
    ['SUB', '$(touch /nonexistent/x) ${HOME} $HOME $1 $$'],
    ['TICK', '`id` `` `'],
    ['GLOB', '* ? [a-z] ~ ~/x {a,b} !! !$ ;|&<>'],
    ['UNI', 'ünïcödé – Ελληνικά – 日本語 – 🔑🧪'],
    ['CTRL', 'tab\there bell\u0007 esc\u001b[31m del\u007f nel\u0085'],
    ['INNER', 'inner   blanks   kept'],
    ['EQ', 'a=b==c'],
    ['HASH', '#not a comment'],
    ['EMPTY', ''],
    ['ONEQ', "'"],
    ['DQONLY', '"'],
  ];

  it('restores every value exactly when bash runs the exports', () => {
    const text = nasty
      .map(([k, v], i) => {
        // Values that start and end with the same quote would lose it, so write them quoted.
        const written = v.length >= 2 && (v[0] === '"' || v[0] === "'") && v.at(-1) === v[0] ? `'${v}'` : v;
        return i % 2 ? `export ${k} = ${written}` : `${k}=${written}`;
      })
      .join('\r\n');
    const parsed = parseEnvText(text).filter((l) => l.kind === 'kv');
    expect(parsed.map((l) => [l.key, l.value])).toEqual(nasty);

    const script = `${envToBashExports(text)}\nprintf '%s\\0' ${nasty.map(([k]) => `"$${k}"`).join(' ')}`;
    const out = execFileSync('bash', ['--norc', '--noprofile', '-c', script], {
      encoding: 'utf8',
      env: { PATH: process.env.PATH, LC_ALL: 'C.UTF-8' },
    });
    expect(out.split('\0').slice(0, -1)).toEqual(nasty.map(([, v]) => v));
  });
});

describe('countEnvVariables', () => {
  it.each([
    ['', 0],
    [null, 0],
    ['# c\n\n', 0],
    ['A=1\nbad\nexport B=2\r\n#C=3', 2],
  ])('%j → %i', (text, n) => {
    expect(countEnvVariables(text)).toBe(n);
  });
});
