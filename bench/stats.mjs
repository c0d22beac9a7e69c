// Quantiles of timing samples for the benchmarks; samples that are not finite numbers are left out.

export function quantile(values, q) {
  const v = values.filter(Number.isFinite).sort((a, b) => a - b);
  if (v.length === 0) return NaN;
  const pos = (v.length - 1) * q;
  const lo = Math.floor(pos);
  const hi = Math.ceil(pos);
  return v[lo] + (v[hi] - v[lo]) * (pos - lo);
}
export const p50 = (v) => quantile(v, 0.5);
export const p95 = (v) => quantile(v, 0.95);
