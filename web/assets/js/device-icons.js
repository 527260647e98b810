// Device icons, display names and the texts shared by the topology pages.
import { addTexts } from './i18n.js';

addTexts({
  en: { 'topo.fit': 'Fit to view' },
  zh: { 'topo.fit': '适应窗口' },
});

const ICON_DIR = '/assets/img/devices/';
// Icon names come from the device type catalogue ("linux.png"); anything that is not a plain file
// name falls back to the generic icon, so a stored value can never point the page elsewhere.
const SAFE_ICON = /^[A-Za-z0-9][A-Za-z0-9._-]*\.(png|svg)$/;
const KNOWN_ICONS = new Set(['linux.png', 'windows.png']);

export const GENERIC_DEVICE_ICON = ICON_DIR + 'device.svg';
export const ROUTER_ICON = ICON_DIR + 'router.svg';
export const AS_ICON = ICON_DIR + 'as.svg';

/** The URL of the icon for a device's catalogue image name; the generic icon when unknown. */
export function deviceIconUrl(image) {
  const name = String(image || '');
  return SAFE_ICON.test(name) && KNOWN_ICONS.has(name) ? ICON_DIR + name : GENERIC_DEVICE_ICON;
}

/** The name shown for a device or topology node: the operator's alias, else its name, else its
 * label, else its address. */
export function displayName(item) {
  return item.alias || item.name || item.label || item.id || item.IP || '';
}
