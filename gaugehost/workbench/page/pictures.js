// A card's pictures: where each is asked for, kept and shown, and the
// measures of how long that took. Every picture shown is the frame
// /api/pixels drew at the values it is kept under: its key, the module's
// build and the card's values.
//
// Asked for, three ways, one at a time each, first things first:
//  - the card's own request (ask), for the values it has, one in flight; the
//    latest values go next, never a queue of stale ones;
//  - read ahead (readAhead), beside it, the value a dragged slider takes
//    next if the pointer moves on as it moved last;
//  - the sliders' positions (readPositions), while the card asks nothing
//    else, PositionsInFlight at a time: the pictures of every pixel position
//    of each slider, at the card's other values, nearest the thumb first and
//    the slider the hand is on first (before the hand has come, an
//    element's own first), so that a hand dragging it finds its pictures
//    there; while a slider is held, only its own.
// Kept: the last KeptPictures shown or read ahead, used least recently
// dropped first; the sliders' positions beside them.
// Shown (show): in the one canvas of the card. The card numbers each set of
// values it takes (taken); a picture is shown only while its values were
// taken later than those of the picture shown, so that no answer that comes
// late, nor one read ahead for values the card never took, steps the card
// back or aside.

import {query} from './cards.js';
import {el} from './dom.js';
import {numberText} from './numbers.js';
import {inView, Picture} from './view.js';
import {positionValues} from './sliders.js';

export const BusyStatus = 503;
const BusyRetryMs = 250, UnansweredRetryMs = 1000;
const KeptPictures = 32;
// What the positions of a card's sliders may hold, in bytes of pixels: every
// position of a 640-pixel slider of a 278-pixel dial, with room to spare.
const PositionBytes = 256 << 20;
// Positions asked for at once: the worker draws one while the page reads another.
const PositionsInFlight = 2;

// The picture state of a new card.
export function pictureState(card) {
  card.canvas = el('canvas', {hidden: ''});
  card.view.prepend(card.canvas);
  Object.assign(card, {drawn: false, causes: [], requests: 0, shownKey: null, shownAt: 0, taken: 0,
    takenAt: new Map(), kept: new Map(), positions: new Map(), pixels: new Map(), positionBytes: 0, asked: null, ahead: null, aheadAsked: null,
    positionsAsked: new Set(), failedAhead: null, refusedKey: null});
  card.view.dataset.kept = 0;
  card.view.dataset.positions = 0;
}

function valuesKey(card) {
  return JSON.stringify(card.vars.map(v => [v.id, numberText(card.values.get(v.id))]));
}

// What a picture is drawn from: the module's build and the card's values.
function pictureKey(card) { return `${card.version}\n${valuesKey(card)}`; }

// What the image box shows instead of a picture; '' for the picture. A
// broken build (`stale`) keeps the last good picture, dimmed, with its
// reason across the card above it, where a long line can be read; values
// the module fails at show the reason alone in the picture's place, since
// the last picture was drawn at other values.
export function showReason(card, text, stale) {
  const aside = !!text && card.drawn && stale;
  card.reason.textContent = text;
  (aside ? card.notice : card.view).append(card.reason);
  card.view.classList.toggle('failed', !!text && !aside);
  card.view.classList.toggle('stale', aside);
}

// The card has taken its values: numbered, unless they are the ones it has.
function take(card, key) {
  if (card.takenAt.get(key) === card.taken) return;
  card.takenAt.set(key, ++card.taken);
  // Values taken before those shown can never be shown again until taken anew.
  for (const [k, at] of card.takenAt) if (at < card.shownAt) card.takenAt.delete(k);
}

// True when the picture or refusal of `key` may take the place of what is
// shown: its values were taken after those shown.
function newer(card, key) {
  const at = card.takenAt.get(key);
  return at !== undefined && at > card.shownAt;
}

// Shows the card's values: their picture if it is kept, else asks for it.
// One request answers with the picture or with the reason there is none,
// so a value at which the module hangs costs one timeout: a frame refused
// as busy is asked again after a moment, one with no answer at all after a
// second, and any other refusal shows its reason (over the last picture
// while the module's file is broken), once for values taken once.
// Each of `causes` is what the frame answers ({kind: 'frame' | 'pointer' | 'replay',
// start}); it is answered by the first picture painted that was asked for
// after it, or at the values it came at, or by a picture of the card's
// values at the time; of each kind the earliest cause not yet answered is
// the one measured, but for a pointer's, measured from the pointer event
// whose value the painted picture shows. A card out of view asks once it
// comes into view.
export function redraw(card, ...causes) {
  if (!inView(card, Picture, () => redraw(card))) return;
  const key = pictureKey(card);
  if (card.refusedKey !== key) card.refusedKey = null;
  take(card, key);
  for (const cause of causes) if (cause) card.causes.push({...cause, key, after: card.requests});
  if (card.shownKey !== key && kept(card, key)) show(card, key);
  if (card.shownKey === key) {
    measurePaint(card, key, Infinity);
    return readAhead(card);
  }
  if (card.refusedKey === key || card.asked !== null || card.aheadAsked === key || card.positionsAsked.has(key)) return;
  const failed = card.failedAhead;
  if (failed && failed.key === key) {
    card.failedAhead = null; // shown once: these values taken again are asked again
    return refuse(card, key, failed.text);
  }
  ask(card, key, query(card), valuesKey(card), 'own');
  readAhead(card);
}

// Asks for the picture of `key`, drawn at the values `params` and `vars`
// give: the card's own (`way` 'own'), read ahead ('ahead') or a position
// of `slider` ('position'), the last two for values the card may never take.
// A picture is kept, and shown once the card's values are its own; a
// refusal of one read ahead or of a position is kept for the values it came
// at (but for busy, or no answer), and shown instead of asking if the card
// takes them next.
function ask(card, key, params, vars, way, slider = null) {
  const slot = {own: 'asked', ahead: 'aheadAsked'}[way];
  if (slot) card[slot] = key; else card.positionsAsked.add(key);
  const number = ++card.requests;
  const url = new URL('/api/pixels?' + params, location.href).href, sent = performance.now();
  const wait = ms => new Promise(resume => setTimeout(resume, ms));
  // Refused: false, so that nothing is shown; asked again after a moment when busy.
  const refused = (status, text) => {
    const reason = text.trim() || `the server answered ${status}`;
    if (way === 'own' && status === BusyStatus) return wait(BusyRetryMs).then(() => false);
    if (way === 'own') refuse(card, key, reason);
    else if (status !== BusyStatus) card.failedAhead = {key, text: reason};
    if (way === 'position') stopPositions(card, slider);
    return false;
  };
  fetch(url).then(r => {
    if (!r.ok) return r.text().then(text => refused(r.status, text));
    return r.arrayBuffer().then(bytes => readPixels(bytes));
  }).then(image => {
    if (image === false || card.version === null || !key.startsWith(`${card.version}\n`)) return;
    const picture = {image, vars};
    if (way === 'position') keepPosition(card, key, picture, slider);
    else keep(card, key, picture);
    measureRequest(card, url, sent, performance.now());
    if (key === card.shownKey || !newer(card, key)) return;
    show(card, key);
    measurePaint(card, key, number);
  }).catch(e => {
    if (way !== 'own' && e.unreadable) card.failedAhead = {key, text: e.message};
    if (way === 'position') stopPositions(card, slider);
    if (way !== 'own') return;
    if (e.unreadable) return refuse(card, key, e.message);
    card.shownKey = null;
    card.view.classList.toggle('stale', card.drawn);
    return wait(UnansweredRetryMs);
  }).finally(() => {
    if (slot) card[slot] = null; else card.positionsAsked.delete(key);
    // The card's values go next, if their picture is not shown yet.
    if (card.shownKey !== pictureKey(card) && card.refusedKey !== pictureKey(card)) redraw(card);
    else readAhead(card);
  });
}

// A refusal of the card's values `key`, shown if they are newer than what
// is shown; those values are not asked again until taken anew.
function refuse(card, key, reason) {
  if (!newer(card, key) && key !== card.shownKey) return;
  card.refusedKey = key;
  card.shownKey = null;
  card.shownAt = card.takenAt.get(key) || card.shownAt;
  showReason(card, reason, card.broken);
}

// A dragged slider's next value, one more step of the pointer's last
// (sliders.js sets card.ahead), is asked for beside the card's own, so that
// its picture is often there by the time the pointer is; when there is
// none, the sliders' positions are.
export function readAhead(card) {
  const next = card.ahead;
  if (!next || card.aheadAsked !== null) return readPositions(card);
  card.ahead = null;
  if (!next.v.pointer) return readPositions(card);
  const [key, params, vars] = at(card, next.v, next.value);
  if (key === card.shownKey || key === card.asked || kept(card, key) || (card.failedAhead && card.failedAhead.key === key))
    return readPositions(card);
  ask(card, key, params, vars, 'ahead');
}

// The key, request and values of the card's values with `v` at `value`.
function at(card, v, value) {
  const now = card.values.get(v.id);
  card.values.set(v.id, value);
  const found = [pictureKey(card), query(card), valuesKey(card)];
  card.values.set(v.id, now);
  return found;
}

// The positions of the card's sliders: once nothing else is asked, the
// picture of each position not kept yet, the nearest to the thumb first, at
// the card's other values as they are now; those of the slider the hand is
// on or was on last (card.handOn) first, then the others' (an element's own
// variable before the gauge's), but none of the others' while a slider is
// held: each of its moves changes the others' other values. Pictures alike
// pixel for pixel are held once; all of them in at most PositionBytes.
function readPositions(card) {
  while (card.positionsAsked.size < PositionsInFlight && readPosition(card)) continue;
}

// Asks for the next position to read; false when there is none to ask now.
function readPosition(card) {
  if (card.asked !== null || card.aheadAsked !== null || card.broken || card.lastError ||
      card.shownKey !== pictureKey(card)) return false;
  const holding = card.handOn && card.handOn.pointer;
  const others = holding ? [] : card.vars.filter(v => v !== card.handOn).sort((a, b) => b.element - a.element);
  const sliders = [card.handOn, ...others].filter(v => v && v.ranged);
  for (const v of sliders) {
    const held = positionsOf(card, v);
    if (held.full || held.asked) continue;
    const values = positionValues(v), now = card.values.get(v.id);
    let from = values.findIndex(x => x >= now);
    if (from < 0) from = values.length - 1;
    for (let d = 0; d <= values.length; ++d)
      for (const k of d ? [from + d, from - d] : [from]) {
        if (k < 0 || k >= values.length || held.done[k]) continue;
        held.done[k] = 1; // asked for once at these values
        const [key, params, vars] = at(card, v, values[k]);
        if (held.pictures.has(key)) continue;
        // One kept already is held as a position too: what is kept may go.
        const known = keptPicture(card, key);
        held.waiting.add(key);
        if (known) { keepPosition(card, key, known, v); continue; }
        ask(card, key, params, vars, 'position', v);
        return true;
      }
    held.asked = true; // each asked for, some perhaps still on their way
  }
  return false;
}

// The positions held of slider `v` at the card's other values and build;
// those held at others are let go.
function positionsOf(card, v) {
  const others = JSON.stringify([card.version, positionValues(v).length, v.min, v.max,
    card.vars.filter(x => x !== v).map(x => numberText(card.values.get(x.id)))]);
  const held = card.positions.get(v.id);
  if (held && held.others === others) return held;
  if (held) dropPositions(card, v.id);
  const fresh = {others, pictures: new Map(), done: new Uint8Array(positionValues(v).length),
    waiting: new Set(), asked: false, full: false};
  card.positions.set(v.id, fresh);
  return fresh;
}

function dropPositions(card, id) {
  for (const picture of card.positions.get(id).pictures.values()) {
    const same = card.pixels.get(picture.digest);
    if (--same.uses === 0) {
      card.pixels.delete(picture.digest);
      card.positionBytes -= picture.image.data.byteLength;
    }
  }
  card.positions.delete(id);
  countPositions(card);
}

// The card's `.view` carries the number of positions it holds, as
// `data-positions`, and each slider the number of its own.
function countPositions(card) {
  card.view.dataset.positions = [...card.positions.values()].reduce((n, held) => n + held.pictures.size, 0);
  for (const v of card.vars || []) {
    const held = card.positions.get(v.id);
    if (v.range) v.range.dataset.positions = held ? held.pictures.size : 0;
  }
}

// Holds `picture` as slider `v`'s position `key`, its pixels shared with
// any position alike; when they would pass PositionBytes, the positions of
// the other sliders make room for the hand's, and any other's reading stops.
function keepPosition(card, key, picture, v) {
  const held = card.positions.get(v.id);
  // Not held: an answer for positions since let go (the card's other values changed).
  if (!held || held.full || !held.waiting.delete(key)) return;
  const {image} = picture, digest = pixelsDigest(image);
  let same = card.pixels.get(digest);
  while (!same && card.positionBytes + image.data.byteLength > PositionBytes) {
    const other = v !== card.handOn ? undefined
      : [...card.positions.keys()].find(id => id !== v.id && card.positions.get(id).pictures.size);
    if (other === undefined) { held.full = true; return; }
    dropPositions(card, other);
  }
  if (same && !samePixels(same.image, image)) same = null; // alike only in their digest
  if (!same) {
    same = {image, uses: 0};
    card.pixels.set(same.digest = digest + (card.pixels.has(digest) ? `+${card.requests}` : ''), same);
    card.positionBytes += image.data.byteLength;
  }
  ++same.uses;
  held.pictures.set(key, {image: same.image, vars: picture.vars, digest: same.digest});
  countPositions(card);
}

// A digest of a picture's pixels (FNV-1a over its words), to find those alike.
function pixelsDigest(image) {
  const words = new Uint32Array(image.data.buffer, image.data.byteOffset, image.data.byteLength >> 2);
  let h = 2166136261;
  for (let i = 0; i < words.length; ++i) h = Math.imul(h ^ words[i], 16777619);
  return `${image.width}x${image.height}:${h >>> 0}`;
}

function samePixels(a, b) {
  if (a.width !== b.width || a.height !== b.height) return false;
  const x = new Uint32Array(a.data.buffer, a.data.byteOffset, a.data.byteLength >> 2);
  const y = new Uint32Array(b.data.buffer, b.data.byteOffset, b.data.byteLength >> 2);
  for (let i = 0; i < x.length; ++i) if (x[i] !== y[i]) return false;
  return true;
}

// A position refused, or not answered: the rest of that slider's wait until
// the card's other values or its build change, so that a value at which the
// module hangs costs the card one timeout, not one for every position.
function stopPositions(card, v) {
  const held = card.positions.get(v.id);
  if (held) held.full = true;
}

// Reads a frame as /api/pixels sends it (its width and height as 32-bit
// little-endian words, then its rows, 4 bytes a pixel) into an ImageData.
const PixelsHeaderBytes = 8, BytesPerPixel = 4, MaxPictureSide = 1 << 15;

function readPixels(bytes) {
  const size = new DataView(bytes, 0, Math.min(bytes.byteLength, PixelsHeaderBytes));
  const w = size.byteLength === PixelsHeaderBytes ? size.getUint32(0, true) : 0, h = w ? size.getUint32(4, true) : 0;
  if (!w || !h || w > MaxPictureSide || h > MaxPictureSide || bytes.byteLength !== PixelsHeaderBytes + w * h * BytesPerPixel)
    throw Object.assign(new Error('the picture the server sent cannot be read'), {unreadable: true});
  return new ImageData(new Uint8ClampedArray(bytes, PixelsHeaderBytes), w, h);
}

function kept(card, key) {
  return card.kept.has(key) || [...card.positions.values()].some(held => held.pictures.has(key));
}

// The kept picture of `key`, or the position's.
function keptPicture(card, key) {
  if (card.kept.has(key)) return card.kept.get(key);
  for (const held of card.positions.values()) if (held.pictures.has(key)) return held.pictures.get(key);
}

// Keeps `picture` as the one of `key`, the one used last; the one used
// longest ago goes when there are more than KeptPictures.
function keep(card, key, picture) {
  card.kept.delete(key);
  card.kept.set(key, picture);
  if (card.kept.size > KeptPictures) card.kept.delete(card.kept.keys().next().value);
  card.view.dataset.kept = card.kept.size;
}

// Paints the kept picture of `key` into the card's canvas.
function show(card, key) {
  const picture = keptPicture(card, key), canvas = card.canvas;
  if (card.kept.has(key)) keep(card, key, picture);
  const {image} = picture;
  if (canvas.width !== image.width) canvas.width = image.width;
  if (canvas.height !== image.height) canvas.height = image.height;
  canvas.getContext('2d').putImageData(image, 0, 0);
  canvas.dataset.vars = picture.vars;
  canvas.hidden = false;
  canvas.setAttribute('data-gauge', '');
  card.drawn = true;
  card.shownKey = key;
  card.shownAt = card.takenAt.get(key);
  card.refusedKey = null;
  showReason(card, '');
}

// Forgets every picture kept (the server's workers are new), keeping the
// one shown on the canvas until another takes its place.
export function forgetPictures(card) {
  card.kept.clear();
  card.view.dataset.kept = 0;
  card.positions.clear();
  countPositions(card);
  card.pixels.clear();
  card.positionBytes = 0;
  card.shownKey = null;
  card.failedAhead = null;
  card.refusedKey = null;
}

// Measures, at the frame that paints it, every cause the picture of `key`
// (request `number`) answers, and for a drag (a frame or pointer cause) the
// wait from the picture shown to that frame. A picture shown over in the
// same frame is not painted, and answers nothing.
function measurePaint(card, key, number) {
  const answered = card.causes.filter(c => c.key === key || c.after < number);
  if (!answered.length) return;
  card.causes = card.causes.filter(c => !answered.includes(c));
  const earliest = new Map();
  for (const c of answered) if (!earliest.has(c.kind)) earliest.set(c.kind, c);
  // A pointer's: from the event that moved the slider to these values.
  const own = answered.filter(c => c.kind === 'pointer' && c.key === key);
  if (own.length) earliest.set('pointer', own[own.length - 1]);
  else earliest.delete('pointer');
  const shown = performance.now();
  requestAnimationFrame(frameTime => {
    if (card.shownKey !== key) return;
    const painted = performance.now();
    for (const c of earliest.values())
      performance.measure(`${c.kind}:${card.id}`, {start: c.start, end: c.kind === 'pointer' ? displayed(c, frameTime) : painted});
    if (earliest.has('frame') || earliest.has('pointer'))
      performance.measure(`frame-paint:${card.id}`, {start: shown, end: painted});
  });
}

// When the display frame that paints a pointer's picture shows it: at that
// frame's own time (the one its callbacks are given), not at the callback,
// which runs once the frame has handed its input over and painted the
// picture into the canvas. The browser hands a pointer's moves over once a
// frame, at its start, so the first frame that can show a move begins 0 to
// one frame after it; one whose start came before the move (its work began
// late) shows it at once, 0.
function displayed(cause, frameTime) { return Math.max(cause.start, frameTime); }

// Measures the parts of a picture's request, whichever way it was asked,
// once it is read (at `read`): the request (sent at `sent` to its last byte
// received) and the reading (that byte to the picture read: the page's part).
function measureRequest(card, url, sent, read) {
  requestAnimationFrame(() => {
    const timing = performance.getEntriesByName(url, 'resource').filter(t => t.startTime >= sent).pop();
    if (!timing) return;
    performance.measure(`frame-request:${card.id}`, {start: sent, end: timing.responseEnd});
    performance.measure(`frame-load:${card.id}`, {start: timing.responseEnd, end: read});
  });
}
// A page open for long asks for many pictures: their timings make room.
performance.addEventListener('resourcetimingbufferfull', () => performance.clearResourceTimings());
