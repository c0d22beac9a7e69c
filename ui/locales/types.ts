// The shape every interface-text table has: the English table's keys.

import type { UiKey } from './en';

export type { UiKey };
export type UiTable = Record<UiKey, string>;
