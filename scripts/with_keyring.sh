#!/usr/bin/env bash
# Runs a command beside an unlocked gnome-keyring Secret Service on the session bus, so the
# libsecret tests have a credential store. Start it inside a session bus of its own:
#   dbus-run-session -- scripts/with_keyring.sh ctest ...
# The keyring lives in a temporary home and ends with the bus.
set -euo pipefail

KEYRING_HOME=$(mktemp -d)
trap 'rm -rf "$KEYRING_HOME"' EXIT

# An empty password leaves the login keyring locked, and storing then fails.
printf 'razuvod-test\n' | HOME=$KEYRING_HOME XDG_DATA_HOME=$KEYRING_HOME/.local/share \
  gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null

has_owner() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'
}
for _ in $(seq 1 100); do
  has_owner && break
  sleep 0.05
done
has_owner || echo "test: the Secret Service did not start; its tests will be skipped" >&2

"$@"
