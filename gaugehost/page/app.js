// The workbench page: one card per served module, redrawn by the server as
// its controls move; the page polls /api/gauges and rebuilds a card when
// its module's file changes. No framework and no build step.
'use strict';

const PollMs = 500, PlayStepMs = 50, PlaySteps = 60, PlotSteps = 200, ReplotMs = 300;
const PlotWidth = 400, PlotHeight = 90;
const SeriesColours = ['#c03030', '#3050c0', '#208040', '#a06010', '#8030a0', '#107080'];
const cards = new Map(); // stem -> card state

function numberText(v) {
  if (Number.isNaN(v)) return 'nan';
  if (v === Infinity) return 'inf';
  if (v === -Infinity) return '-inf';
  return String(v);
}

function parseNumber(text) {
  const t = text.trim().toLowerCase();
  if (t === 'nan') return NaN;
  if (t === 'inf' || t === '+inf') return Infinity;
  if (t === '-inf') return -Infinity;
  if (t === '' || !/^[-+]?(\d+\.?\d*|\.\d+)(e[-+]?\d+)?$/.test(t)) return null;
  return Number(t);
}

function fromJson(v) { return typeof v === 'string' ? parseNumber(v) : v; }

function el(tag, attrs = {}, ...children) {
  const e = tag === 'svg' || tag === 'polyline' || tag === 'line' || tag === 'text'
    ? document.createElementNS('http://www.w3.org/2000/svg', tag) : document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
  for (const c of children) e.append(c);
  return e;
}

function query(card, extra = {}) {
  const p = new URLSearchParams({module: card.stem, ...extra});
  for (const [id, v] of card.values) p.set('v' + id, numberText(v));
  return p.toString();
}

// One render in flight a card; the latest values win.
function redraw(card) {
  if (card.busy) { card.pending = true; return; }
  card.busy = true;
  const q = query(card), values = JSON.stringify([...card.values].map(([id, v]) => [id, numberText(v)]));
  const done = () => {
    card.busy = false;
    if (card.pending) { card.pending = false; redraw(card); }
  };
  card.img.onload = () => { card.img.dataset.vars = values; card.error.textContent = ''; done(); };
  card.img.onerror = () => {
    fetch('/api/render?' + q).then(r => r.text()).then(t => { card.error.textContent = t.trim(); }).finally(done);
  };
  card.img.src = '/api/render?' + q;
}

function plot(card, v) {
  const p = {var: v.id, from: v.min, to: v.max, steps: PlotSteps};
  const others = new URLSearchParams(query(card, p));
  others.delete('v' + v.id);
  fetch('/api/sweep?' + others).then(r => r.ok ? r.json() : Promise.reject(r)).then(sweep => {
    const svg = v.svg;
    svg.replaceChildren();
    const legend = [];
    const series = [];
    for (const e of sweep.elements) {
      if (e.kind === 'needle') {
        series.push([`element ${e.index} drive`, e.drive], [`element ${e.index} angle`, e.angle]);
      } else {
        series.push([`element ${e.index} y drive`, e.drive_y], [`element ${e.index} y shift`, e.shift_y]);
        if (e.shift_x.some(x => x !== e.shift_x[0]))
          series.push([`element ${e.index} x drive`, e.drive_x], [`element ${e.index} x shift`, e.shift_x]);
      }
    }
    series.forEach(([name, raw], n) => {
      const ys = raw.map(fromJson).map(y => (Number.isFinite(y) ? y : NaN));
      const finite = ys.filter(Number.isFinite);
      const lo = Math.min(...finite), hi = Math.max(...finite), span = hi - lo || 1;
      const pts = ys.map((y, i) => Number.isFinite(y)
        ? `${(i / (ys.length - 1 || 1)) * PlotWidth},${PlotHeight - 4 - ((y - lo) / span) * (PlotHeight - 8)}` : '')
        .filter(Boolean).join(' ');
      const colour = SeriesColours[Math.floor(n / 2) % SeriesColours.length];
      // Drive values solid, what the host shows dashed over them.
      svg.append(el('polyline', {points: pts, fill: 'none', stroke: colour, 'stroke-width': n % 2 ? 2.5 : 1.5,
        'stroke-dasharray': n % 2 ? '6 4' : 'none', 'stroke-opacity': n % 2 ? 0.6 : 1,
        'data-series': name, 'vector-effect': 'non-scaling-stroke'}));
      legend.push(`${name} (${numberText(lo)} to ${numberText(hi)})`);
    });
    v.marker = el('line', {y1: 0, y2: PlotHeight, stroke: '#000', 'stroke-dasharray': '3 2', 'data-marker': ''});
    svg.append(v.marker);
    v.legend.textContent = legend.join(' · ');
    mark(card, v);
  }).catch(() => { v.legend.textContent = 'no plot'; });
}

function mark(card, v) {
  if (!v.marker) return;
  const value = card.values.get(v.id);
  const x = Number.isFinite(value) ? Math.max(0, Math.min(1, (value - v.min) / (v.max - v.min || 1))) * PlotWidth : 0;
  v.marker.setAttribute('x1', x);
  v.marker.setAttribute('x2', x);
}

function setValue(card, v, value, fromSlider) {
  card.values.set(v.id, value);
  if (!fromSlider && Number.isFinite(value)) v.range.value = String(value);
  v.box.value = numberText(value);
  mark(card, v);
  redraw(card);
  // Each plot holds the other variables at their values: once they rest,
  // the plots are drawn again.
  clearTimeout(card.replot);
  card.replot = setTimeout(() => { for (const each of card.vars) plot(card, each); }, ReplotMs);
}

function play(card, v) {
  if (v.timer) { clearInterval(v.timer); v.timer = null; v.play.textContent = 'Play'; return; }
  let step = 0;
  v.play.textContent = 'Stop';
  v.timer = setInterval(() => {
    const k = step % (2 * PlaySteps), t = k <= PlaySteps ? k / PlaySteps : 2 - k / PlaySteps;
    setValue(card, v, v.min + t * (v.max - v.min), false);
    if (++step > 2 * PlaySteps) play(card, v);
  }, PlayStepMs);
}

function loadDetails(card) {
  fetch('/api/validate?module=' + encodeURIComponent(card.stem)).then(r => r.json()).then(result => {
    card.checks.replaceChildren(...result.checks.map(c => el('li',
      {class: c.passed ? 'pass' : 'fail', 'data-check': c.check}, c.check + (c.passed ? '' : ': ' + c.reason))));
  }).catch(() => card.checks.replaceChildren(el('li', {class: 'fail'}, 'the checks could not be run')));
  fetch('/api/info?module=' + encodeURIComponent(card.stem)).then(r => r.ok ? r.json() : r.text())
    .then(info => { card.info.textContent = typeof info === 'string' ? info : JSON.stringify(info, null, 1); });
}

function build(g) {
  const card = {stem: g.stem, version: g.version, values: new Map(), vars: []};
  card.error = el('p', {class: 'error', 'data-error': ''}, g.error);
  card.img = el('img', {'data-gauge': '', alt: g.name || g.stem});
  card.checks = el('ul', {class: 'checks', 'data-checks': ''});
  card.info = el('pre', {class: 'info', 'data-info': ''});
  const controls = el('div', {class: 'controls'});
  for (const raw of g.variables) {
    const v = {id: raw.id, min: fromJson(raw.min), max: fromJson(raw.max)};
    const value = fromJson(raw.value);
    card.values.set(v.id, value);
    v.range = el('input', {type: 'range', 'data-var': v.id, min: v.min, max: v.max, step: 'any',
      value: Number.isFinite(value) ? value : v.min, 'aria-label': 'variable ' + v.id});
    v.box = el('input', {type: 'text', 'data-var-box': v.id, value: numberText(value), 'aria-label': 'value of ' + v.id});
    v.play = el('button', {type: 'button', 'data-play': v.id}, 'Play');
    v.svg = el('svg', {'data-plot': v.id, viewBox: `0 0 ${PlotWidth} ${PlotHeight}`, preserveAspectRatio: 'none'});
    v.legend = el('div', {class: 'legend'});
    v.range.addEventListener('input', () => setValue(card, v, Number(v.range.value), true));
    v.box.addEventListener('change', () => {
      const n = parseNumber(v.box.value);
      if (n === null) { v.box.value = numberText(card.values.get(v.id)); return; }
      setValue(card, v, n, false);
    });
    v.play.addEventListener('click', () => play(card, v));
    controls.append(el('div', {class: 'var'},
      el('div', {class: 'row'}, el('label', {}, 'Variable ' + v.id), v.range, v.box, v.play), v.svg, v.legend));
    card.vars.push(v);
  }
  card.root = el('section', {class: 'card', 'data-module': g.stem, 'data-version': g.version},
    el('h2', {}, g.name || g.stem), el('p', {class: 'path'}, g.path), card.error,
    el('div', {class: 'layout'}, el('div', {class: 'view'}, card.img), controls),
    el('details', {open: ''}, el('summary', {}, 'Checks'), card.checks),
    el('details', {}, el('summary', {}, 'Record tree'), card.info));
  if (!g.error) {
    redraw(card);
    for (const v of card.vars) plot(card, v);
  }
  loadDetails(card);
  return card;
}

function poll() {
  fetch('/api/gauges').then(r => r.json()).then(({gauges}) => {
    document.getElementById('status').textContent =
      `${gauges.length} gauge${gauges.length === 1 ? '' : 's'} · updated ${new Date().toLocaleTimeString()}`;
    const main = document.getElementById('cards');
    for (const g of gauges) {
      const old = cards.get(g.stem);
      if (old && old.version === g.version) {
        if (g.error && !old.busy) old.error.textContent = g.error;
        continue;
      }
      if (old) for (const v of old.vars) if (v.timer) clearInterval(v.timer);
      const card = build(g);
      if (old) old.root.replaceWith(card.root); else main.append(card.root);
      cards.set(g.stem, card);
    }
  }).catch(() => { document.getElementById('status').textContent = 'the server does not answer'; })
    .finally(() => setTimeout(poll, PollMs));
}

poll();
