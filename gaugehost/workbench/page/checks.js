// A card's checks and its record tree.

import {gaugeParams} from './cards.js';
import {el} from './dom.js';
import {BusyStatus} from './pictures.js';
import {inView} from './view.js';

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

// The checks and the record tree of the card's build. Until its verdicts
// come the card says it is checking, never showing an earlier build's;
// checks the server could not be asked for are no verdict: the card says
// it waits for them, and asks again at the next answer from the server. An
// answer for a build the card no longer shows is dropped, and the new
// build's asked for. A card out of view asks once it comes into view.
export function loadDetails(card) {
  if (!inView(card, 'details', () => loadDetails(card))) return;
  // Asked again once the answers still out are in: they may be of a build before.
  if (card.detailsAsked) { card.detailsDue = true; return; }
  const version = card.version, current = () => card.version === version;
  card.detailsAsked = true;
  card.detailsDue = false;
  if (!card.checks.querySelector('[data-waiting]'))
    card.checks.replaceChildren(el('li', {class: 'waiting', 'data-waiting': ''}, 'checking\u2026'));
  const waiting = why => {
    card.detailsDue = true;
    if (current())
      card.checks.replaceChildren(el('li', {class: 'waiting', 'data-waiting': ''}, `checks: ${why}; asking again\u2026`));
  };
  const checks = fetch('/api/validate?' + gaugeParams(card))
    .then(r => (r.ok ? r.json() : r.text().then(t => waiting(t.trim() || `the server answered ${r.status}`))))
    .then(result => result && current() && showChecks(card, result.checks))
    .catch(() => waiting('the server does not answer'));
  // The gauge's ranges are found for its info: refused busy, it is asked again.
  const info = fetch('/api/info?' + gaugeParams(card)).then(r => {
    if (r.status === BusyStatus) card.detailsDue = true;
    return r.ok ? r.json() : r.text();
  }).then(info => {
    if (!current()) return;
    card.info.replaceChildren(typeof info === 'string' ? el('p', {class: 'reason-text'}, info.trim())
      : el('ul', {class: 'tree'}, ...Object.entries(info).map(([k, x]) => treeNode(card, k, x, k))));
  }).catch(() => { card.detailsDue = true; });
  Promise.allSettled([checks, info]).then(() => {
    card.detailsAsked = false;
    if (!current()) loadDetails(card);
  });
}

// The server does not answer: every card says that it is being reached
// again, dimmed, until it answers.
