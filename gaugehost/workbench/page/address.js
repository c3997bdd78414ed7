// The page's own values, in its address (its fragment): saved as they
// change, read back when the page opens or the address is edited by hand.

import {cards} from './cards.js';
import {numberText, readNumber} from './numbers.js';
import {redraw} from './pictures.js';
import {setValue} from './sliders.js';

const UrlMs = 200;

let saved = new URLSearchParams(location.hash.slice(1));
let urlTimer = null;

export function saveValues() {
  clearTimeout(urlTimer);
  urlTimer = setTimeout(() => {
    const p = new URLSearchParams();
    for (const card of cards.values())
      for (const [id, value] of card.values) p.set(`${card.id}.${id}`, numberText(value));
    history.replaceState(null, '', '#' + p.toString());
  }, UrlMs);
}

export function savedValue(key, id) {
  const text = saved.get(`${key}.${id}`);
  const read = text === null ? {} : readNumber(text);
  return 'value' in read ? read.value : undefined;
}

// An address edited by hand: every card takes its values from it, and a
// variable it leaves out goes back to the value it opened with.
export function followAddress() {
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
