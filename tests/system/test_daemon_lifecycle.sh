#!/usr/bin/env bash
# The real daemon on a private bus: it starts, stays up, marks Cydia's Info.plist on "Respring"
# only when needed and only for its own object, and ends cleanly on SIGTERM.
source "$(dirname "$0")/lib.sh"

start_bus
make_device_root 10.2
info="$TIDEWATCH_DEVICE_ROOT/Applications/Cydia.app/Info.plist"
start_daemon

marked() { [ "$(plist_get "$info" SBAppUsesLocalNotifications)" = True ]; }
respring() { "$CTL" post Respring "$@"; }

# Until the daemon has subscribed, posts are lost: repeat until it reacts.
respring_then_marked() { respring && marked; }
wait_for respring_then_marked || fail "Respring did not mark Info.plist"
[ "$(plist_get "$info" CFBundleIdentifier)" = com.saurik.Cydia ] || fail "other keys of Info.plist were lost"

# Already marked: the file is not written again.
before=$(stat -c %i "$info")
respring; respring
sleep 1
[ "$(stat -c %i "$info")" = "$before" ] || fail "Info.plist rewritten although already marked"

# Another object is not the daemon's command.
write_plist "$info" "{'CFBundleIdentifier': 'com.saurik.Cydia', 'SBAppUsesLocalNotifications': False}"
respring --object com.example.other
sleep 1
[ "$(plist_get "$info" SBAppUsesLocalNotifications)" = False ] || fail "Respring with another object was obeyed"
respring
wait_for marked || fail "a false value was not replaced by true"

kill -0 "$DAEMON_PID" || fail "daemon is not running"
stop_daemon
echo "daemon lifecycle: ok"
