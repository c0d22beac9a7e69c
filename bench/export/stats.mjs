// What both halves of the export bench share.

import { p50, quantile } from '../stats.mjs';

export { p50 as median, quantile };

export const GOAL_SAVE_RATIO = 1.5;
export const GOAL_WRITER_RATIO = 8;
// A fixed export time, so every run writes the same document.
export const NOW = Date.UTC(2026, 0, 20, 10, 30);

export const ms = (x) => (Number.isFinite(x) ? x.toFixed(2) : '-');
export const verdict = (x, goal) => (x <= goal ? 'within' : 'OVER');
