// Each variable's plot: the gauge's response across the slider's range,
// drawn with dygraphs (served beside the page), and its read-out.

import {query} from './cards.js';
import {Dot, el} from './dom.js';
import {fmt, fromJson} from './numbers.js';
import {inView} from './view.js';

const PlotHeight = 150, PlotSteps = 200, ReplotMs = 300;
const PlotColours = ['#c03030', '#3050c0', '#208040', '#a06010', '#8030a0', '#107080'];

// The series of a sweep: [name, values, on the second axis].
function seriesOf(sweep) {
  const all = [];
  for (const e of sweep.elements) {
    const n = `element ${e.index}`;
    if (e.kind === 'needle') {
      all.push([`${n} drive`, e.drive.map(fromJson), false], [`${n} angle (\u00b0)`, unwrapAngles(e.angle.map(fromJson)), true]);
    } else {
      all.push([`${n} y drive`, e.drive_y.map(fromJson), false], [`${n} y shift (px)`, e.shift_y.map(fromJson), true]);
      all.push([`${n} x drive`, e.drive_x.map(fromJson), false], [`${n} x shift (px)`, e.shift_x.map(fromJson), true]);
    }
  }
  // Only what moves, in pairs; one pair when nothing does.
  const moves = s => s[1].some(y => !Object.is(y, s[1][0]));
  const pairs = [];
  for (let i = 0; i < all.length; i += 2)
    if (moves(all[i]) || moves(all[i + 1])) pairs.push(all[i], all[i + 1]);
  return pairs.length ? pairs : all.slice(0, 2);
}

// A needle's angle continuous across 0 degrees.
function unwrapAngles(angles) {
  let turn = 0;
  const out = [];
  angles.forEach((a, i) => {
    const before = i ? angles[i - 1] : NaN;
    if (Number.isFinite(a) && Number.isFinite(before)) {
      if (a - before > 180) turn -= 360; else if (a - before < -180) turn += 360;
    }
    out.push(a + turn);
  });
  return inOneTurn(out);
}

// The same angles moved by whole turns so that as many as can read as they
// are, 0 to 360 degrees (a needle that sweeps from 320 past 12 o'clock to
// 260 reads -40 to 260, not 320 to 620).
function inOneTurn(angles) {
  const inside = k => angles.filter(a => a - 360 * k >= 0 && a - 360 * k < 360).length;
  let best = 0;
  for (const k of [-1, 1, -2, 2]) if (inside(k) > inside(best)) best = k;
  return angles.map(a => a - 360 * best);
}

function plotOptions(card, v, series) {
  const axis = {valueFormatter: fmt, axisLabelFormatter: fmt};
  const needle = series.some(s => s[2] && s[0].includes('angle'));
  const slides = series.some(s => s[2] && s[0].includes('shift'));
  return {
    labels: [v.label, ...series.map(s => s[0])],
    xlabel: v.label, ylabel: 'drive value', y2label: needle && slides ? 'shown' : needle ? 'angle (\u00b0)' : 'shift (px)',
    series: Object.fromEntries(series.map(s => [s[0], {axis: s[2] ? 'y2' : 'y', strokePattern: s[2] ? [6, 3] : null}])),
    axes: {x: axis, y: axis, y2: {...axis, independentTicks: true}},
    legend: 'never', height: PlotHeight, xLabelHeight: 16, yLabelWidth: 16, axisLabelFontSize: 11,
    colors: PlotColours,
    highlightCallback: (e, x, points, row) => readout(v, row),
    unhighlightCallback: () => readout(v, null),
    underlayCallback: (ctx, area, g) => {
      const value = card.values.get(v.id);
      if (!Number.isFinite(value)) return;
      const px = g.toDomXCoord(Math.max(v.min, Math.min(v.max, value)));
      ctx.save();
      ctx.strokeStyle = '#000';
      ctx.setLineDash([3, 2]);
      ctx.beginPath(); ctx.moveTo(px, area.y); ctx.lineTo(px, area.y + area.h); ctx.stroke();
      ctx.restore();
    },
  };
}

// The hover read-out: the exact values at one step of the sweep.
function readout(v, row) {
  if (row === null || !v.sweep) {
    v.readout.removeAttribute('data-row');
    v.readout.textContent = 'hover over the plot for its values';
    return;
  }
  v.readout.dataset.row = row;
  const parts = [el('span', {'data-series': 'x'}, `${v.label} = ${fmt(v.sweep.x[row])}`)];
  for (const [name, ys] of v.sweep.series) parts.push(Dot, el('span', {'data-series': name}, `${name} ${fmt(ys[row])}`));
  v.readout.replaceChildren(...parts);
}

// Which line is which: each series' colour and stroke (dashed: on the right
// scale), styled through the element's own style, as the page's policy allows.
function showLegend(v, series) {
  v.legend.replaceChildren(...series.map((s, i) => {
    const line = el('span', {class: 'line'});
    line.style.borderTopColor = PlotColours[i % PlotColours.length];
    line.style.borderTopStyle = s[2] ? 'dashed' : 'solid';
    return el('span', {class: 'item', 'data-series': s[0]}, line, s[0] + (s[2] ? ' (right)' : ' (left)'));
  }));
}

// Asks for the plot of `v` across its range (once its card is in view).
export function plot(card, v) {
  if (!v.ranged || !window.Dygraph || !inView(card, `plot ${v.id}`, () => plot(card, v))) return;
  const p = {var: v.id, from: v.min, to: v.max, steps: PlotSteps};
  return fetch('/api/sweep?' + query(card, p, v.id)).then(r => (r.ok ? r.json() : Promise.reject(r))).then(sweep => {
    const series = seriesOf(sweep);
    const x = sweep.values.map(fromJson);
    const finite = y => (Number.isFinite(y) ? y : null);
    const rows = x.map((xv, i) => [xv, ...series.map(s => finite(s[1][i]))]);
    v.sweep = {x, series: series.map(s => [s[0], s[1]])};
    v.plotBox.classList.remove('empty');
    showLegend(v, series);
    if (v.graph) v.graph.updateOptions({file: rows, ...plotOptions(card, v, series)});
    else {
      v.graph = new Dygraph(v.plotBox, rows, plotOptions(card, v, series));
      // A plot as wide as its box, whatever the window does.
      new ResizeObserver(() => v.graph.resize()).observe(v.plotBox);
    }
    // A read-out the pointer holds reads the new sweep at its row.
    const row = v.readout.dataset.row;
    readout(v, row === undefined || Number(row) >= x.length ? null : Number(row));
    return sweep;
  }).catch(() => { v.readout.textContent = 'no plot at these values'; });
}

// The plots at the card's values once they rest: not while a slider is
// held, whose frames come first (its release replots), nor while the card
// is finding its ranges (it plots them once found).
export function replot(card) {
  clearTimeout(card.replot);
  if (card.vars.some(v => v.pointer)) return;
  card.replot = setTimeout(() => {
    if (!card.root.classList.contains('finding')) for (const v of card.vars) plot(card, v);
  }, ReplotMs);
}

// Moves the mark of the current value on the variable's own plot, once a frame.
export function markPlot(v) {
  if (v.markFrame) return;
  v.markFrame = requestAnimationFrame(() => {
    v.markFrame = 0;
    if (v.graph) v.graph.updateOptions({}, false);
  });
}
