// A card's pictures: where each is asked for, kept, painted and shown,
// and the measures of how long that took.

import {query} from './cards.js';
import {el} from './dom.js';
import {numberText} from './numbers.js';
import {inView, Picture} from './view.js';

export const BusyStatus = 503;
const BusyRetryMs = 250, UnansweredRetryMs = 1000;

function valuesKey(card) {
  return JSON.stringify(card.vars.map(v => [v.id, numberText(card.values.get(v.id))]));
}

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
// the one measured. A card out of view asks once it comes into view.
export function redraw(card, cause) {
  if (!inView(card, Picture, () => redraw(card))) return;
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
export function forgetPictures(card) {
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
