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

fail() { echo "FAIL: $*" >&2; exit 1; }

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
write_plist() { python3 -c "import plistlib,sys; plistlib.dump($2, open(sys.argv[1],'wb'))" "$1"; }
# plist_get PATH KEY: prints the value, or <none>
plist_get() {
  python3 -c "import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb')); print(d.get(sys.argv[2],'<none>'))" "$1" "$2"
}

settings_path() { echo "$TIDEWATCH_DEVICE_ROOT/var/mobile/Library/Preferences/com.quillmoor.tidewatch.plist"; }

start_daemon() {
  "$DAEMON" &
  DAEMON_PID=$!
  PIDS+=("$DAEMON_PID")
}

# wait_for SECONDS COMMAND...: polls every 0.1 s until the command succeeds.
wait_for() {
  local deadline=$(( $(date +%s%N) + $1 * 1000000000 )); shift
  until "$@"; do
    [ "$(date +%s%N)" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

daemon_gone() { ! kill -0 "$DAEMON_PID" 2>/dev/null; }

# Stops the daemon with SIGTERM; fails unless it exits 0 within 5 s.
stop_daemon() {
  kill -TERM "$DAEMON_PID"
  local rc=0
  wait_for 5 daemon_gone || fail "daemon still running 5 s after SIGTERM"
  wait "$DAEMON_PID" || rc=$?
  [ "$rc" -eq 0 ] || fail "daemon exited with $rc after SIGTERM"
}
