#!/usr/bin/env bash
# "Manual Refresh" to the request on the wire, 1,000 packages, for one or more daemon binaries run
# alternately (the first sample of each, then the second of each, ...) so that a loaded machine
# weighs on all alike. Each sample is a fresh daemon left idle for a second, then asked by
# refresh_to_wire, which is the service; medians in milliseconds of wall time and of the daemon's
# CPU time (the latter holds on a loaded machine).
# The device's trust store is a device's size: the host's CA bundle with the test CA in it.
# With TW_AFTER_CHECK=1 each daemon first makes a check of its own ("Enable", answered like the
# measured one), so that the figure is that of a manual check which is not the daemon's first.
#
#   bench/refresh_latency.sh [BUILD_DIR] [SAMPLES] [DAEMON...]   (defaults: build/plain, 15, its daemon)
# Package databases come from ../shared/tools/gen_status.py beside the repository.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build/plain}" && pwd)
samples=${2:-15}
shift $(( $# < 2 ? $# : 2 ))
daemons=("$@")
[ ${#daemons[@]} -gt 0 ] || daemons=("$build/daemon/tidewatchDaemon")
gen=${TW_GEN_STATUS:-$top/../shared/tools/gen_status.py}
[ -f "$gen" ] || { echo "needs $gen" >&2; exit 1; }

export TW_BUILD_DIR=$build TW_SOURCE_DIR=$top
source "$top/tests/system/lib.sh"
root=$TIDEWATCH_DEVICE_ROOT
wire="$build/bench/refresh_to_wire"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

start_bus
make_device_root 10.2
make_certificates
make_device_sized_trust_store
python3 "$gen" -n 1000 --seed 1 -o "$root/var/lib/dpkg/status"
for i in $(seq 1 40); do echo "deb https://repo$i.example.org/ ./"; done > "$root/private/etc/apt/sources.list.d/cydia.list"

for s in $(seq 1 "$samples"); do
  for d in "${!daemons[@]}"; do
    pane_settings "{'enabled': True, 'lastStartTime': $(reference_now).0, 'serviceURL': 'https://127.0.0.1:$port', 'reachabilityHost': '127.0.0.1'}"
    DAEMON=${daemons[$d]}
    start_daemon
    wait_daemon_ready
    if [ "${TW_AFTER_CHECK:-0}" = 1 ]; then
      "$wire" --post Enable "$port" "$WORK/certs/server.crt" "$WORK/certs/server.key" > /dev/null
    fi
    sleep 1
    echo "$d $("$wire" "$port" "$WORK/certs/server.crt" "$WORK/certs/server.key" "$DAEMON_PID")" >> "$WORK/samples"
    stop_daemon
  done
done

[ "${TW_AFTER_CHECK:-0}" = 1 ] && echo "each manual check follows a check the daemon made"
python3 - "$WORK/samples" "${daemons[@]}" <<'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
print("%-36s %8s %8s %8s %8s %8s  (ms from the post, medians of %d)" % ("daemon", "connect", "request", "whole", "cpu-conn", "cpu-whole", len(rows) // (len(sys.argv) - 2)))
for i, name in enumerate(sys.argv[2:]):
    mine = [[float(v) for v in r[1:]] for r in rows if int(r[0]) == i]
    print("%-36s %8.2f %8.2f %8.2f %8.2f %8.2f" % (name[-36:], *(statistics.median(c) for c in zip(*mine))))
PY
