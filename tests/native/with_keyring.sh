#!/usr/bin/env bash
# Runs a command next to an unlocked gnome-keyring on the current session bus,
# which must be a private one (dbus-run-session), so no real keyring is touched.
# The keyring test runs only when KELVO_TEST_KEYRING is set here.
#
#   dbus-run-session -- bash tests/native/with_keyring.sh ctest ...
set -euo pipefail

if [[ -n ${DBUS_SESSION_BUS_ADDRESS:-} ]] && command -v gnome-keyring-daemon >/dev/null; then
  keyring_home=$(mktemp -d)
  keyring_run=$(mktemp -d)
  chmod 700 "$keyring_run"
  trap 'rm -rf "$keyring_home" "$keyring_run"' EXIT
  # The daemon lives as long as the bus; its keyrings go in the throw-away home.
  if env HOME="$keyring_home" XDG_RUNTIME_DIR="$keyring_run" \
      gnome-keyring-daemon --unlock --components=secrets <<<"kelvo-test" >/dev/null; then
    export KELVO_TEST_KEYRING=1
  else
    echo "with_keyring: gnome-keyring did not start; the keyring test will be skipped" >&2
  fi
fi
"$@"
