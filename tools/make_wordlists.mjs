#!/usr/bin/env node
// Makes the passphrase word lists in ui/wordlists/ once; the build only reads
// the committed files. Run from the repository root after `npm ci` in ui/:
//   node tools/make_wordlists.mjs
//
// English, French, Spanish, Portuguese and German come from the common-word
// lists of the strength estimator's language packs (ui/node_modules); Swedish
// and Russian from our own lists in tools/wordlists/. Each list keeps the most
// frequent (or, for our own lists, the earliest) words that fit its letters
// and lengths, sorted, between fixed first and last words.

import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const packWords = (pack) =>
  JSON.parse(readFileSync(join(root, 'ui/node_modules/@zxcvbn-ts', `language-${pack}`, 'src/commonWords.json'), 'utf8'));
// First names (subtitles are full of them, English ones in every language)
// make poor passphrase words; English ones that are also plain
// words (rose, mark) stay, being in the common passphrase list.
const dicewareWords = new Set(JSON.parse(readFileSync(join(root, 'ui/node_modules/@zxcvbn-ts/language-common/src/diceware.json'), 'utf8')));
const firstNames = (pack) =>
  JSON.parse(readFileSync(join(root, 'ui/node_modules/@zxcvbn-ts', `language-${pack}`, 'src/firstnames.json'), 'utf8'))
    .filter((name) => !dicewareWords.has(name));
const ownWords = (name) => readFileSync(join(root, 'tools/wordlists', name), 'utf8').split(/\s+/);

// Swedish words lose their diacritics (ä, å, ö, é).
const stripMarks = (word) => word.normalize('NFD').replace(/\p{M}/gu, '');

const cyrillic = {
  а: 'a', б: 'b', в: 'v', г: 'g', д: 'd', е: 'e', ё: 'e', ж: 'zh', з: 'z', и: 'i', й: 'i', к: 'k', л: 'l', м: 'm',
  н: 'n', о: 'o', п: 'p', р: 'r', с: 's', т: 't', у: 'u', ф: 'f', х: 'h', ц: 'ts', ч: 'ch', ш: 'sh', щ: 'sch', ъ: '',
  ы: 'y', ь: '', э: 'e', ю: 'yu', я: 'ya',
};
const transliterate = (word) => [...word].map((c) => cyrillic[c] ?? c).join('');

// Words a passphrase should not show anyone, and English contraction stems
// ("aren" of "aren't") and slurred forms that subtitles count as words.
const blocked = new Set(
  `ain aren didn doesn don hasn haven isn wasn weren couldn wouldn shouldn mustn needn gonna gotta kinda outta wanna
  fuck fucks shit shits bitch cunt dick dicks cock cocks pussy whore slut sluts fag fags nigga nigger nazi nazis
  rape raped rapes porn penis anal anus tits boobs horny sexy sex semen bitch ass asses arse crap damn hell kill
  merde pute putain salope connard conne con cons bite couille nique niquer cul encule
  puta puto mierda joder cabron polla pendejo cono culo follar maricon
  porra merda caralho foda foder buceta cu viado
  arsch fick ficken hure fotze schlampe wichser nazi penis sex tod`.split(/\s+/),
);

const languages = [
  { lang: 'en', words: () => packWords('en'), names: () => firstNames('en'), size: 1295, min: 3, max: 5, first: ['acid', 'acorn', 'acre'], last: ['zippy', 'zone', 'zoom'] },
  { lang: 'fr', words: () => packWords('fr'), names: () => [...firstNames('fr'), ...firstNames('en')], size: 1086, min: 2, max: 8, first: ['abeille', 'abri', 'accord'], last: ['zinc', 'zone', 'zoo'] },
  { lang: 'es', words: () => packWords('es-es'), names: () => [...firstNames('es-es'), ...firstNames('en')], size: 2935, min: 2, max: 11, first: ['abeja', 'abismo', 'abogado'], last: ['zumbido', 'zumo', 'zurdo'] },
  // "zoologia" is not among the pack's words: it is placed by hand.
  { lang: 'pt', words: () => packWords('pt-br'), names: () => [...firstNames('pt-br'), ...firstNames('en')], size: 3662, min: 2, max: 15, first: ['abacate', 'abacaxi', 'abade'], last: ['zona', 'zoologia', 'zumbi'] },
  { lang: 'sv', words: () => ownWords('sv.txt').map(stripMarks), size: 2183, min: 2, max: 14, first: ['affar', 'afton', 'agg'], last: ['zoologi', 'zoomar', 'zooma'] },
  { lang: 'de', words: () => packWords('de'), names: () => [...firstNames('de'), ...firstNames('en')], size: 420, min: 2, max: 8, first: ['die', 'ab', 'abend'], last: ['zug', 'zum', 'zur'], emptyLastLine: true },
  { lang: 'ru', words: () => ownWords('ru.txt').map(transliterate), size: 595, min: 2, max: 9, first: ['ah', 'ai', 'ak'], last: ['zubr', 'zvezda', 'zvon'], emptyLastLine: true },
];

for (const { lang, words, names, size, min, max, first, last, emptyLastLine } of languages) {
  const edges = new Set([...first, ...last]);
  const skipped = new Set(names?.() ?? []);
  const low = first.at(-1);
  const high = last[0];
  const seen = new Set();
  const middle = [];
  for (const raw of words()) {
    const word = raw.trim().toLowerCase();
    if (!/^[a-z]+$/.test(word) || word.length < min || word.length > max) continue;
    if (seen.has(word) || edges.has(word) || blocked.has(word) || skipped.has(word)) continue;
    // Only words that sort between the fixed first and last ones.
    if (!(word > low && word < high)) continue;
    seen.add(word);
    middle.push(word);
  }
  const wanted = size - edges.size;
  if (middle.length < wanted) throw new Error(`${lang}: ${middle.length} words, ${wanted} wanted`);
  // The longest and shortest fitting words stay in, so the list spans its lengths.
  const kept = middle.slice(0, wanted);
  let slot = kept.length - 1;
  for (const bound of [min, max]) {
    if ([...kept, ...edges].some((w) => w.length === bound)) continue;
    const extra = middle.find((w) => w.length === bound);
    if (!extra) throw new Error(`${lang}: no word of ${bound} letters`);
    while (kept[slot].length === min || kept[slot].length === max) slot--;
    kept[slot--] = extra;
  }
  kept.sort();
  const list = [...first, ...kept, ...last];
  writeFileSync(join(root, 'ui/wordlists', `${lang}.txt`), list.join('\n') + (emptyLastLine ? '\n' : ''));
  console.log(lang, list.length);
}
