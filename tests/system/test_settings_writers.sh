#!/usr/bin/env bash
# Concurrent writers of the settings file lose nothing, and a writer killed at any moment leaves
# a whole dictionary behind; the start-up clean-up then removes every orphaned temporary.
set -euo pipefail

writer="${TW_BUILD_DIR:?TW_BUILD_DIR must be set}/tests/settings_writer"
[ -x "$writer" ] || { echo "missing $writer" >&2; exit 1; }

# Every update rereads and rewrites the whole file, so the work grows with the square of the keys;
# sanitizer builds, several times slower, run a smaller round of the same protocol.
keys=1000
kills=200
if grep -Eq '^TW_SANITIZE:STRING=.+' "$TW_BUILD_DIR/CMakeCache.txt" 2>/dev/null; then
  keys=300
  kills=100
fi
keys=${TW_SETTINGS_KEYS:-$keys}
kills=${TW_SETTINGS_KILLS:-$kills}

# A SIGKILL leaves the page cache intact, so memory-backed storage shows the same outcomes as a
# disk, thousands of fsyncs faster.
base=${TW_SETTINGS_TMPDIR:-}
if [ -z "$base" ]; then
  if [ -d /dev/shm ] && [ -w /dev/shm ]; then base=/dev/shm; else base=${TMPDIR:-/tmp}; fi
fi
root=$(mktemp -d "$base/tw-settings-XXXXXX")
trap 'rm -rf "$root"' EXIT
export TIDEWATCH_DEVICE_ROOT="$root"
dir="$root/var/mobile/Library/Preferences"
file="$dir/com.quillmoor.tidewatch.plist"
mkdir -p "$dir"

missing_of() { # count prefix -> prints the number of the writer's keys not in the file
  local out
  out=$("$writer" check "$1" "$2") || { echo "settings file is no dictionary: $out" >&2; exit 1; }
  echo "${out#missing=}"
}

two_writers() { # extra option of both writers -> prints the keys lost
  rm -f "$file"
  "$writer" set "$keys" a $1 & local pa=$!
  "$writer" set "$keys" b $1 & local pb=$!
  local rc=0
  wait "$pa" || rc=1
  wait "$pb" || rc=1
  [ "$rc" -eq 0 ] || { echo "a writer failed" >&2; exit 1; }
  echo $(( $(missing_of "$keys" a) + $(missing_of "$keys" b) ))
}

start=$SECONDS
lost=$(two_writers "")
echo "two writers with the lock, $keys keys each: lost=$lost ($((SECONDS - start)) s)"
[ "$lost" -eq 0 ] || { echo "FAIL: writers lost keys under the lock" >&2; exit 1; }

start=$SECONDS
lost_unlocked=$(two_writers --no-lock)
echo "two writers without the lock, $keys keys each: lost=$lost_unlocked ($((SECONDS - start)) s; for comparison)"

# Kill a rewriting writer at random moments.
rm -f "$file"
"$writer" set 50 k
start=$SECONDS
corrupt=0
missing=0
for ((i = 0; i < kills; i++)); do
  coproc rewriter { exec "$writer" rewrite 50 k; }
  pid=$rewriter_PID
  # Kill only once it is rewriting, so the moment falls inside the write cycle, not the start-up.
  # (The limit only ends a hung test, as the other system tests' waits do.)
  read -r -t 120 ready <&"${rewriter[0]}" || { echo "FAIL: the rewriting writer did not start" >&2; exit 1; }
  sleep "0.$(printf '%03d' $((RANDOM % 20)))"
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null || true
  if out=$("$writer" check 50 k); then
    missing=$((missing + ${out#missing=}))
  else
    corrupt=$((corrupt + 1))
  fi
done
leftovers=$(find "$dir" -maxdepth 1 -name 'com.quillmoor.tidewatch.plist.tmp.*' | wc -l)
"$writer" clean
remaining=$(find "$dir" -maxdepth 1 -name 'com.quillmoor.tidewatch.plist.tmp.*' | wc -l)
echo "kills=$kills corrupt=$corrupt missing=$missing temporaries: before clean-up=$leftovers after=$remaining ($((SECONDS - start)) s)"
[ "$corrupt" -eq 0 ] && [ "$missing" -eq 0 ] && [ "$remaining" -eq 0 ] || { echo "FAIL" >&2; exit 1; }
[ -f "$file" ] && [ -f "$file.lock" ] || { echo "FAIL: settings or lock file gone" >&2; exit 1; }
echo PASS
