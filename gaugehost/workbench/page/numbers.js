// Numbers as the page reads, shows and sends them.

const Digits = 6;

// Every number the page shows: at most six significant digits.
export function fmt(v) {
  if (Number.isNaN(v)) return 'nan';
  if (v === Infinity) return 'inf';
  if (v === -Infinity) return '-inf';
  return String(Number(v.toPrecision(Digits)) + 0);
}

// A value as a request carries it: exact.
export function numberText(v) {
  if (Number.isNaN(v)) return 'nan';
  if (v === Infinity) return 'inf';
  if (v === -Infinity) return '-inf';
  return String(v);
}

// A typed number: {value} or {error}. Decimal with a point, or nan, inf, -inf.
export function readNumber(text) {
  const t = text.trim().toLowerCase();
  if (t === 'nan') return {value: NaN};
  if (t === 'inf' || t === '+inf') return {value: Infinity};
  if (t === '-inf') return {value: -Infinity};
  if (t === '') return {error: 'no value: type a number (or nan, inf)'};
  if (!/^[-+]?(\d+\.?\d*|\.\d+)(e[-+]?\d+)?$/.test(t))
    return {error: `\u201c${text.trim()}\u201d is not a number${/,/.test(t) ? ' (use a point for decimals)' : ''}`};
  const value = Number(t);
  if (!Number.isFinite(value)) return {error: `${text.trim()} is beyond the largest number (type inf for infinity)`};
  return {value};
}

export function fromJson(v) { return typeof v === 'string' ? readNumber(v).value : v; }

// 1, 2 or 5 times a power of ten, at most `span / count`.
export function niceStep(span, count) {
  const raw = span / count;
  if (!(raw > 0) || !Number.isFinite(raw)) return 1;
  const p = Math.pow(10, Math.floor(Math.log10(raw)));
  return [5, 2, 1].map(m => m * p).find(s => s <= raw * (1 + 1e-9)) || p;
}
