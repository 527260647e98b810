// A traffic chart (input and output in bits per second over time) drawn with uPlot, which the
// page loads as a classic script (global uPlot) from the vendor directory.
import { t, addTexts } from './i18n.js';
import { formatBits, formatTime } from './util.js';

addTexts({
  en: {
    'chart.in': 'In', 'chart.out': 'Out', 'chart.missing': 'The chart library is not installed (run scripts/deps).',
    'chart.time': 'Time', 'chart.inMax': 'In max', 'chart.outMax': 'Out max', 'chart.threshold': 'Low-traffic threshold',
  },
  zh: {
    'chart.in': '入流量', 'chart.out': '出流量', 'chart.missing': '未安装图表库（请运行 scripts/deps）。',
    'chart.time': '时间', 'chart.inMax': '入流量峰值', 'chart.outMax': '出流量峰值', 'chart.threshold': '低流量阈值',
  },
});

// Samples [{ time, in, out }] (time as RFC 3339) as uPlot's columns, oldest first.
export function toColumns(samples) {
  const rows = (samples || [])
    .map((s) => [Date.parse(s.time) / 1000, Number(s.in) || 0, Number(s.out) || 0])
    .filter((row) => Number.isFinite(row[0]))
    .sort((a, b) => a[0] - b[0]);
  return [rows.map((r) => r[0]), rows.map((r) => r[1]), rows.map((r) => r[2])];
}

// The time axis: the samples' span, but at least the last half hour.
export function timeRange(times) {
  const last = times.length ? times[times.length - 1] : Date.now() / 1000;
  const first = times.length ? times[0] : last;
  return last - first < 1800 ? [last - 1800, last + 60] : [first, last];
}

// Draws the chart into `container` and keeps it as wide as the container. Returns
// { setSamples(samples) }.
export function trafficChart(container, samples = [], height = 260) {
  if (!window.uPlot) {
    // The chart library is missing from the vendor directory (the set-up script was not run):
    // say so in place of the chart instead of failing the whole page.
    container.textContent = t('chart.missing');
    return { setSamples() {} };
  }
  const width = () => Math.max(280, container.clientWidth || 600);
  const plot = new window.uPlot({
    width: width(),
    height,
    series: [
      // The time column: uPlot's own legend label would be English on every page.
      { label: t('chart.time'), value: (u, v) => (v == null ? '-' : formatTime(v * 1000)) },
      { label: t('chart.in'), stroke: '#1f6feb', fill: 'rgba(31,111,235,.10)', width: 2, value: (u, v) => (v == null ? '-' : formatBits(v)) },
      { label: t('chart.out'), stroke: '#1a7f37', fill: 'rgba(26,127,55,.08)', width: 2, value: (u, v) => (v == null ? '-' : formatBits(v)) },
    ],
    axes: [{}, { size: 80, values: (u, ticks) => ticks.map((v) => formatBits(v)) }],
    scales: {
      // A few samples still span half an hour, so that one point is not stretched over years.
      // (uPlot widens a single point by itself, so the span is taken from the data.)
      x: { time: true, range: (u) => timeRange(u.data[0]) },
      y: { range: (u, min, max) => [0, Math.max(max * 1.1, 1000)] },
    },
  }, toColumns(samples), container);
  const observer = new ResizeObserver(() => plot.setSize({ width: width(), height }));
  observer.observe(container);
  return {
    setSamples(next) {
      plot.setData(toColumns(next));
    },
  };
}

// History points [{ time (Unix seconds), in, out, inMax, outMax }] (null where unknown) as uPlot's
// columns: time, in, out, in max, out max, and the threshold (`threshold` bit/s, or null: no line).
export function toHistoryColumns(points, threshold) {
  const rows = (points || []).filter((p) => Number.isFinite(Number(p.time))).sort((a, b) => a.time - b.time);
  const column = (key) => rows.map((p) => (p[key] == null ? null : Number(p[key])));
  return [rows.map((p) => Number(p.time)), column('in'), column('out'), column('inMax'), column('outMax'),
    rows.map(() => (threshold == null ? null : threshold))];
}

// Axis labels in the tables' form (2020-01-31 12:00) in the browser's zone: the full date at the
// first tick, month and day where the day changes, the time of day where it is not midnight.
export function historyTicks(ticks) {
  const pad = (n) => String(n).padStart(2, '0');
  let lastDay = null;
  return ticks.map((seconds, index) => {
    const when = new Date(seconds * 1000);
    const monthDay = `${pad(when.getMonth() + 1)}-${pad(when.getDate())}`;
    const day = index === 0 ? `${when.getFullYear()}-${monthDay}` : monthDay;
    const clock = `${pad(when.getHours())}:${pad(when.getMinutes())}`;
    const changed = monthDay !== lastDay;
    lastDay = monthDay;
    if (!changed) return clock;
    return clock === '00:00' ? day : `${clock}\n${day}`;
  });
}

// The history chart: average in and out as lines, each with a band up to its maximum, and the
// port's low-traffic threshold as a dashed line. Unknown periods stay gaps. Times on the axis and
// in the legend are the browser's. Returns { setPoints(points, threshold, [from, to]) }.
export function historyChart(container, height = 280) {
  if (!window.uPlot) {
    container.textContent = t('chart.missing');
    return { setPoints() {} };
  }
  const width = () => Math.max(280, container.clientWidth || 600);
  const bits = (u, v) => (v == null ? '-' : formatBits(v));
  let range = null;
  const plot = new window.uPlot({
    width: width(),
    height,
    series: [
      { label: t('chart.time'), value: (u, v) => (v == null ? '-' : formatTime(v * 1000)) },
      { label: t('chart.in'), stroke: '#1f6feb', width: 2, value: bits },
      { label: t('chart.out'), stroke: '#1a7f37', width: 2, value: bits },
      { label: t('chart.inMax'), stroke: 'rgba(31,111,235,.45)', width: 1, value: bits },
      { label: t('chart.outMax'), stroke: 'rgba(26,127,55,.45)', width: 1, value: bits },
      { label: t('chart.threshold'), stroke: '#cf222e', width: 1.5, dash: [6, 4], value: bits, points: { show: false } },
    ],
    // The band between each average and its maximum.
    bands: [
      { series: [3, 1], fill: 'rgba(31,111,235,.14)' },
      { series: [4, 2], fill: 'rgba(26,127,55,.12)' },
    ],
    axes: [{ space: 70, values: (u, ticks) => historyTicks(ticks) }, { size: 80, values: (u, ticks) => ticks.map((v) => formatBits(v)) }],
    scales: {
      x: { time: true, range: (u, min, max) => range || [min, max] },
      y: {
        range: (u, min, max) => {
          const threshold = u.data[5].find((v) => v != null) ?? 0;
          return [0, Math.max((max || 0) * 1.1, threshold * 1.1, 1000)];
        },
      },
    },
  }, toHistoryColumns([], null), container);
  const observer = new ResizeObserver(() => plot.setSize({ width: width(), height }));
  observer.observe(container);
  return {
    setPoints(points, threshold, timeRange = null) {
      range = timeRange;
      plot.setData(toHistoryColumns(points, threshold));
    },
  };
}
