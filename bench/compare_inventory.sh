#!/usr/bin/env bash
# Times the daemon's package inventory against other readers of the same status file, as whole
# processes, interleaved and repeated: our inventory_tool, dpkg-query, python3-apt's TagFile and
# a plain memchr scan for blank lines over the file read whole and over a read-only mapping of it
# (the floors). Prints each median, its ratio to the memchr scan over the mapping (the bound: no
# reader can do less than look at every byte once), and each reader's peak resident memory.
# TW_BEFORE_BUILD=DIR adds that build's inventory_tool as a reader, for before-and-after runs.
#   bench/compare_inventory.sh [BUILD_DIR]   (default: build/plain; ROUNDS=11 SIZES="1000 10000 100000";
#   GENERATOR=path of gen_status.py when it is not beside the repository)
set -euo pipefail

root="$(git -C "$(dirname "$0")" rev-parse --show-toplevel)"
build="${1:-${TW_BUILD_DIR:-$root/build/plain}}"
generator="${GENERATOR:-$root/../shared/tools/gen_status.py}"
rounds="${ROUNDS:-11}"
sizes="${SIZES:-1000 10000 100000}"
# python3-apt belongs to the system's interpreter, whatever python3 comes first on the path.
python=/usr/bin/python3
[ -x "$python" ] || python=python3

for tool in inventory_tool memchr_scan measure_process; do
  [ -x "$build/bench/$tool" ] || { echo "compare_inventory: build $build/bench/$tool first" >&2; exit 1; }
done
[ -f "$generator" ] || { echo "compare_inventory: no generator at $generator" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for n in $sizes; do
  mkdir -p "$work/$n"
  "$python" "$generator" -n "$n" --seed 1 -o "$work/$n/status"
done

"$python" - "$build" "$work" "$rounds" $sizes <<'EOF'
import os, statistics, subprocess, sys

build, work, rounds, sizes = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
python = sys.executable
tagfile = (
    "import apt_pkg, sys\n"
    "out = []\n"
    "with apt_pkg.TagFile(sys.argv[1]) as sections:\n"
    "    for s in sections:\n"
    "        if 'install ok installed' in s.get('Status', ''):\n"
    "            out.append(s.get('Package', '') + '\\t' + s.get('Version', '') + '\\n')\n"
    "sys.stdout.write(''.join(out))\n"
)

def readers(n):
    status = os.path.join(work, n, "status")
    before = os.environ.get("TW_BEFORE_BUILD")
    extra = {"inventory_tool, before": [os.path.join(before, "bench", "inventory_tool"), status]} if before else {}
    return extra | {
        "memchr scan": [os.path.join(build, "bench", "memchr_scan"), status],
        "memchr scan, mapped": [os.path.join(build, "bench", "memchr_scan"), "--mapped", status],
        "inventory_tool": [os.path.join(build, "bench", "inventory_tool"), status],
        "dpkg-query": ["dpkg-query", "--admindir=" + os.path.join(work, n), "-W", "-f=${Package}\\t${Version}\\n"],
        "python3-apt TagFile": [python, "-c", tagfile, status],
    }

launcher = os.path.join(build, "bench", "measure_process")
launcherResident = 0

def run(command):
    global launcherResident
    done = subprocess.run([launcher] + command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    figures = [l for l in done.stderr.splitlines() if l.startswith("measure_process: ")]
    if done.returncode != 0 or not figures:
        sys.exit("compare_inventory: failed: " + " ".join(command) + "\n" + done.stderr)
    wall, cpu, peak, floor = figures[-1].split()[1:]
    launcherResident = max(launcherResident, int(floor))
    return float(wall), float(cpu), int(peak)

# The tool must agree with TagFile on which packages are installed and at which version.
for n in sizes:
    ours = subprocess.run(readers(n)["inventory_tool"], capture_output=True, text=True, check=True).stdout
    theirs = subprocess.run(readers(n)["python3-apt TagFile"], capture_output=True, text=True, check=True).stdout
    same = dict(l.split("\t", 1) for l in ours.splitlines()) == dict(l.split("\t", 1) for l in theirs.splitlines())
    print(f"{n} packages: inventory_tool {'agrees' if same else 'DISAGREES'} with TagFile ({len(ours.splitlines())} installed)")

samples = {}
for round in range(rounds):
    for n in sizes:
        commands = list(readers(n).items())
        # Rotate the order every round so no reader always runs first.
        shift = round % len(commands)
        for name, command in commands[shift:] + commands[:shift]:
            samples.setdefault((n, name), []).append(run(command))

print(f"\nmedians of {rounds} rounds; wall time of the whole process, CPU = user + system;")
print(f"peak = largest resident set of any round (a child of a launcher of {launcherResident / 1e6:.1f} MB resident)")
print(f"{'packages':>9} {'file MB':>8}  {'reader':<20} {'wall ms':>8} {'x bound':>8} {'CPU ms':>8} {'x bound':>8} {'peak MB':>8} {'x file':>7}")
for n in sizes:
    size = os.path.getsize(os.path.join(work, n, "status"))
    floor = samples[(n, "memchr scan, mapped")]
    floorWall = statistics.median(s[0] for s in floor)
    floorCpu = statistics.median(s[1] for s in floor)
    for name in readers(n):
        runs = samples[(n, name)]
        wall = statistics.median(s[0] for s in runs)
        cpu = statistics.median(s[1] for s in runs)
        peak = max(s[2] for s in runs)
        print(f"{n:>9} {size / 1e6:>8.1f}  {name:<20} {wall * 1e3:>8.1f} {wall / floorWall:>8.2f} {cpu * 1e3:>8.1f} "
              f"{cpu / floorCpu:>8.2f} {peak / 1e6:>8.1f} {peak / size:>7.2f}")
EOF
