#!/usr/bin/env bash
# A burst of one command at the real daemon on a private bus: the time from the first post until
# the daemon has handled them all (a "Respring" posted after the burst marks Cydia's Info.plist),
# and, in one more run under strace, how many times the daemon replaced the settings file. The
# device root lives under TMPDIR (default /var/tmp: a disk, where every fsync costs what it costs).
#   bench/settings_burst.sh [BUILD_DIR]   (default: build/plain; COMMAND="Set Interval", COUNT=2000, RUNS=5)
set -euo pipefail

root="$(git -C "$(dirname "$0")" rev-parse --show-toplevel)"
build="${1:-${TW_BUILD_DIR:-$root/build/plain}}"
command="${COMMAND:-Set Interval}"
count="${COUNT:-2000}"
runs="${RUNS:-5}"
daemon="$build/daemon/tidewatchDaemon"
ctl="$build/tools/tidewatchctl"
burst="$build/bench/post_burst"
for tool in "$daemon" "$ctl" "$burst"; do
  [ -x "$tool" ] || { echo "settings_burst: build $tool first" >&2; exit 1; }
done

work="$(mktemp -d "${TMPDIR:-/var/tmp}/settings-burst.XXXXXX")"
cleanup() {
  [ -n "${bus_pid:-}" ] && kill "$bus_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
out=$(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1)
export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$out")
bus_pid=$(sed -n 2p <<<"$out")

plist() { python3 -c "import plistlib,sys; plistlib.dump($2, open(sys.argv[1],'wb'))" "$1"; }
marked() { python3 -c "import plistlib,sys; sys.exit(0 if plistlib.load(open(sys.argv[1],'rb')).get('SBAppUsesLocalNotifications') else 1)" "$1"; }

# One daemon per run, checks on and the next check armed (so "Set Interval" re-arms it), the
# service unreachable so nothing leaves the machine.
run_once() { # [strace output file]
  local device="$work/device"
  rm -rf "$device"
  mkdir -p "$device/var/mobile/Library/Preferences" "$device/Applications/Cydia.app" \
    "$device/System/Library/CoreServices" "$device/var/lib/dpkg" "$device/private/etc/apt/sources.list.d"
  plist "$device/System/Library/CoreServices/SystemVersion.plist" "{'ProductVersion': '10.2'}"
  : > "$device/var/lib/dpkg/status"
  : > "$device/private/etc/apt/sources.list.d/cydia.list"
  local now=$(( $(date +%s) - 978307200 ))
  plist "$device/var/mobile/Library/Preferences/com.quillmoor.tidewatch.plist" \
    "{'enabled': True, 'updateInterval': 12, 'lastStartTime': $now.0, 'serviceURL': 'https://127.0.0.1:9', 'reachabilityHost': '127.0.0.1'}"
  local info="$device/Applications/Cydia.app/Info.plist"
  export TIDEWATCH_DEVICE_ROOT="$device"
  "$daemon" &
  local pid=$!
  trap "kill $pid 2>/dev/null || true" EXIT # each run is a subshell of its own
  for ((i = 0; i < 100; i++)); do
    plist "$info" "{'CFBundleIdentifier': 'com.saurik.Cydia'}"
    "$ctl" post Respring
    sleep 0.1
    marked "$info" && break
  done
  marked "$info" || { echo "settings_burst: the daemon does not answer" >&2; exit 1; }
  plist "$info" "{'CFBundleIdentifier': 'com.saurik.Cydia'}"
  local tracer=""
  if [ -n "${1:-}" ]; then
    strace -f -qq -e trace=rename,renameat,renameat2 -o "$1" -p "$pid" &
    tracer=$!
  fi
  sleep 1
  local start=$(date +%s%N)
  "$burst" "$command" "$count"
  "$ctl" post Respring
  local deadline=$(( $(date +%s) + 600 ))
  until marked "$info"; do
    [ "$(date +%s)" -lt "$deadline" ] || { echo "settings_burst: the burst did not clear in 10 minutes" >&2; exit 1; }
    sleep 0.01
  done
  local cleared=$(( ($(date +%s%N) - start) / 1000000 ))
  sleep 2 # the last write lands
  [ -z "$tracer" ] || { kill -INT "$tracer"; wait "$tracer" 2>/dev/null || true; }
  kill -TERM "$pid"
  wait "$pid" 2>/dev/null || true
  echo "$cleared"
}

times=()
for ((r = 0; r < runs; r++)); do times+=("$(run_once)"); done
(run_once "$work/strace") >/dev/null
writes=$(grep -c 'com.quillmoor.tidewatch.plist"' "$work/strace" || true)
sorted=$(printf '%s\n' "${times[@]}" | sort -n | tr '\n' ' ')
median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p")
echo "$count x \"$command\": cleared in $median ms (median of $runs: $sorted); settings file replaced $writes times (one run under strace, start-up and exit included)"
