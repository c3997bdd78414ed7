// The workbench page: one card per served module, drawn by the server as
// its controls move. The values a card shows are this page's own: they
// live in the page's address (its fragment), never on the server. The page
// polls /api/gauges and updates a card in place when its module changes,
// so that a new build keeps the user's place. No framework, no build step:
// the browser loads this file's modules as they are; the plots are
// dygraphs, served beside them.
//
//   numbers.js   the numbers it reads, shows and sends
//   address.js   its values in its address
//   cards.js     the cards, brought up to date from /api/gauges
//   pictures.js  a card's pictures: asked for, kept and shown
//   sliders.js   a variable's controls, and a dragged slider read ahead
//   plots.js     each variable's plot
//   checks.js    a card's checks and its record tree
//   replay.js    a flight replayed through the cards
//   view.js      which cards are in view, and the filter box
//   dom.js       building elements

import {followAddress} from './address.js';
import {cardId, cards, makeCard, unreachable, update} from './cards.js';
import {Dot} from './dom.js';
import {flight} from './replay.js';
import {applyFilter, initFilter, watch} from './view.js';

const PollMs = 500;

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
          watch(card);
        }
        update(cards.get(cardId(g)), g, back);
      }
      applyFilter(cards);
      flight.apply();
    }).catch(e => {
      reachable = false;
      const why = e instanceof TypeError || !e.message ? 'the server does not answer' : e.message;
      document.getElementById('status').textContent = `${why}; reaching it again\u2026`;
      for (const card of cards.values()) unreachable(card);
    })
    .finally(() => setTimeout(poll, PollMs));
}

// The read-out below each plot replaces dygraphs' own legend.
if (window.Dygraph) Dygraph.PLUGINS = Dygraph.PLUGINS.filter(p => p !== Dygraph.Plugins.Legend);
flight.init();
initFilter(cards);
window.addEventListener('hashchange', followAddress);
poll();
