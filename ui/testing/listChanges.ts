// A vault's entry list through the changes the store makes, each step a new
// list that keeps the records it did not touch: for the tests of the results
// kept per list (letter groups, counts, views), which must equal results made
// from scratch after every kind of change.
import type { Entry } from '../lib/model/records';
import { makeEntry } from './entryFixtures';

const NAMES = ['Alpha', 'amazon', 'Bank', 'beta', 'Cloud', 'Ärzte', 'Éclair', 'ßtraße', '', '42 Keys', 'zeta', 'Mail'];

export function baseEntries(count = 40): Entry[] {
  return Array.from({ length: count }, (_, i) =>
    makeEntry({
      id: `r${i}`,
      name: `${NAMES[i % NAMES.length]}${i >= NAMES.length ? ` ${i}` : ''}`,
      user: i % 3 === 0 ? `user${i}@mail.test` : '',
      url: i % 4 === 0 ? `https://site${i}.test` : '',
      password: i % 5 === 0 ? '' : `pw-${i}`,
      strength: (['good', 'mid', 'weak'] as const)[i % 3],
      fav: i % 7 === 0,
      cat: i % 3 === 0 ? 'c1' : i % 3 === 1 ? 'c2' : null,
      used: (i * 37) % 11,
      ...(i % 9 === 4 ? { type: 'card', cardNumber: `4111 1111 1111 ${1000 + i}`, cardHolder: `Holder ${i}` } : {}),
    }),
  );
}

const replace = (list: readonly Entry[], i: number, change: Partial<Entry>): Entry[] =>
  list.map((e, at) => (at === i ? { ...e, ...change } : e));

/** Each step's name and the list after it. */
export function changeSteps(): [string, Entry[]][] {
  const steps: [string, Entry[]][] = [];
  let list = baseEntries();
  const step = (name: string, next: Entry[]) => {
    list = next;
    steps.push([name, list]);
  };
  step('the vault unlocked', list);
  step('a pin', replace(list, 3, { fav: !list[3].fav, used: 100 }));
  step('an unpin', replace(list, 3, { fav: !list[3].fav, used: 101 }));
  step('an edit within its letter', replace(list, 0, { name: 'Alps', user: 'new@mail.test' }));
  step('an edit to another letter', replace(list, 2, { name: 'Quay' }));
  step('an edit to a new letter', replace(list, 5, { name: 'Xylophone' }));
  step('a weak password made strong', replace(list, 1, { password: 'Zq8!vR2#pL', strength: 'good' }));
  step('a category changed', replace(list, 6, { cat: 'c1' }));
  step('two records edited at once', replace(replace(list, 7, { cat: null }), 9, { fav: true, used: 102 }));
  step('a new record', [...list, makeEntry({ id: 'new1', name: 'Beacon', password: 'x', strength: 'weak', cat: 'c2', used: 103 })]);
  step(
    'a record deleted',
    list.filter((e) => e.id !== 'r10'),
  );
  step('the same list again, copied', [...list]);
  step(
    'a category deleted',
    list.map((e) => (e.cat === 'c1' ? { ...e, cat: null } : e)),
  );
  step(
    'many records renamed',
    list.map((e, i) => (i % 2 === 0 ? { ...e, name: `Renamed ${e.name}` } : e)),
  );
  step('the whole list imported', structuredClone(list).reverse());
  step('locked', []);
  step('unlocked again', structuredClone(baseEntries()));
  step('a pin after unlocking', replace(list, 0, { fav: !list[0].fav, used: 104 }));
  return steps;
}
