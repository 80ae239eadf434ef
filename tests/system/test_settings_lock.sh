#!/usr/bin/env bash
# The writers' lock files are private to their owner, and a process that holds the settings lock
# cannot freeze the daemon: it keeps handling commands, and the write it could not make lands once
# the lock is free.
source "$(dirname "$0")/lib.sh"

start_bus
make_device_root 10.2
# A service that refuses connections: the manual check fails and is retried, nothing leaves the host.
pane_settings "{'enabled': False, 'serviceURL': 'https://127.0.0.1:9', 'reachabilityHost': '127.0.0.1'}"
start_daemon
wait_daemon_ready

lock="$(settings_path).lock"
power_lock="$TIDEWATCH_DEVICE_ROOT/var/run/tidewatch/powerevents.lock"
for file in "$lock" "$power_lock"; do
  [ "$(stat -c %a "$file")" = 600 ] || fail "$file is $(stat -c %a "$file"), not private to its owner"
done

# Another user, with every directory on the way open to them, cannot even open the lock file.
if [ "$(id -u)" -eq 0 ] && id nobody >/dev/null 2>&1 && command -v setpriv >/dev/null; then
  dir=$(dirname "$lock")
  while [ "$dir" != / ]; do chmod o+x "$dir"; dir=$(dirname "$dir"); done
  if setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups flock -n -s "$lock" true 2>/dev/null; then
    fail "another user can hold the settings lock"
  fi
fi

# A command that makes the daemon write the file ("Disable" removes the next check), then
# "Respring": the milliseconds until the daemon has handled both.
info="$TIDEWATCH_DEVICE_ROOT/Applications/Cydia.app/Info.plist"
marked() { [ "$(plist_get "$info" SBAppUsesLocalNotifications)" = True ]; }
write_then_respring_ms() {
  write_plist "$info" "{'CFBundleIdentifier': 'com.saurik.Cydia'}"
  local start=$(date +%s%N)
  "$CTL" post "$1"
  "$CTL" post Respring
  wait_for marked || fail "the daemon stopped handling commands"
  echo $(( ($(date +%s%N) - start) / 1000000 ))
}
free_ms=$(write_then_respring_ms Disable)

# Another process holds the lock until it is killed, as a stuck writer would; a manual check makes
# the daemon write its record. An answer while the lock is still held shows the daemon did not wait
# for its release, on a machine of any speed; the daemon gives up on the lock after half a second,
# so 30 s more than with the lock free is far more than a busy machine adds.
python3 -c "import fcntl, signal, sys; f = open(sys.argv[1]); fcntl.flock(f, fcntl.LOCK_SH); print(flush=True); signal.pause()" \
  "$lock" > "$WORK/holder" &
holder=$!
PIDS+=("$holder")
wait_for test -s "$WORK/holder" || fail "the other process did not take the lock"
held_ms=$(write_then_respring_ms "Manual Refresh")
echo "commands handled after ${free_ms} ms with the lock free, ${held_ms} ms while another process holds it"
kill -0 "$holder" || fail "the holder let go of the lock before the daemon answered"
[ "$held_ms" -lt $((free_ms + 30000)) ] || fail "commands waited $held_ms ms for the lock"
[ "$(plist_get "$(settings_path)" lastManualRefresh)" = "<none>" ] || fail "written without the lock"

# The holder lets go: the kept record lands with the next retry.
kill "$holder"
wait "$holder" 2>/dev/null || true
wait_for setting_is_not lastManualRefresh "<none>" || fail "the record of the manual check was lost"
[ "$(plist_get "$(settings_path)" enabled)" = False ] || fail "other keys were lost"

stop_daemon
echo "settings lock: ok"
