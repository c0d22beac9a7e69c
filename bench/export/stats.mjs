// What both halves of the export bench share.

export const GOAL_SAVE_RATIO = 1.5;
export const GOAL_WRITER_RATIO = 8;
// A fixed export time, so every run writes the same document.
export const NOW = Date.UTC(2026, 0, 20, 10, 30);

export function quantile(values, q) {
  const v = [...values].sort((a, b) => a - b);
  if (v.length === 0) return NaN;
  const pos = (v.length - 1) * q;
  const lo = Math.floor(pos);
  const hi = Math.ceil(pos);
  return v[lo] + (v[hi] - v[lo]) * (pos - lo);
}
export const median = (v) => quantile(v, 0.5);
export const ms = (x) => (Number.isFinite(x) ? x.toFixed(2) : '-');
export const verdict = (x, goal) => (x <= goal ? 'within' : 'OVER');
