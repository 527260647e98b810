// Drawing of the topology graphs with vis-network (the global `vis` from
// /assets/vendor/vis-network.min.js, loaded by the page before its module).
import { el } from './util.js';

export const NODE_FONT = { face: 'system-ui, sans-serif', size: 13, color: '#1f2933', strokeWidth: 3, strokeColor: '#ffffff' };

/** Options shared by the graphs: icons as nodes, no physics (positions are the user's). */
export function baseOptions(extra = {}) {
  return {
    autoResize: true,
    physics: false,
    interaction: { hover: true, dragNodes: true, dragView: true, zoomView: true, tooltipDelay: 150, navigationButtons: false },
    nodes: { shape: 'image', size: 26, font: NODE_FONT, shapeProperties: { interpolation: true } },
    edges: {
      color: { color: '#9aa8b8', highlight: '#1f6feb', hover: '#1f6feb' },
      font: { size: 12, color: '#637083', strokeWidth: 3, strokeColor: '#ffffff', align: 'top' },
      smooth: { enabled: true, type: 'continuous', roundness: 0.2 },
    },
    ...extra,
  };
}

/** A tooltip element (vis-network shows an element as is; a text would be parsed as markup). */
export function tooltip(lines) {
  return el('div', { class: 'graph-tip' }, lines.filter(Boolean).map((line) => el('div', {}, line)));
}

/** Hides the tooltip of a node that a redraw has removed (vis-network keeps it up otherwise). */
export function hideTooltip(container) {
  for (const tip of container.querySelectorAll('.vis-tooltip')) tip.style.visibility = 'hidden';
}

/** Grid positions for `count` nodes, `gap` pixels apart, centred on the origin. */
export function gridPositions(count, gap = 170) {
  const columns = Math.max(1, Math.ceil(Math.sqrt(count * 1.6)));
  const rows = Math.ceil(count / columns);
  return Array.from({ length: count }, (_, i) => ({
    x: ((i % columns) - (columns - 1) / 2) * gap,
    y: (Math.floor(i / columns) - (rows - 1) / 2) * gap * 0.8,
  }));
}

/** Positions on a circle for `count` nodes. */
export function circlePositions(count, radius) {
  if (count === 1) return [{ x: 0, y: 0 }];
  return Array.from({ length: count }, (_, i) => {
    const angle = Math.PI + (2 * Math.PI * i) / count;  // from the left, so that two sit side by side
    return { x: Math.round(radius * Math.cos(angle)), y: Math.round(radius * Math.sin(angle)) };
  });
}
