#!/usr/bin/env bash
# A service that fails, then recovers: the daemon's retries back off, the outcome is recorded in the
# settings file and shown by `tidewatchctl status`, and the first success ends the failing.
source "$(dirname "$0")/lib.sh"

start_bus
make_device_root 10.2
make_certificates
root=$TIDEWATCH_DEVICE_ROOT
printf 'Package: com.example.alpha\nStatus: install ok installed\nVersion: 1.0\n\nPackage: com.example.beta\nStatus: install ok installed\nVersion: 2.0\n\n' \
  > "$root/var/lib/dpkg/status"
printf 'deb https://repo.example.org/ ./\ndeb https://apt.example.net/ stable main\n' > "$root/private/etc/apt/sources.list.d/cydia.list"
start_stand_in status:503
start_notification_server
service="'serviceURL': 'https://127.0.0.1:$SERVICE_PORT', 'reachabilityHost': '127.0.0.1'"
pane_settings "{'enabled': True, 'lastStartTime': $(reference_now).0, 'com.example.beta': True, 'https://apt.example.net/': True, $service}"
start_daemon
wait_daemon_ready

now_seconds() { date +%s.%N; }
# wait_request N SECONDS: waits for the Nth request and prints when it was seen.
wait_request() {
  wait_for "$2" requests_are "$1" || fail "request $1 did not come within $2 s"
  now_seconds
}
gap_between() { python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.1f}')" "$1" "$2"; }

"$CTL" post "Manual Refresh"
t1=$(wait_request 1 10)
t2=$(wait_request 2 15)
t3=$(wait_request 3 30)
gap1=$(gap_between "$t1" "$t2")
gap2=$(gap_between "$t2" "$t3")
echo "retry gaps: ${gap1} s, ${gap2} s"
python3 -c "import sys; a, b = map(float, sys.argv[1:]); sys.exit(0 if 9 <= a <= 11.5 and 17 <= b <= 23.5 and b > a else 1)" \
  "$gap1" "$gap2" || fail "retries do not back off: ${gap1} s, then ${gap2} s"

wait_for 5 setting_is lastResult "http 503" || fail "the failure is not recorded"
failing=$(plist_get "$(settings_path)" failingSince)
[ "$failing" != "<none>" ] || fail "failingSince not recorded"
[ "$(plist_get "$(settings_path)" lastUpdate)" = "<none>" ] || fail "a failure was recorded as a check"
status=$("$CTL" status)
grep -q "^Last attempt: .*(http 503)$" <<<"$status" || fail "status does not show the failure: $status"
grep -q "^Last check: *never$" <<<"$status" || fail "status shows a check that never was: $status"
grep -q "^Excluded packages: *1$" <<<"$status" || fail "excluded packages miscounted: $status"
grep -q "^Excluded repositories: *1$" <<<"$status" || fail "excluded repositories miscounted: $status"
json=$("$CTL" status --json)
python3 - "$json" "$failing" <<'PY' || fail "status --json does not show the failure: $json"
import json, sys
s = json.loads(sys.argv[1])
assert s["lastResult"] == "http 503", s
assert s["failingSince"] == int(sys.argv[2]) and s["lastCheck"] is None, s
assert s["excludedPackages"] == 1 and s["excludedRepositories"] == 1, s
PY

# The service comes back. "Enable" checks at once instead of the retry due about 40 s after the
# last one; the success ends the failing.
set_service_mode count:2
"$CTL" post "Enable"
wait_request 4 10 >/dev/null
wait_for 5 setting_is lastResult ok || fail "the success is not recorded"
wait_for 10 notifications_are 1 || fail "no notification after the recovery"
[ "$(plist_get "$(settings_path)" failingSince)" = "<none>" ] || fail "failingSince survived the success"
json=$("$CTL" status --json)
python3 - "$json" <<'PY' || fail "status --json after the recovery: $json"
import json, sys
s = json.loads(sys.argv[1])
assert s["lastResult"] == "ok" and s["failingSince"] is None, s
assert s["lastCheck"] == s["lastAttempt"] and s["nextCheck"] > s["lastCheck"], s
PY
sleep 1
[ "$(request_count)" -eq 4 ] || fail "requests after the recovery"

stop_daemon
echo "check outcome: ok"
