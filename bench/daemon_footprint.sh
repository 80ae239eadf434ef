#!/usr/bin/env bash
# The daemon's footprint, measured on the real binary against a local stand-in service on a private
# bus: idle memory, wake-ups while idle, peak memory during a check of 1,000 and 10,000 packages,
# and after it. The time from "Manual Refresh" to the request is refresh_latency.sh's.
# The device's trust store is a device's size: the host's CA bundle with the test CA in it.
#
#   bench/daemon_footprint.sh [BUILD_DIR] [IDLE_SECONDS] [DAEMON]   (defaults: build/plain, 300, its daemon)
# Package databases come from ../shared/tools/gen_status.py beside the repository (or TW_GEN_STATUS).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build/plain}" && pwd)
idle_seconds=${2:-300}
gen=${TW_GEN_STATUS:-$top/../shared/tools/gen_status.py}
[ -f "$gen" ] || { echo "needs $gen" >&2; exit 1; }

export TW_BUILD_DIR=$build TW_SOURCE_DIR=$top
source "$top/tests/system/lib.sh"
root=$TIDEWATCH_DEVICE_ROOT
DAEMON=${3:-$DAEMON}
# A binary just written has dirty pages in the page cache, which smaps counts as the process's
# private dirty memory until they are written back.
sync "$DAEMON"

start_bus
make_device_root 10.2
make_certificates
make_device_sized_trust_store
start_stand_in count:0
service="'serviceURL': 'https://127.0.0.1:$SERVICE_PORT', 'reachabilityHost': '127.0.0.1'"
pane_settings "{'enabled': True, 'lastStartTime': $(reference_now).0, $service}"

status_kib() { awk -v k="$2" '$1 == k":" { print $2 }' "/proc/$1/status"; }
private_dirty_kib() { awk '/^Private_Dirty:/ { s += $2 } END { print s }' "/proc/$1/smaps_rollup"; }
# Context switches of every thread: each is a wake-up of the process.
switches() { cat /proc/"$1"/task/*/status | awk '/^(non)?voluntary_ctxt_switches:/ { s += $2 } END { print s }'; }

printf '%-52s %s\n' "measure" "value"
row() { printf '%-52s %s\n' "$1" "$2"; }

start_daemon
wait_daemon_ready
sleep 2
row "idle RSS" "$(status_kib "$DAEMON_PID" VmRSS) KiB"
row "idle private dirty" "$(private_dirty_kib "$DAEMON_PID") KiB"
before=$(switches "$DAEMON_PID")
sleep "$idle_seconds"
row "wake-ups over $idle_seconds idle seconds" "$(( $(switches "$DAEMON_PID") - before ))"

for n in 1000 10000; do
  python3 "$gen" -n "$n" --seed 1 -o "$root/var/lib/dpkg/status"
  size_kib=$(( $(stat -c %s "$root/var/lib/dpkg/status") / 1024 ))
  stop_daemon
  start_daemon
  wait_daemon_ready
  sleep 1
  idle=$(status_kib "$DAEMON_PID" VmHWM)
  count=$(request_count)
  "$CTL" post "Manual Refresh"
  wait_for requests_are $((count + 1)) || fail "no request for $n packages"
  sleep 1
  peak=$(status_kib "$DAEMON_PID" VmHWM)
  row "peak RSS, check of $n packages (status $size_kib KiB)" "$peak KiB (idle peak $idle KiB, +$((peak - idle)) KiB = $(python3 -c "print(f'{($peak-$idle)/$size_kib:.2f}')") x status)"
done

# After a check: what the exchange and the request leave behind once the loop is idle again.
sleep 2
row "after the check of 10000, RSS" "$(status_kib "$DAEMON_PID" VmRSS) KiB"
row "after the check of 10000, private dirty" "$(private_dirty_kib "$DAEMON_PID") KiB"
stop_daemon
