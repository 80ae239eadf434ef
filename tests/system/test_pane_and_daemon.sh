#!/usr/bin/env bash
# The pane's logic (the built tidewatch.bundle, loaded from the device root) and the real daemon on
# one device root and one bus: turning checks on in the pane makes the daemon check; the pane's
# reset turns them off for good, so a manual check afterwards arms no periodic check.
source "$(dirname "$0")/lib.sh"

PANE="$SUPPORT/pane_actions"
start_bus
make_device_root 10.2
make_certificates
root=$TIDEWATCH_DEVICE_ROOT
mkdir -p "$root/Library/PreferenceBundles"
cp -r "$TW_BUILD_DIR/device-root/Library/PreferenceBundles/tidewatch.bundle" "$root/Library/PreferenceBundles/"
printf 'Package: com.example.alpha\nStatus: install ok installed\nVersion: 1.0\n\n' > "$root/var/lib/dpkg/status"
echo 'deb https://repo.example.org/ ./' > "$root/private/etc/apt/sources.list.d/cydia.list"

start_stand_in count:0
start_notification_server
pane_settings "{'serviceURL': 'https://127.0.0.1:$SERVICE_PORT', 'reachabilityHost': '127.0.0.1'}"
start_daemon
wait_daemon_ready

# Checks on through the pane's own row: the daemon checks at once and plans the next check,
# which the pane's status row shows.
"$PANE" set enabled true
wait_for requests_are 1 || fail "turning checks on in the pane made no check"
wait_for setting_is_not nextUpdate '<none>' || fail "no next check planned"
[ "$("$PANE" show nextUpdateForSpecifier:)" != Disabled ] || fail "the pane does not show the next check"

# The reset leaves exactly its seven values.
"$PANE" press resetAll
python3 - "$(settings_path)" <<'PY' || fail "the file after the reset"
import plistlib, sys
settings = plistlib.load(open(sys.argv[1], "rb"))
assert settings == {"enabled": False, "updateInterval": 12, "notificationSound": 1, "showBadge": True,
                    "helpImprove": False, "notify0Updates": True, "onlyWIFI": False}, settings
PY

# The service's address comes back into the file (under the writers' lock) without a word to the
# daemon, so the manual check below reaches the stand-in.
python3 - "$(settings_path)" "$SERVICE_PORT" <<'PY'
import fcntl, os, plistlib, sys
path = sys.argv[1]
with open(path + ".lock", "a") as lock:
    fcntl.flock(lock, fcntl.LOCK_EX)
    settings = plistlib.load(open(path, "rb"))
    settings["serviceURL"] = "https://127.0.0.1:" + sys.argv[2]
    with open(path + ".test-tmp", "wb") as out:
        plistlib.dump(settings, out)
    os.rename(path + ".test-tmp", path)
PY

# A manual check runs, is recorded, tells the user nothing was found, and arms nothing.
"$PANE" press updateNow
wait_for requests_are 2 || fail "the manual check did not reach the service"
wait_for setting_is_not lastUpdate '<none>' || fail "the manual check's answer was not recorded"
wait_for notifications_are 1 || fail "no notice that nothing was found"
[ "$(plist_get "$(settings_path)" nextUpdate)" = '<none>' ] || fail "a manual check after the reset armed a periodic check"
[ "$(plist_get "$(settings_path)" enabled)" = False ] || fail "checking was turned back on"
[ "$("$PANE" show nextUpdateForSpecifier:)" = Disabled ] || fail "the pane shows a next check"
[ "$("$PANE" show lastUpdateForSpecifier:)" != Disabled ] || fail "the pane does not show the manual check"

stop_daemon
echo "pane and daemon: ok"
