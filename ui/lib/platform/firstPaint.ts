// Holding a screen back until what it draws is ready: its fonts (the faces
// the given texts need) and its images decoded. The files are bundled, so this
// takes a few milliseconds; the limit keeps a missing one from holding the
// screen longer than a stand-in would show.

export interface PaintAssets {
  /** CSS font shorthands with a text each, so the right unicode-range files load. */
  fonts?: [font: string, text: string][];
  /** Elements already in the page, or addresses to fetch and decode. */
  images?: (HTMLImageElement | string)[];
}

// Decoded images stay in the image cache while something refers to them.
const warmed: HTMLImageElement[] = [];

function decoded(image: HTMLImageElement | string): Promise<unknown> {
  let img: HTMLImageElement;
  if (typeof image === 'string') {
    img = new Image();
    img.src = image;
    warmed.push(img);
  } else {
    img = image;
  }
  return typeof img.decode === 'function' ? img.decode() : Promise.resolve();
}

/** Resolves when every font and image is ready, or after `limitMs`; never rejects. */
export function assetsReady(assets: PaintAssets, limitMs: number): Promise<void> {
  const fontSet = typeof document !== 'undefined' ? document.fonts : undefined;
  const waits: Promise<unknown>[] = [
    ...(fontSet && typeof fontSet.load === 'function' ? (assets.fonts ?? []).map(([font, text]) => fontSet.load(font, text)) : []),
    ...(assets.images ?? []).map(decoded),
  ].map((p) => p.catch(() => undefined));
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<void>((resolve) => {
    timer = setTimeout(resolve, limitMs);
  });
  return Promise.race([Promise.all(waits).then(() => undefined), limit]).finally(() => clearTimeout(timer));
}

let textDrawn: () => void = () => undefined;

/** Resolves once the first screen has drawn a frame with its text. */
export const firstTextShown = new Promise<void>((resolve) => {
  textDrawn = resolve;
});

/** Called by the first screen in the frame that draws its text. */
export function markFirstTextShown(): void {
  textDrawn();
}
