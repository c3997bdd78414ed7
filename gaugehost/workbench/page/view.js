// Which cards are in view, and the filter box. A card asks the server for
// its pictures, plots and checks only while it is on the screen or near it,
// so that a page of hundreds of cards asks for the few in view: what a card
// out of view would ask for waits, the latest of each kind, and is asked
// once it comes into view. The filter shows the cards whose name or path
// holds what is typed, in any case; the others are hidden, and so out of
// view.

// A card this near the screen counts as in view: its picture is there by
// the time it scrolls in.
const NearPx = 200;
export const Picture = 'picture';

const observed = new WeakMap(); // card.root -> card
const observer = new IntersectionObserver(entries => {
  for (const entry of entries) {
    const card = observed.get(entry.target);
    card.inView = entry.isIntersecting;
    if (card.inView) askWaiting(card);
  }
}, {rootMargin: `${NearPx}px 0px`});

let filterText = '';

// Follows a card on the page: until it is found in view it asks nothing.
export function watch(card) {
  card.inView = false;
  card.waiting = new Map();
  observed.set(card.root, card);
  observer.observe(card.root);
}

// True when `card` may ask the server now; else `ask` waits as its latest
// of `kind`, to be called once the card is in view.
export function inView(card, kind, ask) {
  if (card.inView) return true;
  card.waiting.set(kind, ask);
  return false;
}

// What a card waited to ask, its picture first.
function askWaiting(card) {
  const waiting = [...card.waiting].sort(([a], [b]) => (b === Picture) - (a === Picture));
  card.waiting.clear();
  for (const [, ask] of waiting) ask();
}

// Shows the cards of `cards` (card.id -> card) that the filter matches and
// hides the others; says how many it shows while it is in use.
export function applyFilter(cards) {
  let count = 0;
  for (const card of cards.values()) {
    const matches = !filterText ||
      [card.title.textContent, card.path.textContent].some(text => text.toLowerCase().includes(filterText));
    if (card.root.hidden === matches) card.root.hidden = !matches;
    count += matches;
  }
  document.getElementById('filter-shown').textContent = filterText ? `${count} of ${cards.size} shown` : '';
}

export function initFilter(cards) {
  const box = document.getElementById('filter');
  box.addEventListener('input', () => {
    filterText = box.value.trim().toLowerCase();
    applyFilter(cards);
  });
}
