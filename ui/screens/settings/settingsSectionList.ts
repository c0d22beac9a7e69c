// The settings rows both layouts draw, section by section: which rows there
// are, their texts and states, and what each one does. Read inside a derived
// value, so a store or state change redraws them.

import { translate } from '../../lib/i18n/translate';
import { biometricSubKey } from '../../lib/platform/platform';
import { siteDomain, siteUrl } from '../../lib/platform/site';
import type { Screen } from '../../stores/nav.svelte';
import { settingsFacade } from '../../stores/settings.svelte';
import { updateStore } from '../../stores/update.svelte';
import { vaultStore } from '../../stores/vault.svelte';
import { masterPasswordLine, type UpdateRowView } from './settingsRows';

export type Row = {
  key: string;
  icon: string;
  tint: string;
  label: string;
  sub?: string;
  subError?: boolean;
  greyed?: boolean;
  badge?: number;
} & (
  | { kind: 'switch'; checked: boolean; disabled: boolean; toggle: () => void }
  | { kind: 'go'; run: () => void; disabled?: boolean }
  | { kind: 'plain' }
  | { kind: 'language' }
  | { kind: 'theme' }
);

export interface Section {
  key: string;
  title: string;
  rows: Row[];
}

/** What the component holds that the rows show. */
export interface SectionState {
  pane: boolean;
  bioAvailable: boolean;
  bioBusy: boolean;
  bioError: string;
  appVersion: string;
  importError: string;
  auditSummary: string;
  auditTotal: number;
  update: UpdateRowView;
}

/** What the rows do, where it goes through the component. */
export interface SectionActions {
  open: (screen: Screen) => () => void;
  openSite: () => void;
  openAudit: () => void;
  toggleBio: () => Promise<void>;
  toggleClipboard: () => void;
  chooseImport: () => Promise<void>;
}

export function settingsSections(state: SectionState, actions: SectionActions): Section[] {
  const { pane, bioAvailable, bioBusy, bioError, appVersion, importError, auditSummary, auditTotal, update } = state;
  const { open, openSite, openAudit, toggleBio, toggleClipboard, chooseImport } = actions;
  const s = vaultStore.settings;
  const checking = vaultStore.breachCheckInProgress;
  const bioSub = !bioAvailable
    ? translate('settings.bio.unsupported')
    : bioError || translate(bioBusy ? (settingsFacade.bio ? 'settings.bio.disabling' : 'settings.bio.enabling') : biometricSubKey());
  const about: Row[] = [
    {
      key: 'help',
      kind: 'go',
      icon: 'question',
      tint: 'oklch(0.55 0.05 260)',
      label: translate('settings.help.label'),
      run: open('help'),
    },
    {
      key: 'privacy',
      kind: 'go',
      icon: 'alert',
      tint: 'oklch(0.55 0.05 260)',
      label: translate('settings.privacy.label'),
      run: open('privacy'),
    },
    {
      key: 'website',
      kind: 'go',
      icon: 'globe',
      tint: 'oklch(0.55 0.05 260)',
      label: translate('settings.website.label'),
      sub: translate('settings.website.sub', { name: siteDomain(siteUrl) }),
      run: openSite,
    },
  ];
  if (updateStore.supported) {
    about.push(
      {
        key: 'update',
        kind: 'go',
        icon: update.icon,
        tint: update.tint,
        label: update.label,
        sub: update.sub,
        disabled: update.disabled,
        run: () => void (update.kind === 'available' ? updateStore.openStore() : updateStore.check()),
      },
      {
        key: 'warnUpdates',
        kind: 'switch',
        icon: 'alert',
        tint: 'oklch(0.6 0.13 60)',
        label: translate('update.settings.warn.label'),
        sub: translate('update.settings.warn.sub'),
        checked: s.warnUpdates,
        disabled: false,
        toggle: () => (settingsFacade.warnUpdates = !settingsFacade.warnUpdates),
      },
    );
  }
  about.push({
    key: 'about',
    kind: 'plain',
    icon: 'K',
    tint: 'oklch(0.22 0.06 260)',
    label: 'Kelvo',
    sub: appVersion ? translate('settings.about.line.version', { version: appVersion }) : undefined,
  });
  return [
    {
      key: 'security',
      title: translate('settings.section.security'),
      rows: [
        {
          key: 'bio',
          kind: 'switch',
          icon: 'fingerprint',
          tint: 'oklch(0.58 0.18 255)',
          greyed: !bioAvailable,
          label: translate('settings.bio.label'),
          sub: bioSub,
          subError: bioError !== '',
          checked: bioAvailable && settingsFacade.bio,
          disabled: !bioAvailable || bioBusy,
          toggle: () => void toggleBio(),
        },
        {
          key: 'autoLock',
          kind: 'switch',
          icon: 'clock',
          tint: 'oklch(0.62 0.14 155)',
          label: translate('settings.autoLock.label'),
          sub: translate(s.autoLock ? 'settings.autoLock.on' : 'settings.autoLock.off'),
          checked: s.autoLock,
          disabled: false,
          toggle: () => (settingsFacade.autoLock = !settingsFacade.autoLock),
        },
        {
          key: 'clipboard',
          kind: 'switch',
          icon: 'copy',
          tint: 'oklch(0.72 0.15 75)',
          label: translate('settings.clipboard.label'),
          sub: translate('settings.clipboard.sub'),
          checked: s.clearClipboard,
          disabled: false,
          toggle: toggleClipboard,
        },
        {
          key: 'checkBreaches',
          kind: 'switch',
          icon: 'shield',
          tint: 'oklch(0.6 0.18 25)',
          label: translate('settings.checkBreaches.label'),
          sub: translate(checking ? 'audit.breached.checking' : 'settings.checkBreaches.sub'),
          checked: s.checkBreaches,
          disabled: checking,
          toggle: () => {
            if (!vaultStore.breachCheckInProgress) settingsFacade.checkBreaches = !settingsFacade.checkBreaches;
          },
        },
        {
          key: 'fetchFavicons',
          kind: 'switch',
          icon: 'globe',
          tint: 'oklch(0.6 0.16 230)',
          label: translate('settings.fetchFavicons.label'),
          sub: translate('settings.fetchFavicons.sub'),
          checked: s.fetchFavicons,
          disabled: false,
          toggle: () => (settingsFacade.fetchFavicons = !settingsFacade.fetchFavicons),
        },
        {
          key: 'master',
          kind: 'go',
          icon: 'key',
          tint: 'oklch(0.62 0.21 25)',
          label: translate('settings.master.label'),
          sub: masterPasswordLine(vaultStore.masterPasswordChangedAt),
          run: open('master'),
        },
      ],
    },
    {
      key: 'vault',
      title: translate(pane ? 'desktop.settings.tools' : 'settings.section.vault'),
      rows: [
        {
          key: 'audit',
          kind: 'go',
          icon: 'shield',
          tint: 'oklch(0.45 0.12 260)',
          label: translate('settings.audit.label'),
          sub: auditSummary,
          badge: auditTotal,
          run: openAudit,
        },
        {
          key: 'sync',
          kind: 'go',
          icon: 'refresh',
          tint: 'oklch(0.55 0.1 200)',
          label: translate('settings.sync.label'),
          sub: translate('settings.sync.sub'),
          run: open('sync'),
        },
        {
          key: 'import',
          kind: 'go',
          icon: 'download',
          tint: 'oklch(0.55 0.1 230)',
          label: translate('settings.import.label'),
          // Without an error the hint shows, with its file name as code.
          sub: importError || undefined,
          subError: importError !== '',
          run: () => void chooseImport(),
        },
        {
          key: 'export',
          kind: 'go',
          icon: 'download',
          tint: 'oklch(0.55 0.1 150)',
          label: translate('settings.export.label'),
          sub: translate('settings.export.sub'),
          run: open('export'),
        },
      ],
    },
    {
      key: 'preferences',
      title: translate('settings.section.preferences'),
      rows: [
        { key: 'language', kind: 'language', icon: '', tint: '', label: '' },
        { key: 'theme', kind: 'theme', icon: '', tint: '', label: '' },
        {
          key: 'categories',
          kind: 'go',
          icon: 'star',
          tint: 'oklch(0.55 0.20 305)',
          label: translate('settings.categories.label'),
          sub: translate('settings.categories.sub', { n: s.categories.length }),
          run: open('categories'),
        },
        {
          key: 'accessibility',
          kind: 'go',
          icon: 'accessibility',
          tint: 'oklch(0.55 0.16 195)',
          label: translate('settings.accessibility.label'),
          sub: translate('settings.accessibility.sub'),
          run: open('accessibility'),
        },
      ],
    },
    { key: 'about', title: translate('settings.section.about'), rows: about },
  ];
}
