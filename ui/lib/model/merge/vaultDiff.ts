// Comparing this device's entries, notes and settings with another vault's (in
// practice the decrypted Drive copy), and building the merged lists from the
// user's decisions. Pure: nothing here keeps state or changes its inputs, and
// the merged lists hold the input records themselves except where a record
// needs a new id or name.
//
// The other vault was written by another device, maybe by another version:
// a missing list counts as empty, a value that is not a record is ignored, and
// nothing here throws on what it reads.
//
// Records are told apart by side and position, never by id alone: two records
// of one side may share an id, and each is its own item and keeps its place in
// the result.

export {
  noChoices,
  noDate,
  type Diff,
  type EntryAddedItem,
  type EntryDiff,
  type EntryModifiedItem,
  type EntryRemovedItem,
  type ItemKey,
  type MergeChoices,
  type ModifiedChoice,
  type NoteAddedItem,
  type NoteDiff,
  type NoteModifiedItem,
  type NoteRemovedItem,
  type PairingMode,
  type SettingsChange,
  type SettingsDiff,
  type SettingsField,
} from './diffTypes';
export { matchKey } from './diffInput';
export * from './recordEquality';
export * from './recordDiff';
export * from './settingsDiff';
export * from './recordMerge';
