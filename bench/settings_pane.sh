#!/usr/bin/env bash
# The pane on a settings file that holds many exclusions (a user who left most packages out):
# opening the root list (default filling, rows, every value drawn) and one flip on the
# excluded-packages screen, each in a fresh process on a fresh copy of the file. Prints the
# medians of wall and processor milliseconds and of the memory the operation added, and what the
# file holds afterwards (whether the exclusions survived).
#   bench/settings_pane.sh [BUILD_DIR]   (default: build/plain; EXCLUSIONS=100000, RUNS=7)
set -euo pipefail

root="$(git -C "$(dirname "$0")" rev-parse --show-toplevel)"
build="${1:-${TW_BUILD_DIR:-$root/build/plain}}"
bench="$build/bench/pane_settings_bench"
exclusions="${EXCLUSIONS:-100000}"
runs="${RUNS:-7}"
[ -x "$bench" ] || { echo "settings_pane: build $bench first" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/var/tmp}/settings-pane.XXXXXX")"
trap 'rm -rf "$work"' EXIT
device="$work/device"
prefs="$device/var/mobile/Library/Preferences"
mkdir -p "$prefs" "$device/var/lib/dpkg" "$device/Library"
cp -r "$build/device-root/Library/." "$device/Library/"
python3 - "$device/var/lib/dpkg/status" "$work/settings.plist" "$exclusions" <<'PY'
import plistlib, sys
status, settings_path, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
ident = lambda i: f"com.example.excluded.package{i:07d}"
with open(status, "w") as out:
    for i in range(1000):
        out.write(f"Package: {ident(i)}\nStatus: install ok installed\nName: Package {i:07d}\nVersion: 1.0\n\n")
settings = {"enabled": True, "updateInterval": 12, "showBadge": True, "helpImprove": False,
            "notify0Updates": True, "onlyWIFI": False, "notificationSound": 1,
            "lastUpdate": "800000000", "nextUpdate": "800043200"}
settings.update({ident(i): True for i in range(count)})
with open(settings_path, "wb") as out:
    plistlib.dump(settings, out)
PY
echo "settings file: $(stat -c %s "$work/settings.plist") bytes, $exclusions exclusions"

: > "$work/open"
: > "$work/flip"
for ((i = 0; i < runs; i++)); do
  for mode in open flip; do
    cp "$work/settings.plist" "$prefs/com.quillmoor.tidewatch.plist"
    TIDEWATCH_DEVICE_ROOT="$device" "$bench" "$mode" >> "$work/$mode"
  done
done
left=$(python3 -c "import plistlib,sys; print(len(plistlib.load(open(sys.argv[1],'rb'))))" "$prefs/com.quillmoor.tidewatch.plist" 2>/dev/null || echo unreadable)
python3 - "$work" "$left" <<'PY'
import statistics, sys
work, left = sys.argv[1], sys.argv[2]
print(f"{'operation':>10} {'wall ms':>9} {'cpu ms':>9} {'peak RSS MB':>12} {'added MB':>9}")
for mode in ("open", "flip"):
    rows = [list(map(float, line.split())) for line in open(f"{work}/{mode}")]
    med = lambda i: statistics.median(r[i] for r in rows)
    print(f"{mode:>10} {med(0):>9.1f} {med(1):>9.1f} {med(2) / 1024:>12.1f} {med(3) / 1024:>9.1f}")
print(f"keys in the file after the last flip: {left}")
PY
