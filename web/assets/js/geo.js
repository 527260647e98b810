// Coordinates of a device's Location ("lat,lon") and their projection onto a flat drawing; the
// map page draws these itself, with no map tiles from anywhere.

const NUMBER = String.raw`[-+]?(?:\d+(?:\.\d*)?|\.\d+)`;
const LAT_LON = new RegExp(String.raw`^\s*(${NUMBER})\s*,\s*(${NUMBER})\s*$`);

/**
 * Reads a Location text of the form "lat,lon" (decimal degrees, spaces allowed around the
 * numbers). Returns {lat, lon}, or null when the text is not such a pair or a value lies outside
 * the globe (latitude beyond ±90, longitude beyond ±180).
 */
export function parseLatLon(text) {
  const match = LAT_LON.exec(String(text ?? ''));
  if (!match) return null;
  const lat = Number(match[1]);
  const lon = Number(match[2]);
  if (!Number.isFinite(lat) || !Number.isFinite(lon)) return null;
  if (Math.abs(lat) > 90 || Math.abs(lon) > 180) return null;
  return { lat, lon };
}

/**
 * The area to show for a list of {lat, lon}: their bounds with a margin, at least `minSpan`
 * degrees wide and high, clamped to the globe. With no point, the whole globe.
 */
export function viewAround(points, minSpan = 2) {
  if (points.length === 0) return { west: -180, east: 180, south: -90, north: 90 };
  let west = Math.min(...points.map((p) => p.lon));
  let east = Math.max(...points.map((p) => p.lon));
  let south = Math.min(...points.map((p) => p.lat));
  let north = Math.max(...points.map((p) => p.lat));
  const grow = (low, high, limit) => {
    const span = Math.max(high - low, minSpan) * 1.3;
    const middle = (low + high) / 2;
    let from = middle - span / 2;
    let to = middle + span / 2;
    if (to - from >= 2 * limit) return [-limit, limit];
    if (from < -limit) [from, to] = [-limit, to - limit - from];
    if (to > limit) [from, to] = [from - (to - limit), limit];
    return [from, to];
  };
  [west, east] = grow(west, east, 180);
  [south, north] = grow(south, north, 90);
  return { west, east, south, north };
}

/** Pixel position of a point in a width×height drawing of `view` (plate carrée projection). */
export function project(point, view, width, height) {
  return {
    x: ((point.lon - view.west) / (view.east - view.west)) * width,
    y: ((view.north - point.lat) / (view.north - view.south)) * height,
  };
}

/**
 * Groups markers whose labels would cover each other: a point (pixel {x, y}) joins the first
 * group whose first point lies less than `width` pixels across and `height` pixels up or down
 * from it. Returns [{x, y, members}] where members are indices into `points` and {x, y} is the
 * members' mean, so that a group of any size is one marker at one place on the screen.
 */
export function clusterPoints(points, width = 120, height = 48) {
  const clusters = [];
  points.forEach((point, index) => {
    const cluster = clusters.find((c) => Math.abs(c.anchor.x - point.x) < width && Math.abs(c.anchor.y - point.y) < height);
    if (cluster) cluster.members.push(index);
    else clusters.push({ anchor: point, members: [index] });
  });
  return clusters.map(({ members }) => ({
    x: members.reduce((sum, i) => sum + points[i].x, 0) / members.length,
    y: members.reduce((sum, i) => sum + points[i].y, 0) / members.length,
    members,
  }));
}

/** A round grid step (degrees) that gives a few grid lines over `span` degrees. */
export function gridStep(span) {
  const steps = [0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 45, 60];
  return steps.find((step) => span / step <= 8) ?? 90;
}
