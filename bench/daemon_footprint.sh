#!/usr/bin/env bash
# The daemon's footprint, measured on the real binary against a local stand-in service on a private
# bus: idle memory, wake-ups while idle, peak memory during a check of 1,000 and 10,000 packages,
# and the time from "Manual Refresh" posted to the request reaching the service.
#
#   bench/daemon_footprint.sh [BUILD_DIR] [IDLE_SECONDS]    (defaults: build/plain, 300)
# Package databases come from ../shared/tools/gen_status.py beside the repository.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build/plain}" && pwd)
idle_seconds=${2:-300}
gen="$top/../shared/tools/gen_status.py"
[ -f "$gen" ] || { echo "needs $gen" >&2; exit 1; }

export TW_BUILD_DIR=$build TW_SOURCE_DIR=$top
source "$top/tests/system/lib.sh"
root=$TIDEWATCH_DEVICE_ROOT

start_bus
make_device_root 10.2
make_certificates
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
  wait_for 60 requests_are $((count + 1)) || fail "no request for $n packages"
  sleep 1
  peak=$(status_kib "$DAEMON_PID" VmHWM)
  row "peak RSS, check of $n packages (status $size_kib KiB)" "$peak KiB (idle peak $idle KiB, +$((peak - idle)) KiB = $(python3 -c "print(f'{($peak-$idle)/$size_kib:.2f}')") x status)"
done

# "Manual Refresh" to the request's arrival, 1,000 packages; the poster's own start-up is measured
# apart and taken off.
python3 "$gen" -n 1000 --seed 1 -o "$root/var/lib/dpkg/status"
python3 - "$CTL" "$WORK/requests" "$DAEMON_PID" "$(settings_path)" <<'PY'
import os, statistics, subprocess, sys, time, plistlib
ctl, requests, pid, settings = sys.argv[1:5]
def lines():
    with open(requests) as f:
        return sum(1 for _ in f)
def post(name):
    subprocess.run([ctl, "post", name], check=True)
overhead = []
for _ in range(5):
    t = time.perf_counter(); post("Load Settings"); overhead.append(time.perf_counter() - t)
samples = []
for _ in range(5):
    d = plistlib.load(open(settings, "rb")); d.pop("lastManualRefresh", None)
    tmp = settings + ".bench"; plistlib.dump(d, open(tmp, "wb")); os.replace(tmp, settings)  # reopen the minute gate
    n = lines()
    t = time.perf_counter(); post("Manual Refresh")
    while lines() == n:
        time.sleep(0.0005)
    samples.append(time.perf_counter() - t)
    time.sleep(0.5)
o = statistics.median(overhead)
m = statistics.median(samples)
print("%-52s %.1f ms (post to request %.1f ms, poster start-up %.1f ms)" % (
    "Manual Refresh to request, 1000 packages (median)", (m - o) * 1000, m * 1000, o * 1000))
PY
stop_daemon
