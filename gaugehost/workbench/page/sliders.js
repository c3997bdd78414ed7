// A variable's controls: its slider, its box, its sweep and reset, the
// range the server found for it, and a slider dragged by a hand.

import {saveValues, savedValue} from './address.js';
import {Dot, el} from './dom.js';
import {fmt, fromJson, niceStep, numberText, readNumber} from './numbers.js';
import {readAhead, redraw} from './pictures.js';
import {markPlot, replot} from './plots.js';
import {flight} from './replay.js';

const PlayStepMs = 50, PlaySteps = 60, CoarseSteps = 100, FineSteps = 1000, PageFactor = 10;

// ---- a slider dragged by a hand -------------------------------------------

// While its pointer holds it, a slider takes the nearest of its positions:
// its span cut into as many equal steps as the slider is pixels wide, so
// that a hand's drag takes values whose pictures the card reads while it is
// idle (pictures.js, readPositions). The browser hands a dragged slider's
// value over once a display frame, after the frame's pointer event: the
// frame answers that event. The value one more of the pointer's last steps
// on is read ahead (card.ahead).
export function positionValues(v) {
  if (v.width === undefined) v.width = v.range.getBoundingClientRect().width;
  const n = Math.max(1, Math.round(v.width));
  const grid = v.grid;
  if (grid && grid.n === n && grid.min === v.min && grid.max === v.max) return grid.values;
  const values = Array.from({length: n + 1}, (_, k) => (k === n ? v.max : v.min + (v.max - v.min) * k / n));
  v.grid = {n, min: v.min, max: v.max, values};
  return values;
}

// The position nearest `value`.
function positionOf(v, value) {
  const values = positionValues(v), n = values.length - 1;
  const k = v.max > v.min ? Math.round((value - v.min) / (v.max - v.min) * n) : 0;
  return Math.max(0, Math.min(n, k));
}

function followPointer(card, v) {
  // The slider a hand is on is the one whose positions the card reads.
  const handOn = () => {
    if (card.handOn === v) return;
    card.handOn = v;
    readAhead(card);
  };
  v.range.addEventListener('pointerenter', handOn);
  v.range.addEventListener('focus', handOn);
  v.range.addEventListener('pointerdown', e => {
    handOn();
    v.pointer = {at: e.timeStamp, position: null, step: 0};
  });
  const release = () => {
    if (!v.pointer) return;
    v.pointer = null;
    card.ahead = null;
    replot(card);
    readAhead(card); // the other sliders' positions again
  };
  addEventListener('pointerup', release);
  addEventListener('pointercancel', release);
  addEventListener('pointermove', e => { if (v.pointer) v.pointer.at = e.timeStamp; });
}

// The value a dragged slider's input event gives it; reads ahead its next.
function dragged(card, v, value) {
  const values = positionValues(v), k = positionOf(v, value), p = v.pointer;
  if (p.position !== null && k !== p.position) p.step = k - p.position;
  p.position = k;
  const next = k + p.step;
  card.ahead = p.step && next >= 0 && next < values.length ? {v, value: values[next]} : null;
  return values[k];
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
  // The ends exactly: rounded, an end could read as lying beyond the value.
  if (beyond) note(v, `beyond the slider (${numberText(v.min)} to ${numberText(v.max)})`, 'beyond');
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
  const v = {id, label: raw.label || `variable ${id}`, element: !!raw.element, ranged: false, min: 0, max: 0,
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
    const value = Number(v.range.value);
    if (!v.pointer) {
      setValue(card, v, value, 'slider');
      return redraw(card, {kind: 'frame', start: e.timeStamp});
    }
    setValue(card, v, dragged(card, v, value), 'slider');
    redraw(card, {kind: 'frame', start: e.timeStamp}, {kind: 'pointer', start: v.pointer.at});
  });
  followPointer(card, v);
  // Its length, kept as it changes, so that a drag reads no layout.
  new ResizeObserver(([entry]) => { v.width = entry.borderBoxSize[0].inlineSize; }).observe(v.range);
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
  Object.assign(v, {min, max, step: niceStep(max - min, CoarseSteps), fine: niceStep(max - min, FineSteps)});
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
