// The cards, one per gauge served, each brought up to date in place from
// what /api/gauges says of it.

import {loadDetails} from './checks.js';
import {el} from './dom.js';
import {numberText} from './numbers.js';
import {forgetPictures, pictureState, readAhead, redraw, showReason} from './pictures.js';
import {plot} from './plots.js';
import {makeVariable, setRange, setValue} from './sliders.js';

export const cards = new Map(); // card.id -> card: its module's stem and its gauge's position (cardId)

// The parameters that name a card's gauge.
export function gaugeParams(card) {
  return new URLSearchParams({module: card.stem, gauge: card.gauge});
}

export function query(card, extra = {}, without = null) {
  const p = gaugeParams(card);
  for (const [k, v] of Object.entries(extra)) p.set(k, v);
  for (const [id, v] of card.values)
    if (id !== without) p.set('v' + id, numberText(v));
  return p.toString();
}

// The server does not answer: every card says that it is being reached
// again, dimmed, until it answers.
export function unreachable(card) {
  card.state.textContent = 'reaching the server again\u2026';
  card.root.classList.add('unreachable');
}

// ---- cards ------------------------------------------------------------

// A card's key, in the map and in the address: its module's stem, a dot and
// its gauge's position, in every module. The position is the digits after
// the last dot, so no two gauges share a key, even where one module's stem
// is another's with a dot and digits after it (`Test_Panel` gauge 1 and
// `Test_Panel.1` the file, `Test_Panel.1.gau`).
export function cardId(g) {
  return `${g.stem}.${g.gauge}`;
}

let cardsMade = 0; // numbers each card's element ids, which stems cannot spell

// Beside a card's title, which of the served gauges it is, since titles
// repeat (copies of a module, gauges of one module of one name): "STEM",
// or "STEM, gauge 2 of 3".
function whichText(g) {
  return g.gauges > 1 ? `${g.stem}, gauge ${g.gauge} of ${g.gauges}` : g.stem;
}

export function makeCard(g) {
  const card = {id: cardId(g), uid: `card${++cardsMade}`, stem: g.stem, gauge: g.gauge, version: null, values: new Map(),
    vars: [], openTree: new Set(), handOn: null};
  card.title = el('h2', {}, g.name || g.stem);
  card.which = el('span', {class: 'which', 'data-which': ''}, whichText(g));
  card.path = el('p', {class: 'path'}, g.path);
  card.state = el('p', {class: 'state', 'data-state': ''});
  card.reason = el('p', {class: 'reason', 'data-error': '', role: 'status'});
  card.view = el('div', {class: 'view failed'}, card.reason);
  pictureState(card);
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
    el('div', {class: 'head'}, el('div', {class: 'names'}, card.title, card.which), resetAll), card.path, card.state, card.notice,
    el('div', {class: 'layout'}, card.view, card.controls),
    el('details', {open: '', 'data-section': 'checks'}, el('summary', {}, 'Checks'), card.checks),
    el('details', {'data-section': 'tree'}, el('summary', {}, 'Record tree'), card.info));
  // A hand near the card: its sliders' positions are read while it is idle.
  card.root.addEventListener('pointerenter', () => {
    if (card.handOn) return;
    card.handOn = card.vars.find(v => v.ranged) || null;
    readAhead(card);
  });
  return card;
}

// Brings a card up to what /api/gauges says of its module, in place; `back`
// when the server answers again after it did not: its workers are new, and
// everything is asked afresh.
export function update(card, g, back) {
  const newBuild = back || card.version !== g.version;
  if (back) forgetPictures(card); // its pictures too, though the values and version be the same
  card.root.classList.remove('unreachable');
  card.version = g.version;
  card.root.dataset.version = g.version;
  if (g.name) card.title.textContent = g.name;
  card.which.textContent = whichText(g);
  card.root.setAttribute('aria-label', `${card.title.textContent} (${card.which.textContent})`);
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
    if (!card.vars.includes(card.handOn)) card.handOn = null;
  }
  let ranged = false;
  card.rangesError = g.ranges_error || '';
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
    clearTimeout(card.replot); // the plots are asked for here, at these values
    for (const v of card.vars) plot(card, v);
  }
}
