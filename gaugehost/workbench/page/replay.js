// A flight replayed through every card that reads its variables.

import {cards} from './cards.js';
import {fmt} from './numbers.js';
import {redraw} from './pictures.js';
import {setValue, spanSlider} from './sliders.js';

const MaxFlightBytes = 64 << 20, MaxFlightRows = 100000, MaxFlightVariables = 64, MaxShownCell = 24;
const MaxVariableId = 0xFFFFFFFF;
// The replay's clock, in seconds of the flight's own time: to a hundredth.
const ClockDecimals = 2;

// A flight file, by the rules `gaugehost animate --replay` reads it with
// ("Flight files" in docs/gaugehost.md): the first line names `t` and the
// variable ids; every later one is a row of decimal numbers (nan and inf for a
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

export const flight = {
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
    this.els['replay-clock'].textContent = `${this.t.toFixed(ClockDecimals)} s`;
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
