#!/usr/bin/env bash
# The excluded-packages screen at several database sizes, each on its own device root with a
# generated status file and a settings file holding the defaults and 50 exclusions. Prints one
# table: loading the screen against the daemon's inventory read, held memory against the file,
# one screenful of cells, one flip.
#   bench/pane_exclusion.sh [BUILD_DIR]   (default: build/plain; SIZES="10000 100000"; HEAP=cold
#   puts every large buffer on fresh pages, as on a first opening; by default freed memory is reused)
set -euo pipefail

root="$(git -C "$(dirname "$0")" rev-parse --show-toplevel)"
build="${1:-${TW_BUILD_DIR:-$root/build/plain}}"
generator="${GENERATOR:-$root/../shared/tools/gen_status.py}"
sizes="${SIZES:-10000 100000}"
bench="$build/bench/pane_exclusion_bench"
heapFlag=""
[ "${HEAP:-warm}" = cold ] && heapFlag=--cold-heap
[ -x "$bench" ] || { echo "pane_exclusion: build $bench first" >&2; exit 1; }
[ -f "$generator" ] || { echo "pane_exclusion: no generator at $generator" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/var/tmp}/pane-exclusion.XXXXXX")"
trap 'rm -rf "$work"' EXIT
for n in $sizes; do
  device="$work/$n"
  mkdir -p "$device/var/lib/dpkg" "$device/var/mobile/Library/Preferences"
  python3 "$generator" -n "$n" --seed 1 -o "$device/var/lib/dpkg/status"
  python3 - "$device/var/mobile/Library/Preferences/com.quillmoor.tidewatch.plist" <<'PY'
import plistlib, sys
settings = {"enabled": True, "updateInterval": 12, "showBadge": True, "helpImprove": False,
            "notify0Updates": True, "onlyWIFI": False, "notificationSound": 1,
            "lastUpdate": "800000000", "nextUpdate": "800043200"}
settings.update({f"com.example.excluded{i}": True for i in range(50)})
with open(sys.argv[1], "wb") as out:
    plistlib.dump(settings, out)
PY
  # Medians of repetitions: the machine may be shared, so CPU time is shown beside wall time.
  TIDEWATCH_DEVICE_ROOT="$device" "$bench" $heapFlag --benchmark_repetitions="${REPETITIONS:-5}" \
    --benchmark_out="$work/$n.json" --benchmark_out_format=json >/dev/null
done

python3 - "$work" $sizes <<'PY'
import json, os, sys
work, sizes = sys.argv[1], sys.argv[2:]
def ms(run, clock="real_time"):
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[run["time_unit"]]
    return run[clock] * scale
print(f"medians; wall / CPU milliseconds unless marked; heap {os.environ.get('HEAP') or 'warm'}")
print(f"{'packages':>9} {'file MB':>8} {'rows':>7} {'inventory':>15} {'viewDidLoad':>15} {'x inventory':>12} "
      f"{'held MB':>8} {'x file':>7} {'12 cells us':>12} {'flip':>13}")
for n in sizes:
    runs = {r["run_name"].split("/")[0]: r for r in json.load(open(os.path.join(work, n + ".json")))["benchmarks"]
            if r.get("aggregate_name") == "median"}
    inventory, load = runs["BM_DaemonInventoryRead"], runs["BM_ViewDidLoad"]
    held, cells, flip = runs["BM_HeldMemory"], runs["BM_ScreenfulOfCells"], runs["BM_Flip"]
    both = lambda run: f"{ms(run):.1f}/{ms(run, 'cpu_time'):.1f}"
    ratio = f"{ms(load) / ms(inventory):.2f}/{ms(load, 'cpu_time') / ms(inventory, 'cpu_time'):.2f}"
    print(f"{n:>9} {held['file_MB']:>8.1f} {int(load['rows']):>7} {both(inventory):>15} {both(load):>15} {ratio:>12} "
          f"{held['held_MB']:>8.2f} {held['held_x_file']:>7.2f} {ms(cells) * 1e3:>12.1f} {both(flip):>13}")
PY
