// What an entry's avatar box shows: a site icon for logins, a kind badge and a
// card's brand for the others.

import { entryKind, type Entry, type EntryType } from '../../lib/model/records';

export interface EntryAvatarProps {
  url: string;
  color: string;
  name: string;
  badge: EntryType | null;
  cardBrand: string | null;
}

export function entryAvatarProps(entry: Pick<Entry, 'name' | 'color' | 'url' | 'type' | 'cardBrand'>): EntryAvatarProps {
  const kind = entryKind(entry);
  return {
    url: kind === 'password' ? (entry.url ?? '') : '',
    color: entry.color,
    name: entry.name,
    badge: kind === 'password' ? null : kind,
    cardBrand: kind === 'card' ? (entry.cardBrand ?? null) : null,
  };
}
