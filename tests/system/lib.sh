# Helpers for system tests: a private session bus, a device root, bounded waits.
# Source it; it sets a trap that stops everything it started.
set -euo pipefail

: "${TW_BUILD_DIR:?}" "${TW_SOURCE_DIR:?}"
DAEMON="$TW_BUILD_DIR/daemon/tidewatchDaemon"
CTL="$TW_BUILD_DIR/tools/tidewatchctl"
WORK=$(mktemp -d)
export TIDEWATCH_DEVICE_ROOT="$WORK/device"
PIDS=()

cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -n "${BUS_PID:-}" ] && kill "$BUS_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

# A failing test shows what it saw: the service's access log, whether the daemon had ended, and what
# its show_on_failure adds.
fail() {
  echo "FAIL: $*" >&2
  if [ -s "$WORK/access" ]; then echo "--- the stand-in service's access log:" >&2; cat "$WORK/access" >&2; fi
  if [ -n "${DAEMON_PID:-}" ] && ! kill -0 "$DAEMON_PID" 2>/dev/null; then
    local status=0
    wait "$DAEMON_PID" 2>/dev/null || status=$?
    # 127: a daemon the test had stopped and waited for itself.
    [ "$status" -eq 127 ] || echo "--- the daemon had ended, with exit status $status" >&2
  fi
  if declare -F show_on_failure >/dev/null; then show_on_failure >&2 || true; fi
  exit 1
}

start_bus() {
  local out
  out=$(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1)
  DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$out")
  BUS_PID=$(sed -n 2p <<<"$out")
  export DBUS_SESSION_BUS_ADDRESS
}

# A device with a system version, Cydia's Info.plist, a package database and a sources list.
make_device_root() {
  local version=${1:-10.2} root=$TIDEWATCH_DEVICE_ROOT
  mkdir -p "$root/var/mobile/Library/Preferences" "$root/Applications/Cydia.app" \
    "$root/System/Library/CoreServices" "$root/var/lib/dpkg" "$root/private/etc/apt/sources.list.d"
  write_plist "$root/System/Library/CoreServices/SystemVersion.plist" "{'ProductVersion': '$version'}"
  write_plist "$root/Applications/Cydia.app/Info.plist" "{'CFBundleIdentifier': 'com.saurik.Cydia'}"
  : > "$root/var/lib/dpkg/status"
  : > "$root/private/etc/apt/sources.list.d/cydia.list"
}

# write_plist PATH PYTHON-DICT-LITERAL
# Written beside and renamed over, so a reader never sees half a file.
write_plist() { python3 -c "import os,plistlib,sys; f=open(sys.argv[1]+'.test-tmp','wb'); plistlib.dump($2, f); f.close(); os.replace(sys.argv[1]+'.test-tmp', sys.argv[1])" "$1"; }
# plist_get PATH KEY: prints the value, or <none>
plist_get() {
  python3 -c "import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb')); print(d.get(sys.argv[2],'<none>'))" "$1" "$2"
}

settings_path() { echo "$TIDEWATCH_DEVICE_ROOT/var/mobile/Library/Preferences/com.quillmoor.tidewatch.plist"; }

# Start-up subscribes every command before the loop runs: once "Respring" marks Cydia's
# Info.plist (systems 8.0 and later), the daemon hears commands.
wait_daemon_ready() {
  local info="$TIDEWATCH_DEVICE_ROOT/Applications/Cydia.app/Info.plist"
  write_plist "$info" "{'CFBundleIdentifier': 'com.saurik.Cydia'}"
  respring_marked() { "$CTL" post Respring && [ "$(plist_get "$info" SBAppUsesLocalNotifications)" = True ]; }
  wait_for respring_marked || fail "the daemon does not answer commands"
}

start_daemon() {
  "$DAEMON" &
  DAEMON_PID=$!
  PIDS+=("$DAEMON_PID")
}

# Every wait is for something that must come and takes well under a second on an idle machine;
# its limit only ends a hung test (CI's machine is shared and busy, sanitizer builds are slower).
HANG_GUARD_SECONDS=120

# wait_for COMMAND...: polls every 0.1 s until the command succeeds; fails after the hang guard.
wait_for() {
  local deadline=$(( $(date +%s%N) + HANG_GUARD_SECONDS * 1000000000 ))
  until "$@"; do
    [ "$(date +%s%N)" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

daemon_gone() { ! kill -0 "$DAEMON_PID" 2>/dev/null; }

# Stops the daemon with SIGTERM; fails unless it exits, with 0.
stop_daemon() {
  kill -TERM "$DAEMON_PID"
  local rc=0
  wait_for daemon_gone || fail "daemon still running $HANG_GUARD_SECONDS s after SIGTERM"
  wait "$DAEMON_PID" || rc=$?
  [ "$rc" -eq 0 ] || fail "daemon exited with $rc after SIGTERM"
}

SUPPORT="$TW_BUILD_DIR/tests"

# Test certificates, with the test CA as the device's trust store.
make_certificates() {
  bash "$TW_SOURCE_DIR/tests/support/make_test_certificates.sh" "$WORK/certs" >/dev/null
  mkdir -p "$TIDEWATCH_DEVICE_ROOT/etc/ssl/certs"
  cp "$WORK/certs/ca.crt" "$TIDEWATCH_DEVICE_ROOT/etc/ssl/certs/ca-certificates.crt"
}

# After make_certificates: a device trust store of a device's size, the host's CA bundle with the
# test CA in its middle. Where the host has no bundle, the test CA stays alone; says which.
make_device_sized_trust_store() {
  local host=/etc/ssl/certs/ca-certificates.crt
  [ -s "$host" ] || { echo "trust store: the test CA alone (no $host)"; return 0; }
  python3 - "$host" "$WORK/certs/ca.crt" "$TIDEWATCH_DEVICE_ROOT/etc/ssl/certs/ca-certificates.crt" <<'PY'
import sys
end = "-----END CERTIFICATE-----\n"
blocks = [b + end for b in open(sys.argv[1]).read().split(end) if "-----BEGIN" in b]
blocks.insert(len(blocks) // 2, open(sys.argv[2]).read())
open(sys.argv[3], "w").write("".join(blocks))
print("trust store: %d certificates, the test CA among them" % len(blocks))
PY
}

# start_stand_in MODE: the stand-in update-check service; sets SERVICE_PORT, records to $WORK/requests
# (bodies) and $WORK/access (arrival times among others).
start_stand_in() {
  : > "$WORK/requests"
  : > "$WORK/access"
  echo "$1" > "$WORK/mode"
  "$SUPPORT/stand_in_service" --cert "$WORK/certs/server.crt" --key "$WORK/certs/server.key" --port 0 \
    --record "$WORK/requests" --access-log "$WORK/access" --mode-file "$WORK/mode" > "$WORK/service.port" &
  STAND_IN_PID=$!
  PIDS+=("$STAND_IN_PID")
  wait_for test -s "$WORK/service.port" || fail "stand-in service did not start"
  SERVICE_PORT=$(head -n 1 "$WORK/service.port")
}
set_service_mode() { echo "$1" > "$WORK/mode"; }
request_count() { wc -l < "$WORK/requests"; }
# Conditions for wait_for: arguments are expanded once, so waits need functions that read anew.
requests_are() { [ "$(request_count)" -eq "$1" ]; }
notifications_are() { [ "$(notify_count)" -eq "$1" ]; }
setting_is() { [ "$(plist_get "$(settings_path)" "$1")" = "$2" ]; }
setting_is_not() { [ "$(plist_get "$(settings_path)" "$1")" != "$2" ]; }

# The notification server stand-in; every event goes to $WORK/notifications as a JSON line.
start_notification_server() {
  "$SUPPORT/notification_server" > "$WORK/notifications" &
  PIDS+=("$!")
  wait_for grep -q '"ready"' "$WORK/notifications" || fail "notification server did not start"
}
notify_count() { grep -c '"event":"Notify"' "$WORK/notifications" || true; }

# Seconds since 1 January 2001 UTC, as the daemon stores them.
reference_now() { echo $(( $(date +%s) - 978307200 )); }

# The pane's way: write the file, then "Load Settings", then the command.
pane_settings() { write_plist "$(settings_path)" "$1"; }
