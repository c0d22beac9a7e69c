// Stroke widths of the icon set; also the list of known names.
export const iconStrokes = {
  search: 1.8,
  plus: 2,
  back: 2,
  chev: 2,
  settings: 1.8,
  shield: 1.8,
  copy: 1.8,
  refresh: 1.8,
  eye: 1.8,
  eyeOff: 1.8,
  star: 1.7,
  fingerprint: 1.6,
  lock: 1.7,
  globe: 1.7,
  user: 1.7,
  mail: 1.7,
  phone: 1.7,
  key: 1.7,
  file: 1.7,
  question: 1.7,
  clock: 1.7,
  google: 0,
  arrow: 2,
  check: 2.2,
  alert: 1.8,
  trash: 1.7,
  download: 1.8,
  upload: 1.8,
  creditCard: 1.7,
  code: 1.8,
  notes: 1.7,
  sun: 1.8,
  moon: 1.8,
  accessibility: 1.8,
  menu: 2,
} as const;

export type IconName = keyof typeof iconStrokes;

export const iconNames = Object.keys(iconStrokes) as IconName[];

export function isIconName(name: string): name is IconName {
  return Object.hasOwn(iconStrokes, name);
}
