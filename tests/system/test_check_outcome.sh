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

wait_request() { wait_for requests_are "$1" || fail "request $1 did not come"; }
arrivals_are() { [ "$(wc -l < "$WORK/access")" -eq "$1" ]; }
# gap_between M N: seconds between the stand-in's receipt of the Mth and the Nth request.
gap_between() {
  python3 - "$WORK/access" "$1" "$2" <<'PY'
import json, sys
times = [json.loads(line)["time"] for line in open(sys.argv[1]).read().split("\n")[:-1]]
print(f"{times[int(sys.argv[3]) - 1] - times[int(sys.argv[2]) - 1]:.1f}")
PY
}

"$CTL" post "Manual Refresh"
wait_for arrivals_are 3 || fail "the third request did not come"
gap1=$(gap_between 1 2)
gap2=$(gap_between 2 3)
echo "retry gaps: ${gap1} s, ${gap2} s"
# The retries wait 10 s, then 20 s spread by a tenth either way. An exchange's own time only adds to
# a gap, so the lower bounds hold on any machine; the upper ones are the least the next step would
# give (20 and 40 s less a tenth), which leaves a busy machine seconds for each exchange.
python3 -c "import sys; a, b = map(float, sys.argv[1:]); sys.exit(0 if 9.9 <= a < 18 and 17.9 <= b < 36 else 1)" \
  "$gap1" "$gap2" || fail "retries do not back off from 10 s by doubling: ${gap1} s, then ${gap2} s"

wait_for setting_is lastResult "http 503" || fail "the failure is not recorded"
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
before_enable=$(request_count)
"$CTL" post "Enable"
wait_request $((before_enable + 1))
wait_for setting_is lastResult ok || fail "the success is not recorded"
wait_for notifications_are 1 || fail "no notification after the recovery"
[ "$(plist_get "$(settings_path)" failingSince)" = "<none>" ] || fail "failingSince survived the success"
json=$("$CTL" status --json)
python3 - "$json" <<'PY' || fail "status --json after the recovery: $json"
import json, sys
s = json.loads(sys.argv[1])
assert s["lastResult"] == "ok" and s["failingSince"] is None, s
assert s["lastCheck"] == s["lastAttempt"] and s["nextCheck"] > s["lastCheck"], s
PY
sleep 1
[ "$(request_count)" -eq $((before_enable + 1)) ] || fail "requests after the recovery"

stop_daemon
echo "check outcome: ok"
