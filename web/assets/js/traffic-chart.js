// A traffic chart (input and output in bits per second over time) drawn with uPlot, which the
// page loads as a classic script (global uPlot) from the vendor directory.
import { t, addTexts } from './i18n.js';
import { formatBits } from './util.js';

addTexts({
  en: { 'chart.in': 'In', 'chart.out': 'Out', 'chart.missing': 'The chart library is not installed (run scripts/deps).' },
  zh: { 'chart.in': '入流量', 'chart.out': '出流量', 'chart.missing': '未安装图表库（请运行 scripts/deps）。' },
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
      {},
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
