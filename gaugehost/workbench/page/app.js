// The workbench page: one card per served module, drawn by the server as
// its controls move. The values a card shows are this page's own: they
// live in the page's address (its fragment), never on the server. The page
// polls /api/gauges and updates a card in place when its module changes,
// so that a new build keeps the user's place. No framework, no build step;
// the plots are dygraphs, served beside this file.
'use strict';

const PlotHeight = 150, PollMs = 500, PlayStepMs = 50, PlaySteps = 60, PlotSteps = 200, ReplotMs = 300, UrlMs = 200;
const BusyStatus = 503, BusyRetryMs = 250, UnansweredRetryMs = 1000, Digits = 6, CoarseSteps = 100, FineSteps = 1000,
  PageFactor = 10;
const MaxFlightBytes = 64 << 20, MaxFlightRows = 100000, MaxFlightVariables = 64, MaxShownCell = 24;
const MaxVariableId = 0xFFFFFFFF;
const PlotColours = ['#c03030', '#3050c0', '#208040', '#a06010', '#8030a0', '#107080'];
const Dot = ' \u00b7 ';
const cards = new Map(); // card.id -> card: a module's stem, and of a module of several gauges its gauge too

// ---- numbers ----------------------------------------------------------

// Every number the page shows: at most six significant digits.
function fmt(v) {
  if (Number.isNaN(v)) return 'nan';
  if (v === Infinity) return 'inf';
  if (v === -Infinity) return '-inf';
  return String(Number(v.toPrecision(Digits)) + 0);
}

// A value as a request carries it: exact.
function numberText(v) {
  if (Number.isNaN(v)) return 'nan';
  if (v === Infinity) return 'inf';
  if (v === -Infinity) return '-inf';
  return String(v);
}

// A typed number: {value} or {error}. Decimal with a point, or nan, inf, -inf.
function readNumber(text) {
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

function fromJson(v) { return typeof v === 'string' ? readNumber(v).value : v; }

// 1, 2 or 5 times a power of ten, at most `span / count`.
function niceStep(span, count) {
  const raw = span / count;
  if (!(raw > 0) || !Number.isFinite(raw)) return 1;
  const p = Math.pow(10, Math.floor(Math.log10(raw)));
  return [5, 2, 1].map(m => m * p).find(s => s <= raw * (1 + 1e-9)) || p;
}

function el(tag, attrs = {}, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
  for (const c of children) e.append(c);
  return e;
}

// ---- the page's own values, in its address ----------------------------

let saved = new URLSearchParams(location.hash.slice(1));
let urlTimer = null;

function saveValues() {
  clearTimeout(urlTimer);
  urlTimer = setTimeout(() => {
    const p = new URLSearchParams();
    for (const card of cards.values())
      for (const [id, value] of card.values) p.set(`${card.id}.${id}`, numberText(value));
    history.replaceState(null, '', '#' + p.toString());
  }, UrlMs);
}

function savedValue(key, id) {
  const text = saved.get(`${key}.${id}`);
  const read = text === null ? {} : readNumber(text);
  return 'value' in read ? read.value : undefined;
}

// An address edited by hand: every card takes its values from it, and a
// variable it leaves out goes back to the value it opened with.
function followAddress() {
  saved = new URLSearchParams(location.hash.slice(1));
  for (const card of cards.values()) {
    let moved = false;
    for (const v of card.vars) {
      if (!v.ranged) continue;
      const given = savedValue(card.id, v.id), value = given === undefined ? v.start : given;
      if (Object.is(card.values.get(v.id), value)) continue;
      setValue(card, v, value, 'address');
      moved = true;
    }
    if (moved) redraw(card, {kind: 'frame', start: performance.now()});
  }
  saveValues();
}

// ---- drawing ----------------------------------------------------------

// The parameters that name a card's gauge.
function gaugeParams(card) {
  return new URLSearchParams({module: card.stem, gauge: card.gauge});
}

function query(card, extra = {}, without = null) {
  const p = gaugeParams(card);
  for (const [k, v] of Object.entries(extra)) p.set(k, v);
  for (const [id, v] of card.values)
    if (id !== without) p.set('v' + id, numberText(v));
  return p.toString();
}

function valuesKey(card) {
  return JSON.stringify(card.vars.map(v => [v.id, numberText(card.values.get(v.id))]));
}

// What the image box shows instead of a picture; '' for the picture. A
// broken build (`stale`) keeps the last good picture, dimmed, with its
// reason across the card above it, where a long line can be read; values
// the module fails at show the reason alone in the picture's place, since
// the last picture was drawn at other values.
function showReason(card, text, stale) {
  const aside = !!text && card.drawn && stale;
  card.reason.textContent = text;
  (aside ? card.notice : card.view).append(card.reason);
  card.view.classList.toggle('failed', !!text && !aside);
  card.view.classList.toggle('stale', aside);
}

// One render in flight a card; the latest values go next, never a queue of
// stale ones. A picture is asked for once for each set of values (of each
// build): values whose picture is shown, kept or on its way ask for nothing
// more. One request answers with the picture or with the reason there is
// none, so a value at which the module hangs costs one timeout: a frame
// refused as busy is asked again after a moment, one with no answer at all
// once the server answers again (the picture meanwhile dimmed), and any
// other refusal shows its reason (over the last picture while the module's
// file is broken). Beside it, one picture may be on its way that is read
// ahead, where a dragged slider goes next (readAhead).
// `cause` is what the frame answers ({kind: 'frame' | 'pointer' | 'replay',
// start}); it is answered by the first picture painted that was asked for
// after it, or at the values it came at, or by a picture of the card's
// values at the time; of each kind the earliest cause not yet answered is
// the one measured.
function redraw(card, cause) {
  const key = pictureKey(card);
  if (cause) card.causes.push({...cause, key, after: card.requests});
  if (card.shownKey !== key && card.kept.has(key)) showPicture(card, key);
  if (card.shownKey === key) {
    measurePaint(card, key, Infinity);
    readAhead(card);
    return;
  }
  if (card.asked === key || card.aheadAsked === key) { card.pending = false; return; }
  if (card.asked !== null) { card.pending = true; return; }
  const failed = card.failedAhead;
  if (failed && failed.key === key) {
    card.failedAhead = null; // shown once: these values taken again are asked again
    return refuse(card, failed.text);
  }
  ask(card, key, query(card), valuesKey(card), false);
  readAhead(card);
}

// Asks for the picture of `key`, drawn at the values `params` and `vars`
// give; `ahead` when it is read ahead, for values the card may never take.
// A picture read ahead is kept, and shown once the card's values are its
// own; a refusal of one is kept for the values it came at (but for busy,
// or no answer), and shown instead of asking if the card takes them next.
function ask(card, key, params, vars, ahead) {
  if (ahead) card.aheadAsked = key;
  else {
    card.pending = false;
    card.asked = key;
  }
  const number = ++card.requests;
  const url = new URL('/api/pixels?' + params, location.href).href, sent = performance.now();
  const current = () => key === pictureKey(card);
  const done = () => {
    if (ahead) card.aheadAsked = null;
    else card.asked = null;
    if (card.pending || (ahead && current() && card.shownKey !== key)) redraw(card);
    else readAhead(card);
  };
  const askAgain = ms => {
    card.pending = true;
    return new Promise(wait => setTimeout(wait, ms));
  };
  // Refused: asked again after a moment when busy; false, so nothing is shown.
  const refused = (status, text) => {
    const reason = text.trim() || `the server answered ${status}`;
    if (ahead) {
      if (status !== BusyStatus) card.failedAhead = {key, text: reason};
      return false;
    }
    if (status === BusyStatus) return askAgain(BusyRetryMs).then(() => false);
    refuse(card, reason);
    return false;
  };
  const picture = freePicture(card);
  fetch(url).then(r => {
    if (!r.ok) return r.text().then(text => refused(r.status, text));
    return r.arrayBuffer().then(bytes => paintPixels(picture, bytes));
  }).then(painted => {
    if (painted === false) return;
    picture.dataset.vars = vars;
    keepPicture(card, key, picture);
    measureRequest(card, url, sent, performance.now());
    // Never over a picture of the card's values, nor for values it has not taken.
    if (card.shownKey === pictureKey(card) || (ahead && !current())) return;
    showPicture(card, key);
    measurePaint(card, key, number);
  }).catch(e => {
    if (ahead) {
      if (e.unreadable) card.failedAhead = {key, text: e.message};
      return;
    }
    card.shownKey = null;
    if (e.unreadable) return showReason(card, e.message, false);
    card.view.classList.toggle('stale', card.drawn);
    return askAgain(UnansweredRetryMs);
  }).finally(() => {
    if (![...card.kept.values()].includes(picture)) picture.remove();
    done();
  });
}

function refuse(card, reason) {
  card.shownKey = null;
  showReason(card, reason, card.broken);
}

// A dragged slider's next value, one more step of the pointer's last
// (followPointer), is asked for beside the card's own, so that its picture
// is often there by the time the pointer is.
function readAhead(card) {
  const next = card.ahead;
  if (!next || card.aheadAsked !== null) return;
  card.ahead = null;
  if (!next.v.pointer) return;
  const id = next.v.id, now = card.values.get(id);
  card.values.set(id, next.value);
  const key = pictureKey(card), params = query(card), vars = valuesKey(card);
  card.values.set(id, now);
  if (key === card.shownKey || key === card.asked || card.kept.has(key)) return;
  if (card.failedAhead && card.failedAhead.key === key) return;
  ask(card, key, params, vars, true);
}

// Paints a frame as /api/pixels sends it (its width and height as 32-bit
// little-endian words, then its rows, 4 bytes a pixel) into a canvas;
// true once painted.
const PixelsHeaderBytes = 8, BytesPerPixel = 4, MaxPictureSide = 1 << 15;

function paintPixels(canvas, bytes) {
  const size = new DataView(bytes, 0, Math.min(bytes.byteLength, PixelsHeaderBytes));
  const w = size.byteLength === PixelsHeaderBytes ? size.getUint32(0, true) : 0, h = w ? size.getUint32(4, true) : 0;
  if (!w || !h || w > MaxPictureSide || h > MaxPictureSide || bytes.byteLength !== PixelsHeaderBytes + w * h * BytesPerPixel)
    throw Object.assign(new Error('the picture the server sent cannot be read'), {unreadable: true});
  if (canvas.width !== w) canvas.width = w;
  if (canvas.height !== h) canvas.height = h;
  canvas.getContext('2d').putImageData(new ImageData(new Uint8ClampedArray(bytes, PixelsHeaderBytes), w, h), 0, 0);
  return true;
}

// The pictures a card keeps painted, by key, the one shown among them: those
// of the values it showed or read ahead last, so that a slider dragged back
// over its way, or on to where it was going, shows them at once. A picture
// to load into is a new one while there are fewer, else the one used
// longest ago that is not shown (and is no longer kept).
const KeptPictures = 32;

function freePicture(card) {
  if (card.kept.size < KeptPictures) {
    const canvas = el('canvas', {hidden: ''});
    card.view.prepend(canvas);
    return canvas;
  }
  for (const [key, picture] of card.kept)
    if (picture !== card.shown) {
      card.kept.delete(key);
      return picture;
    }
}

// Keeps `picture` as the one of `key`, the one used last.
function keepPicture(card, key, picture) {
  card.kept.delete(key);
  card.kept.set(key, picture);
}

// Shows the kept picture of `key` in place of the one shown.
function showPicture(card, key) {
  const next = card.kept.get(key), shown = card.shown;
  keepPicture(card, key, next);
  if (shown && shown !== next) {
    shown.hidden = true;
    shown.removeAttribute('data-gauge');
  }
  next.hidden = false;
  next.setAttribute('data-gauge', '');
  card.shown = next;
  card.drawn = true;
  card.shownKey = key;
  showReason(card, '');
}

// Forgets every picture kept (the server's workers are new), keeping the
// one shown until another takes its place.
function forgetPictures(card) {
  for (const picture of card.kept.values()) if (picture !== card.shown) picture.remove();
  card.kept = new Map(card.shown ? [['', card.shown]] : []);
  card.shownKey = null;
  card.failedAhead = null;
}

// What a picture is drawn from: the module's build and the card's values.
function pictureKey(card) { return `${card.version}\n${valuesKey(card)}`; }

// Measures, at the frame that paints it, every cause the picture of `key`
// (request `number`) answers, and for a drag (a frame or pointer cause) the
// wait from the picture shown to that frame.
function measurePaint(card, key, number) {
  const answered = card.causes.filter(c => c.key === key || c.after < number);
  if (!answered.length) return;
  card.causes = card.causes.filter(c => !answered.includes(c));
  const earliest = new Map();
  for (const c of answered) if (!earliest.has(c.kind)) earliest.set(c.kind, c);
  const shown = performance.now();
  requestAnimationFrame(() => {
    const painted = performance.now();
    for (const c of earliest.values()) performance.measure(`${c.kind}:${card.id}`, {start: c.start, end: painted});
    if (earliest.has('frame') || earliest.has('pointer'))
      performance.measure(`frame-paint:${card.id}`, {start: shown, end: painted});
  });
}

// Measures the parts of a picture's request, read ahead or not, once it is
// painted into its canvas (at `painted`): the request (sent at `sent` to
// its last byte received) and the painting (that byte to the canvas
// painted: the page's part).
function measureRequest(card, url, sent, painted) {
  requestAnimationFrame(() => {
    const timing = performance.getEntriesByName(url, 'resource').filter(t => t.startTime >= sent).pop();
    if (!timing) return;
    performance.measure(`frame-request:${card.id}`, {start: sent, end: timing.responseEnd});
    performance.measure(`frame-load:${card.id}`, {start: timing.responseEnd, end: painted});
  });
}
// A page open for long asks for many pictures: their timings make room.
performance.addEventListener('resourcetimingbufferfull', () => performance.clearResourceTimings());

// ---- a dragged slider, ahead of the frame --------------------------------

// The browser hands a dragged slider's value over once a display frame, at
// the frame's start; the pointer's own moves come at once (pointerrawupdate).
// While a slider is dragged, the value it is going to take is read from the
// pointer as soon as it moves, and its picture asked for then, so that it is
// often painted in the very frame that moves the slider. The value is read
// on the line through two of the browser's own values at pointer positions
// (the slider maps position to value linearly); the browser's value, when it
// comes, is taken as the one read ahead if they differ by under a quarter
// of a pixel's worth. The value one more pointer step on is read ahead too
// (readAhead), when nothing else is asked.
const AheadTolerancePx = 0.25;

function followPointer(card, v) {
  v.range.addEventListener('pointerdown', e => { v.pointer = {x: e.clientX, raw: e.clientX, step: 0, ahead: undefined}; });
  const release = () => { v.pointer = null; };
  addEventListener('pointerup', release);
  addEventListener('pointercancel', release);
  addEventListener('pointermove', e => { if (v.pointer) v.pointer.x = e.clientX; });
  addEventListener('pointerrawupdate', e => {
    if (!v.pointer || !v.ranged) return;
    if (e.clientX !== v.pointer.raw) v.pointer.step = e.clientX - v.pointer.raw;
    v.pointer.raw = e.clientX;
    const ahead = valueAt(v, e.clientX);
    if (ahead === undefined || Object.is(ahead, card.values.get(v.id))) return;
    v.pointer.ahead = ahead;
    nextAhead(card, v);
    setValue(card, v, ahead, 'pointer');
    redraw(card, {kind: 'pointer', start: e.timeStamp});
  });
}

// Reads ahead the value one more step of the pointer on, once two of the
// browser's values have shown where the pointer's positions fall.
function nextAhead(card, v) {
  const {raw, step} = v.pointer, next = step ? valueAt(v, raw + step) : undefined;
  card.ahead = next === undefined || Object.is(next, valueAt(v, raw)) ? null : {v, value: next};
}

// The slider's value at a pointer position; undefined until two positions
// inside its range are known.
function valueAt(v, x) {
  const [a, b] = v.line || [];
  if (!b || a.x === b.x) return undefined;
  const value = a.value + (x - a.x) * (b.value - a.value) / (b.x - a.x);
  return Math.max(v.min, Math.min(v.max, value));
}

// The value a slider's input event gives while it is dragged: the one read
// ahead (or, as it is pressed, the one the line gives there), when it is
// that; else the browser's, and the line learnt from it.
function draggedValue(v, value) {
  const {x, ahead} = v.pointer, line = v.line || [];
  const pixel = line.length === 2 ? Math.abs((line[1].value - line[0].value) / (line[1].x - line[0].x)) : 0;
  const read = ahead !== undefined ? ahead : valueAt(v, x);
  if (read !== undefined && Math.abs(read - value) <= AheadTolerancePx * pixel) return read;
  if (value > v.min && value < v.max) v.line = [...line.filter(p => p.x !== x), {x, value}].slice(-2);
  return value;
}

// ---- plots ------------------------------------------------------------

// The series of a sweep: [name, values, on the second axis].
function seriesOf(sweep) {
  const all = [];
  for (const e of sweep.elements) {
    const n = `element ${e.index}`;
    if (e.kind === 'needle') {
      all.push([`${n} drive`, e.drive.map(fromJson), false], [`${n} angle (\u00b0)`, unwrapAngles(e.angle.map(fromJson)), true]);
    } else {
      all.push([`${n} y drive`, e.drive_y.map(fromJson), false], [`${n} y shift (px)`, e.shift_y.map(fromJson), true]);
      all.push([`${n} x drive`, e.drive_x.map(fromJson), false], [`${n} x shift (px)`, e.shift_x.map(fromJson), true]);
    }
  }
  // Only what moves, in pairs; one pair when nothing does.
  const moves = s => s[1].some(y => !Object.is(y, s[1][0]));
  const pairs = [];
  for (let i = 0; i < all.length; i += 2)
    if (moves(all[i]) || moves(all[i + 1])) pairs.push(all[i], all[i + 1]);
  return pairs.length ? pairs : all.slice(0, 2);
}

// A needle's angle continuous across 0 degrees.
function unwrapAngles(angles) {
  let turn = 0;
  const out = [];
  angles.forEach((a, i) => {
    const before = i ? angles[i - 1] : NaN;
    if (Number.isFinite(a) && Number.isFinite(before)) {
      if (a - before > 180) turn -= 360; else if (a - before < -180) turn += 360;
    }
    out.push(a + turn);
  });
  return inOneTurn(out);
}

// The same angles moved by whole turns so that as many as can read as they
// are, 0 to 360 degrees (a needle that sweeps from 320 past 12 o'clock to
// 260 reads -40 to 260, not 320 to 620).
function inOneTurn(angles) {
  const inside = k => angles.filter(a => a - 360 * k >= 0 && a - 360 * k < 360).length;
  let best = 0;
  for (const k of [-1, 1, -2, 2]) if (inside(k) > inside(best)) best = k;
  return angles.map(a => a - 360 * best);
}

function plotOptions(card, v, series) {
  const axis = {valueFormatter: fmt, axisLabelFormatter: fmt};
  const needle = series.some(s => s[2] && s[0].includes('angle'));
  const slides = series.some(s => s[2] && s[0].includes('shift'));
  return {
    labels: [v.label, ...series.map(s => s[0])],
    xlabel: v.label, ylabel: 'drive value', y2label: needle && slides ? 'shown' : needle ? 'angle (\u00b0)' : 'shift (px)',
    series: Object.fromEntries(series.map(s => [s[0], {axis: s[2] ? 'y2' : 'y', strokePattern: s[2] ? [6, 3] : null}])),
    axes: {x: axis, y: axis, y2: {...axis, independentTicks: true}},
    legend: 'never', height: PlotHeight, xLabelHeight: 16, yLabelWidth: 16, axisLabelFontSize: 11,
    colors: PlotColours,
    highlightCallback: (e, x, points, row) => readout(v, row),
    unhighlightCallback: () => readout(v, null),
    underlayCallback: (ctx, area, g) => {
      const value = card.values.get(v.id);
      if (!Number.isFinite(value)) return;
      const px = g.toDomXCoord(Math.max(v.min, Math.min(v.max, value)));
      ctx.save();
      ctx.strokeStyle = '#000';
      ctx.setLineDash([3, 2]);
      ctx.beginPath(); ctx.moveTo(px, area.y); ctx.lineTo(px, area.y + area.h); ctx.stroke();
      ctx.restore();
    },
  };
}

// The hover read-out: the exact values at one step of the sweep.
function readout(v, row) {
  if (row === null || !v.sweep) {
    v.readout.removeAttribute('data-row');
    v.readout.textContent = 'hover over the plot for its values';
    return;
  }
  v.readout.dataset.row = row;
  const parts = [el('span', {'data-series': 'x'}, `${v.label} = ${fmt(v.sweep.x[row])}`)];
  for (const [name, ys] of v.sweep.series) parts.push(Dot, el('span', {'data-series': name}, `${name} ${fmt(ys[row])}`));
  v.readout.replaceChildren(...parts);
}

// Which line is which: each series' colour and stroke (dashed: on the right
// scale), styled through the element's own style, as the page's policy allows.
function showLegend(v, series) {
  v.legend.replaceChildren(...series.map((s, i) => {
    const line = el('span', {class: 'line'});
    line.style.borderTopColor = PlotColours[i % PlotColours.length];
    line.style.borderTopStyle = s[2] ? 'dashed' : 'solid';
    return el('span', {class: 'item', 'data-series': s[0]}, line, s[0] + (s[2] ? ' (right)' : ' (left)'));
  }));
}

function plot(card, v) {
  if (!v.ranged || !window.Dygraph) return;
  const p = {var: v.id, from: v.min, to: v.max, steps: PlotSteps};
  return fetch('/api/sweep?' + query(card, p, v.id)).then(r => (r.ok ? r.json() : Promise.reject(r))).then(sweep => {
    const series = seriesOf(sweep);
    const x = sweep.values.map(fromJson);
    const finite = y => (Number.isFinite(y) ? y : null);
    const rows = x.map((xv, i) => [xv, ...series.map(s => finite(s[1][i]))]);
    v.sweep = {x, series: series.map(s => [s[0], s[1]])};
    v.plotBox.classList.remove('empty');
    showLegend(v, series);
    if (v.graph) v.graph.updateOptions({file: rows, ...plotOptions(card, v, series)});
    else {
      v.graph = new Dygraph(v.plotBox, rows, plotOptions(card, v, series));
      // A plot as wide as its box, whatever the window does.
      new ResizeObserver(() => v.graph.resize()).observe(v.plotBox);
    }
    readout(v, null);
    return sweep;
  }).catch(() => { v.readout.textContent = 'no plot at these values'; });
}

function replot(card) {
  clearTimeout(card.replot);
  card.replot = setTimeout(() => { for (const v of card.vars) plot(card, v); }, ReplotMs);
}

// Moves the mark of the current value on the variable's own plot, once a frame.
function markPlot(v) {
  if (v.markFrame) return;
  v.markFrame = requestAnimationFrame(() => {
    v.markFrame = 0;
    if (v.graph) v.graph.updateOptions({}, false);
  });
}

// ---- a variable that switches another ----------------------------------

// "61 · enables 349 at 50 and above", from what the range probing found.
function effectText(id, switches) {
  const parts = (switches || []).filter(sw => sw.enables.length).map(sw =>
    `enables ${sw.enables.join(', ')} ${sw.above ? 'at' : 'below'} ${fmt(fromJson(sw.at))}${sw.above ? ' and above' : ''}`);
  return parts.length ? `${id}${Dot}${parts.join('; ')}` : '';
}

// Where a variable opens: one an element's own slot names in the middle of
// its range; any other (a gauge-level one) at 0 where 0 lies in its range,
// else in the middle; then moved to the side of each switch that opens the
// variables it gates.
function startOf(raw, min, max) {
  const middle = (min + max) / 2;
  let start = 'start' in raw ? fromJson(raw.start) : (raw.element || !(min <= 0 && max >= 0) ? middle : 0);
  for (const sw of raw.switches || []) {
    const at = fromJson(sw.at);
    if (!sw.enables.length || !Number.isFinite(at)) continue;
    if (sw.above && start < at) start = at;
    if (!sw.above && start >= at) start = Math.max(min, at - niceStep(max - min, CoarseSteps));
  }
  return start;
}

// ---- controls ---------------------------------------------------------

// `from` says what set it: 'range' (the card's own opening), 'reset',
// 'slider', 'key', 'box', 'sweep', 'replay' or 'address'.
function setValue(card, v, value, from) {
  if (from !== 'range') v.opened = from === 'reset';
  card.values.set(v.id, value);
  v.box.dataset.value = numberText(value);
  if (v.plainUnit) v.plain.textContent = `= ${fmt(value / v.perPlain)} ${v.plainUnit}`;
  if (from !== 'slider' && Number.isFinite(value)) v.range.value = String(Math.max(v.min, Math.min(v.max, value)));
  if (from !== 'box') {
    v.box.value = fmt(value);
    note(v, '');
  }
  const beyond = value < v.min || value > v.max;
  v.box.classList.toggle('beyond', beyond);
  v.range.classList.toggle('beyond', beyond);
  if (beyond) note(v, `beyond the slider (${fmt(v.min)} to ${fmt(v.max)})`, 'beyond');
  saveValues();
  markPlot(v);
  replot(card);
}

function note(v, text, kind = '') {
  v.message.textContent = text;
  v.message.className = 'message ' + kind;
  if (kind === 'refused') v.box.setAttribute('aria-invalid', 'true'); else v.box.removeAttribute('aria-invalid');
}

function applyBox(card, v, event) {
  const read = readNumber(v.box.value);
  if ('error' in read) { note(v, read.error, 'refused'); return; }
  note(v, '');
  setValue(card, v, read.value, 'box');
  redraw(card, {kind: 'frame', start: event.timeStamp});
}

// Arrows move a slider by a hundredth of its range, with Shift by a
// thousandth; Page Up and Down by a tenth; Home and End to its ends.
function sliderKey(card, v, e) {
  const step = e.shiftKey ? v.fine : v.step;
  const moves = {ArrowRight: step, ArrowUp: step, ArrowLeft: -step, ArrowDown: -step,
    PageUp: step * PageFactor, PageDown: -step * PageFactor};
  const now = card.values.get(v.id), base = Number.isFinite(now) ? Math.max(v.min, Math.min(v.max, now)) : v.min;
  let value;
  if (e.key in moves) value = Math.round((base + moves[e.key]) / step) * step;
  else if (e.key === 'Home') value = v.min;
  else if (e.key === 'End') value = v.max;
  else return;
  e.preventDefault();
  value = Number(Math.max(v.min, Math.min(v.max, value)).toPrecision(12));
  setValue(card, v, value, 'key');
  redraw(card, {kind: 'frame', start: e.timeStamp});
}

// Sweeps a variable from its slider's low end to its high end and back;
// once done, or stopped, it goes back to the value it had.
function sweep(card, v) {
  if (v.timer) {
    clearInterval(v.timer);
    v.timer = null;
    v.sweepButton.textContent = 'Sweep';
    setValue(card, v, v.beforeSweep, 'sweep');
    redraw(card);
    return;
  }
  let step = 0;
  v.beforeSweep = card.values.get(v.id);
  v.sweepButton.textContent = 'Stop';
  v.timer = setInterval(() => {
    const k = step % (2 * PlaySteps), t = k <= PlaySteps ? k / PlaySteps : 2 - k / PlaySteps;
    setValue(card, v, v.min + t * (v.max - v.min), 'sweep');
    redraw(card);
    if (++step > 2 * PlaySteps) sweep(card, v);
  }, PlayStepMs);
}

function makeVariable(card, raw) {
  const id = raw.id, uid = `${card.id.replace('/', '-')}-v${id}`;
  const v = {id, label: raw.label || `variable ${id}`, ranged: false, min: 0, max: 0,
    plainUnit: raw.plain_unit || '', perPlain: fromJson(raw.per_plain) || 1};
  v.range = el('input', {type: 'range', id: uid + '-slider', 'data-var': id, step: 'any', disabled: ''});
  v.box = el('input', {type: 'text', id: uid + '-box', 'data-var-box': id, inputmode: 'decimal',
    autocomplete: 'off', spellcheck: 'false', 'aria-describedby': uid + '-message'});
  v.sweepButton = el('button', {type: 'button', 'data-sweep': id, title: 'sweep the slider from end to end and back'}, 'Sweep');
  v.reset = el('button', {type: 'button', 'data-reset': id, title: 'back to the value it opened with'}, 'Reset');
  v.plain = el('span', {class: 'plain', 'data-plain': id});
  v.message = el('span', {class: 'message', id: uid + '-message', 'data-message': id, role: 'status'});
  v.effect = el('div', {class: 'effect', 'data-effect': id});
  v.legend = el('div', {class: 'legend', 'data-legend': id});
  v.plotBox = el('div', {class: 'plot empty', 'data-plot': id, role: 'img', 'aria-label': 'response to ' + v.label});
  v.readout = el('div', {class: 'readout', 'data-readout': id});
  v.range.addEventListener('input', e => {
    const value = Number(v.range.value), taken = v.pointer ? draggedValue(v, value) : value;
    if (v.pointer) nextAhead(card, v);
    setValue(card, v, taken, taken === value ? 'slider' : 'pointer');
    redraw(card, {kind: 'frame', start: e.timeStamp});
  });
  followPointer(card, v);
  v.range.addEventListener('keydown', e => sliderKey(card, v, e));
  v.box.addEventListener('keydown', e => {
    if (e.key === 'Enter') { e.preventDefault(); applyBox(card, v, e); }
    if (e.key === 'Escape') { v.box.value = fmt(card.values.get(v.id)); note(v, ''); }
  });
  v.box.addEventListener('change', e => applyBox(card, v, e));
  v.sweepButton.addEventListener('click', () => sweep(card, v));
  v.reset.addEventListener('click', e => {
    setValue(card, v, v.start, 'reset');
    redraw(card, {kind: 'frame', start: e.timeStamp});
  });
  v.labels = [el('label', {for: uid + '-slider', class: 'name'}, v.label),
    el('label', {for: uid + '-box', class: 'visually-hidden'}, 'value of ' + v.label)];
  v.root = el('div', {class: 'var', 'data-variable': id},
    el('div', {class: 'row'}, v.labels[0], v.range, v.labels[1], v.box, v.plain, v.sweepButton, v.reset), v.message,
    v.effect, v.legend, v.plotBox, v.readout);
  return v;
}

// The slider's ends: the range the server found, widened to cover the
// loaded flight's values of the variable. True when they moved.
function spanSlider(v) {
  const flown = flight.spanOf(v.id);
  const min = flown ? Math.min(v.foundMin, flown[0]) : v.foundMin, max = flown ? Math.max(v.foundMax, flown[1]) : v.foundMax;
  if (v.min === min && v.max === max) return false;
  Object.assign(v, {min, max, line: null, step: niceStep(max - min, CoarseSteps), fine: niceStep(max - min, FineSteps)});
  v.range.min = min;
  v.range.max = max;
  return true;
}

// Takes a variable's range from the server; returns true when it is new.
function setRange(card, v, raw) {
  const min = fromJson(raw.min), max = fromJson(raw.max);
  if (!Number.isFinite(min) || !Number.isFinite(max)) return false;
  // Until the worker has found a variable's range (or when its code cannot
  // run), the slider spans a default one, and says so.
  const found = raw.range !== 'not found';
  v.effect.textContent = found ? effectText(v.id, raw.switches)
    : `${v.id}${Dot}range not found: the slider spans ${fmt(min)} to ${fmt(max)}`;
  if (v.ranged && v.foundMin === min && v.foundMax === max && v.found === found) return false;
  const provisional = v.ranged && !v.found;
  Object.assign(v, {foundMin: min, foundMax: max, found, ranged: true});
  spanSlider(v);
  v.range.disabled = false;
  const start = startOf(raw, min, max);
  if (v.start === undefined) {
    v.start = start;
    const restored = savedValue(card.id, v.id);
    v.opened = restored === undefined;
    card.values.set(v.id, v.opened ? start : restored);
  } else if (provisional && found) {
    // The real range replaces the default one; a value nobody set opens anew.
    if (v.opened) card.values.set(v.id, start);
    v.start = start;
  }
  setValue(card, v, card.values.get(v.id), 'range');
  return true;
}

// ---- the checks and the record tree -----------------------------------

// Checks that fail for one reason show it once.
function showChecks(card, checks) {
  const level = c => c.level || (c.passed ? 'pass' : 'fail');
  const groups = new Map();
  for (const c of checks) {
    const key = level(c) === 'pass' ? 'pass\0' + c.name : level(c) + '\0' + c.reason;
    if (!groups.has(key)) groups.set(key, {level: level(c), reason: c.reason, names: []});
    groups.get(key).names.push(c.name);
  }
  card.checks.replaceChildren(...[...groups.values()].map(g => el('li', {class: g.level, 'data-check': g.names.join(', ')},
    g.names.join(', ') + (g.level === 'pass' ? '' : ': ' + g.reason))));
}

// The record tree as nested sections; the ones the user opened stay open.
function treeNode(card, key, value, path) {
  if (value === null || typeof value !== 'object')
    return el('li', {}, el('span', {class: 'key'}, key + ': '), typeof value === 'string' ? value : JSON.stringify(value));
  const entries = Array.isArray(value) ? value.map((x, i) => [String(i), x]) : Object.entries(value);
  const label = (value && (value.kind || value.name)) ? `${key} (${value.kind || value.name})` : key;
  const d = el('details', {'data-path': path}, el('summary', {}, Array.isArray(value) ? `${label} [${value.length}]` : label),
    el('ul', {}, ...entries.map(([k, x]) => treeNode(card, k, x, path + '/' + k))));
  if (card.openTree.has(path)) d.open = true;
  d.addEventListener('toggle', () => (d.open ? card.openTree.add(path) : card.openTree.delete(path)));
  return d;
}

// The checks and the record tree. Checks the server could not be asked
// for are no verdict: the card says it waits for them, and asks again at
// the next answer from the server.
function loadDetails(card) {
  if (card.detailsAsked) return;
  card.detailsAsked = true;
  card.detailsDue = false;
  const waiting = why => {
    card.detailsDue = true;
    card.checks.replaceChildren(el('li', {class: 'waiting', 'data-waiting': ''}, `checks: ${why}; asking again\u2026`));
  };
  const checks = fetch('/api/validate?' + gaugeParams(card))
    .then(r => (r.ok ? r.json() : r.text().then(t => waiting(t.trim() || `the server answered ${r.status}`))))
    .then(result => result && showChecks(card, result.checks))
    .catch(() => waiting('the server does not answer'));
  const info = fetch('/api/info?' + gaugeParams(card)).then(r => (r.ok ? r.json() : r.text())).then(info => {
    card.info.replaceChildren(typeof info === 'string' ? el('p', {class: 'reason-text'}, info.trim())
      : el('ul', {class: 'tree'}, ...Object.entries(info).map(([k, x]) => treeNode(card, k, x, k))));
  }).catch(() => { card.detailsDue = true; });
  Promise.allSettled([checks, info]).then(() => { card.detailsAsked = false; });
}

// The server does not answer: every card says that it is being reached
// again, dimmed, until it answers.
function unreachable(card) {
  card.state.textContent = 'reaching the server again\u2026';
  card.root.classList.add('unreachable');
}

// ---- cards ------------------------------------------------------------

// A card's key: its module's stem, and for a module of several gauges the
// gauge's position after a slash.
function cardId(g) {
  return g.gauges > 1 ? `${g.stem}/${g.gauge}` : g.stem;
}

function makeCard(g) {
  const card = {id: cardId(g), stem: g.stem, gauge: g.gauge, version: null, values: new Map(), vars: [],
    openTree: new Set(), drawn: false, causes: [], requests: 0, shown: null, shownKey: null, kept: new Map(),
    asked: null, ahead: null, aheadAsked: null, failedAhead: null};
  card.title = el('h2', {}, g.name || g.stem);
  card.path = el('p', {class: 'path'}, g.path);
  card.state = el('p', {class: 'state', 'data-state': ''});
  card.reason = el('p', {class: 'reason', 'data-error': '', role: 'status'});
  card.view = el('div', {class: 'view failed'}, card.reason);
  card.notice = el('div', {class: 'notice'});
  card.controls = el('div', {class: 'controls'});
  card.checks = el('ul', {class: 'checks', 'data-checks': ''});
  card.info = el('div', {class: 'info', 'data-info': ''});
  const resetAll = el('button', {type: 'button', 'data-reset-card': ''}, 'Reset all');
  resetAll.addEventListener('click', e => {
    for (const v of card.vars) if (v.ranged) setValue(card, v, v.start, 'reset');
    redraw(card, {kind: 'frame', start: e.timeStamp});
  });
  card.root = el('section', {class: 'card', 'data-module': g.stem, 'data-position': g.gauge,
    'aria-label': g.name || g.stem},
    el('div', {class: 'head'}, card.title, resetAll), card.path, card.state, card.notice,
    el('div', {class: 'layout'}, card.view, card.controls),
    el('details', {open: '', 'data-section': 'checks'}, el('summary', {}, 'Checks'), card.checks),
    el('details', {'data-section': 'tree'}, el('summary', {}, 'Record tree'), card.info));
  return card;
}

// Brings a card up to what /api/gauges says of its module, in place; `back`
// when the server answers again after it did not: its workers are new, and
// everything is asked afresh.
function update(card, g, back) {
  const newBuild = back || card.version !== g.version;
  if (back) forgetPictures(card); // its pictures too, though the values and version be the same
  card.root.classList.remove('unreachable');
  card.version = g.version;
  card.root.dataset.version = g.version;
  if (g.name) { card.title.textContent = g.name; card.root.setAttribute('aria-label', g.name); }
  card.path.textContent = g.path;
  // A file that cannot be read names no variables: the card keeps the
  // controls of its last good build, dimmed, until it is good again.
  const kept = !!g.error && !g.variables.length && card.vars.length > 0;
  card.broken = kept;
  card.controls.classList.toggle('dimmed', kept);
  card.controls.inert = kept;
  const vars = kept ? [] : g.variables.filter(raw => raw.id !== 0);
  let order = !kept && vars.map(raw => raw.id).join() !== card.vars.map(v => v.id).join();
  if (order) {
    const old = new Map(card.vars.map(v => [v.id, v]));
    card.vars = vars.map(raw => old.get(raw.id) || makeVariable(card, raw));
    for (const [id, v] of old) if (!card.vars.includes(v)) { clearInterval(v.timer); card.values.delete(id); }
    card.controls.replaceChildren(...card.vars.map(v => v.root));
  }
  let ranged = false;
  vars.forEach((raw, i) => { ranged = setRange(card, card.vars[i], raw) || ranged; });
  const finding = !g.error && (g.ranges === 'finding' || card.vars.some(v => !v.ranged) || (!vars.length && !g.name));
  card.state.textContent = finding ? 'finding ranges\u2026' : '';
  card.root.classList.toggle('finding', finding);
  // Over the last picture only while the file is broken: a module that
  // crashes or hangs at these values has no picture at them.
  if (g.error !== card.lastError) showReason(card, g.error, kept);
  card.lastError = g.error;
  if (newBuild || card.detailsDue) loadDetails(card);
  if (!g.error && (newBuild || ranged) && card.vars.every(v => v.ranged && v.found)) {
    redraw(card);
    for (const v of card.vars) plot(card, v);
  }
}

let reachable = true;

function poll() {
  fetch('/api/gauges').then(r => (r.ok ? r.json() : Promise.reject(new Error(`the server answered ${r.status}`))))
    .then(({gauges}) => {
      const back = !reachable;
      reachable = true;
      document.getElementById('status').textContent =
        `${gauges.length} gauge${gauges.length === 1 ? '' : 's'}${Dot}updated ${new Date().toLocaleTimeString()}`;
      const main = document.getElementById('cards');
      for (const g of gauges) {
        if (!cards.has(cardId(g))) {
          const card = makeCard(g);
          cards.set(card.id, card);
          main.append(card.root);
        }
        update(cards.get(cardId(g)), g, back);
      }
      flight.apply();
    }).catch(e => {
      reachable = false;
      const why = e instanceof TypeError || !e.message ? 'the server does not answer' : e.message;
      document.getElementById('status').textContent = `${why}; reaching it again\u2026`;
      for (const card of cards.values()) unreachable(card);
    })
    .finally(() => setTimeout(poll, PollMs));
}

// ---- flight replay ----------------------------------------------------

// A flight file, by the rules `gaugehost animate --replay` reads it with
// (the README's "Flight files"): the first line names `t` and the variable
// ids; every later one is a row of decimal numbers (nan and inf for a
// variable too); time never goes back; blank lines only at the end.
// Returns {ids, times, columns}, or throws an Error whose message is the
// one line that says what is wrong and where.
function readFlight(text) {
  const trim = c => c.replace(/^[ \t\r]+|[ \t\r]+$/g, '');
  const quoted = c => `"${c.length <= MaxShownCell ? c : c.slice(0, MaxShownCell) + '...'}"`;
  const decimal = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/;
  const nonFinite = {'nan': NaN, 'inf': Infinity, '+inf': Infinity, '-inf': -Infinity};
  const used = text.search(/[^ \t\r\n][ \t\r\n]*$/);
  if (used < 0) throw new Error('the file is empty');
  const lines = text.slice(0, used + 1).split('\n'), ids = [], times = [], rows = [];
  let header = null, tAt = -1, lastTime = '';
  for (let n = 0; n < lines.length; ++n) {
    const cells = trim(lines[n]).split(',').map(trim);
    if (times.length === MaxFlightRows) throw new Error(`more than ${MaxFlightRows} rows`);
    const fail = message => { throw new Error(`line ${n + 1}: ${message}`); };
    if (!header) {
      cells.forEach((cell, c) => {
        if (cell === 't') {
          if (tAt >= 0) fail('the time column t appears twice');
          tAt = c;
        } else if (!/^\d{1,10}$/.test(cell) || Number(cell) === 0 || Number(cell) > MaxVariableId) {
          fail(`column ${c + 1} is ${quoted(cell)}, neither t nor a variable id`);
        } else if (ids.includes(Number(cell))) {
          fail(`variable ${cell} appears twice`);
        } else ids.push(Number(cell));
      });
      if (tAt < 0) fail('the header has no time column t');
      if (ids.length > MaxFlightVariables) fail(`more than ${MaxFlightVariables} variables`);
      header = cells;
      continue;
    }
    if (cells.length !== header.length) fail(`${cells.length} cells where the header has ${header.length}`);
    const row = cells.map((cell, c) => {
      const special = nonFinite[cell.toLowerCase()];
      const value = decimal.test(cell) ? Number(cell) : special;
      if (value === undefined) fail(`column ${header[c]} holds ${quoted(cell)}, not a number`);
      if (c === tAt && !Number.isFinite(value)) fail(`column t holds ${quoted(cell)}, not a finite time`);
      if (special === undefined && !Number.isFinite(value)) fail(`column ${header[c]} holds ${quoted(cell)}, out of range`);
      return value;
    });
    const t = row[tAt];
    if (times.length && t < times[times.length - 1]) fail(`time goes backwards, from t=${lastTime} to t=${cells[tAt]}`);
    lastTime = cells[tAt];
    times.push(t);
    rows.push(row);
  }
  if (!times.length) throw new Error('no rows after the header');
  const at = header.map((_, c) => c).filter(c => c !== tAt);
  const columns = at.map(c => Float64Array.from(rows, r => r[c]));
  // Each variable's least and greatest finite value; null where it has none.
  const spans = columns.map(column => {
    const finite = column.filter(Number.isFinite);
    return finite.length ? [finite.reduce((a, b) => Math.min(a, b)), finite.reduce((a, b) => Math.max(a, b))] : null;
  });
  return {ids, times: Float64Array.from(times), columns, spans};
}

// "1 row", "2 rows".
function counted(n, noun) { return `${n} ${noun}${n === 1 ? '' : 's'}`; }

const flight = {
  data: null, t: 0, playing: false, speed: 1, row: -1, last: 0,
  els: {},

  init() {
    for (const id of ['flight-file', 'replay-flight', 'replay-play', 'replay-time', 'replay-clock', 'replay-speed',
    'replay-message'])
      this.els[id] = document.getElementById(id);
    const e = this.els;
    e['flight-file'].addEventListener('change', () => e['flight-file'].files[0] && this.load(e['flight-file'].files[0]));
    e['replay-play'].addEventListener('click', () => this.toggle());
    e['replay-time'].addEventListener('input', () => this.seek(Number(e['replay-time'].value)));
    e['replay-speed'].addEventListener('change', () => { this.speed = Number(e['replay-speed'].value); });
    document.addEventListener('dragover', ev => { ev.preventDefault(); document.body.classList.add('dropping'); });
    document.addEventListener('dragleave', () => document.body.classList.remove('dropping'));
    document.addEventListener('drop', ev => {
      ev.preventDefault();
      document.body.classList.remove('dropping');
      if (ev.dataTransfer.files[0]) this.load(ev.dataTransfer.files[0]);
    });
  },

  say(text, kind) {
    this.els['replay-message'].textContent = text;
    this.els['replay-message'].className = kind || '';
  },

  // The least and greatest value the loaded flight gives variable `id`, or null.
  spanOf(id) {
    const c = this.data ? this.data.ids.indexOf(id) : -1;
    return c < 0 ? null : this.data.spans[c];
  },

  // A bad file changes nothing: the flight before it stays loaded, and
  // stays named; the chooser lets go of the refused file.
  refuse(file, message) {
    this.say(`${file.name}: ${message}`, 'refused');
    this.els['flight-file'].value = '';
  },

  load(file) {
    if (file.size > MaxFlightBytes) { this.refuse(file, `larger than ${MaxFlightBytes >> 20} MiB`); return; }
    file.text().then(text => {
      let data;
      try { data = readFlight(text); } catch (err) { this.refuse(file, err.message); return; }
      this.data = data;
      this.playing = false;
      const e = this.els, end = data.times[data.times.length - 1];
      e['replay-time'].min = data.times[0];
      e['replay-time'].max = end;
      e['replay-time'].disabled = e['replay-play'].disabled = false;
      e['replay-play'].textContent = 'Play';
      e['replay-flight'].textContent = file.name;
      const what = `${file.name}: ${counted(data.times.length, 'row')}, ${fmt(end - data.times[0])} s of ${data.ids.join(', ')}`;
      const unread = data.ids.filter(id => ![...cards.values()].some(card => card.vars.some(v => v.id === id)));
      if (!unread.length) this.say(what, 'loaded');
      else if (unread.length === data.ids.length) this.say(`${what}; no card reads any of them: nothing moves`, 'unread');
      else this.say(`${what}; no card reads ${unread.join(', ')}`, 'unread');
      // Every slider covers the flight's values.
      for (const card of cards.values())
        for (const v of card.vars) if (v.ranged && spanSlider(v)) setValue(card, v, card.values.get(v.id), 'range');
      this.seek(data.times[0]);
    });
  },

  toggle() {
    if (!this.data) return;
    this.playing = !this.playing;
    const end = this.data.times[this.data.times.length - 1];
    if (this.playing && this.t >= end) this.seek(this.data.times[0]);
    this.els['replay-play'].textContent = this.playing ? 'Pause' : 'Play';
    this.last = performance.now();
    if (this.playing) requestAnimationFrame(now => this.tick(now));
  },

  tick(now) {
    if (!this.playing || !this.data) return;
    const end = this.data.times[this.data.times.length - 1];
    this.t = Math.min(end, this.t + ((now - this.last) / 1000) * this.speed);
    this.last = now;
    this.show(performance.now());
    if (this.t >= end) this.toggle();
    else requestAnimationFrame(n => this.tick(n));
  },

  seek(t) {
    this.t = t;
    this.row = -1;
    for (const card of cards.values()) card.flightRow = undefined;
    this.show(performance.now());
  },

  // The last row at or before the flight's time, through every card that
  // reads any of its variables.
  show(start) {
    const {times} = this.data;
    let lo = 0, hi = times.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (times[mid] <= this.t) lo = mid; else hi = mid - 1;
    }
    this.els['replay-time'].value = this.t;
    this.els['replay-clock'].textContent = `${fmt(this.t)} s`;
    this.els['replay-clock'].dataset.row = lo;
    if (lo === this.row) return;
    this.row = lo;
    this.apply(start);
  },

  apply(start = performance.now()) {
    if (!this.data || this.row < 0) return;
    for (const card of cards.values()) {
      if (card.flightRow === this.row) continue;
      let reads = false;
      this.data.ids.forEach((id, c) => {
        const v = card.vars.find(x => x.id === id);
        if (!v || !v.ranged) return;
        reads = true;
        if (!Object.is(card.values.get(id), this.data.columns[c][this.row])) setValue(card, v, this.data.columns[c][this.row], 'replay');
      });
      if (reads) {
        card.flightRow = this.row;
        redraw(card, {kind: 'replay', start});
      }
    }
  },
};

// The read-out below each plot replaces dygraphs' own legend.
if (window.Dygraph) Dygraph.PLUGINS = Dygraph.PLUGINS.filter(p => p !== Dygraph.Plugins.Legend);
flight.init();
window.addEventListener('hashchange', followAddress);
poll();
