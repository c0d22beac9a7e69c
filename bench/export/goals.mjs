// What both halves of the export bench share.

export const GOAL_SAVE_RATIO = 1.5;
export const GOAL_WRITER_RATIO = 8;
// A fixed export time, so every run writes the same document.
export const NOW = Date.UTC(2026, 0, 20, 10, 30);
