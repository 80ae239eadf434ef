#!/usr/bin/env bash
# What a new user sees from scripts/demo: a line per stage, and the build's output only when the
# build fails. A stand-in cmake prints a marker and succeeds or fails; the demo runs from a copy of
# itself beside a stand-in install-deps, so nothing of the source tree or the machine is touched.
source "$(dirname "$0")/lib.sh"

tree="$WORK/tree"
mkdir -p "$tree/scripts" "$WORK/bin"
cp "$TW_SOURCE_DIR/scripts/demo" "$tree/scripts/"
printf '#!/bin/sh\n' > "$tree/scripts/install-deps"
chmod +x "$tree/scripts/install-deps"
cat > "$WORK/bin/cmake" <<'STAND_IN'
#!/bin/sh
echo "BUILD OUTPUT LINE"
[ ! -e "$(dirname "$0")/fail" ]
STAND_IN
chmod +x "$WORK/bin/cmake"

run_demo() { # the demo stops at its first step after the build, which the copy lacks
  PATH="$WORK/bin:$PATH" timeout "$HANG_GUARD_SECONDS" bash "$tree/scripts/demo" > "$WORK/out" 2>&1 || true
}

run_demo
grep -q "== Building" "$WORK/out" || fail "no line for the build stage: $(cat "$WORK/out")"
grep -q "^built$" "$WORK/out" || fail "no line after the build: $(cat "$WORK/out")"
! grep -q "BUILD OUTPUT LINE" "$WORK/out" || fail "the build's output is shown although it succeeded"

touch "$WORK/bin/fail"
run_demo
grep -q "BUILD OUTPUT LINE" "$WORK/out" || fail "the failed build's output is not shown"
grep -q "the build failed" "$WORK/out" || fail "no word that the build failed"
! grep -q "^built$" "$WORK/out" || fail "a failed build reported as built"
echo "demo output: ok"
