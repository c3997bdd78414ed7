// A variable's controls: its slider, its box, its sweep and reset, the
// range the server found for it, and a dragged slider read ahead of the
// browser's own value.

import {saveValues, savedValue} from './address.js';
import {Dot, el} from './dom.js';
import {fmt, fromJson, niceStep, numberText, readNumber} from './numbers.js';
import {redraw} from './pictures.js';
import {markPlot, replot} from './plots.js';
import {flight} from './replay.js';

const PlayStepMs = 50, PlaySteps = 60, CoarseSteps = 100, FineSteps = 1000, PageFactor = 10;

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
export function setValue(card, v, value, from) {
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

export function makeVariable(card, raw) {
  const id = raw.id, uid = `${card.uid}-v${id}`;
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
export function spanSlider(v) {
  const flown = flight.spanOf(v.id);
  const min = flown ? Math.min(v.foundMin, flown[0]) : v.foundMin, max = flown ? Math.max(v.foundMax, flown[1]) : v.foundMax;
  if (v.min === min && v.max === max) return false;
  Object.assign(v, {min, max, line: null, step: niceStep(max - min, CoarseSteps), fine: niceStep(max - min, FineSteps)});
  v.range.min = min;
  v.range.max = max;
  return true;
}

// Takes a variable's range from the server; returns true when it is new.
export function setRange(card, v, raw) {
  const min = fromJson(raw.min), max = fromJson(raw.max);
  if (!Number.isFinite(min) || !Number.isFinite(max)) return false;
  // Until the worker has found a variable's range (or when its code cannot
  // run), the slider spans a default one, and says so, with what the
  // search met when it crashed or hung.
  const found = raw.range !== 'not found';
  const why = card.rangesError ? ` (${card.rangesError})` : '';
  v.effect.textContent = found ? effectText(v.id, raw.switches)
    : `${v.id}${Dot}range not found${why}: the slider spans ${fmt(min)} to ${fmt(max)}`;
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
