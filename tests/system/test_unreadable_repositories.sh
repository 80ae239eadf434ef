#!/usr/bin/env bash
# The real daemon and the reference service with one repository served over loopback and one at an
# address nobody listens at: the check counts, and the manual check's notice, the pane's "Last
# Attempt" row and `tidewatchctl status` say that 1 of 2 repositories could not be read. With both
# refused, nothing is said to be up to date: the exchange fails, and its retries back off.
source "$(dirname "$0")/lib.sh"

SERVICE="$TW_BUILD_DIR/service/tidewatch-service"
PANE="$SUPPORT/pane_actions"
make_device_root 10.2
make_certificates
root=$TIDEWATCH_DEVICE_ROOT
mkdir -p "$root/Library/PreferenceBundles"
cp -r "$TW_BUILD_DIR/device-root/Library/PreferenceBundles/tidewatch.bundle" "$root/Library/PreferenceBundles/"

# The served repository offers the installed version: nothing new.
mkdir -p "$WORK/repo/flat"
printf 'Package: com.example.alpha\nVersion: 1.0\n\n' > "$WORK/repo/flat/Packages"
printf 'Package: com.example.alpha\nStatus: install ok installed\nVersion: 1.0\n\n' > "$root/var/lib/dpkg/status"
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$WORK/repo" > "$WORK/repo.log" 2>&1 &
PIDS+=("$!")
wait_for grep -q port "$WORK/repo.log" || fail "repository server did not start"
repo_port=$(sed -nE 's/.*port ([0-9]+).*/\1/p' "$WORK/repo.log" | head -n 1)
# A loopback port that was free a moment ago: connections to it are refused.
closed_port=$(python3 -c "import socket; s = socket.socket(); s.bind(('127.0.0.1', 0)); print(s.getsockname()[1])")
served="http://127.0.0.1:$repo_port/flat/"
refused="http://127.0.0.1:$closed_port/one/"
printf 'deb %s ./\ndeb %s ./\n' "$served" "$refused" > "$root/private/etc/apt/sources.list.d/cydia.list"

"$SERVICE" --cert "$WORK/certs/server.crt" --key "$WORK/certs/server.key" --listen 127.0.0.1 --port 0 \
  --allow-private > "$WORK/service.port" &
PIDS+=("$!")
wait_for test -s "$WORK/service.port" || fail "reference service did not start"
port=$(head -n 1 "$WORK/service.port")

start_bus
start_notification_server
service="'serviceURL': 'https://127.0.0.1:$port', 'reachabilityHost': '127.0.0.1'"
pane_settings "{'enabled': True, 'notify0Updates': True, 'lastStartTime': $(reference_now).0, $service}"
start_daemon
wait_daemon_ready

# One of two read.
"$CTL" post "Manual Refresh"
wait_for notifications_are 1 || fail "no notice after the manual check"
python3 - "$WORK/notifications" <<'PY' || fail "the notice"
import json, sys
bodies = [e["body"] for e in map(json.loads, open(sys.argv[1])) if e["event"] == "Notify"]
assert bodies == ["No new updates found.\n1 of 2 repositories could not be read."], bodies
PY
[ "$(plist_get "$(settings_path)" lastResult)" = ok ] || fail "a check that read one repository is not recorded as a check"
last_update=$(plist_get "$(settings_path)" lastUpdate)
row=$("$PANE" show lastAttemptForSpecifier:)
echo "Last Attempt: $row"
grep -q "^Checked .*; 1 of 2 repositories could not be read$" <<<"$row" || fail "the pane's row: $row"
status=$("$CTL" status)
echo "$status"
grep -qF "Repositories:          1 of 2 repositories could not be read: $refused" <<<"$status" || fail "status: $status"
json=$("$CTL" status --json)
python3 - "$json" "$refused" <<'PY' || fail "status --json: $json"
import json, sys
s = json.loads(sys.argv[1])
assert s["lastResult"] == "ok", s
assert (s["requestedRepositoryCount"], s["unreadableRepositoryCount"], s["unreadableRepositories"]) == (2, 1, [sys.argv[2]]), s
PY

# Neither read (a second refused address, not yet known to the service's cache, instead of the
# served one): a failure, no notice, no new check recorded, and retries that back off. "Enable"
# checks at once (a second manual check within the minute would be turned away).
refused_too="http://127.0.0.1:$closed_port/two/"
printf 'deb %s ./\ndeb %s ./\n' "$refused_too" "$refused" > "$root/private/etc/apt/sources.list.d/cydia.list"
"$CTL" post Enable
wait_for setting_is lastResult "repositories unreadable" || fail "an answer that read nothing is not a failure"
first=$(plist_get "$(settings_path)" lastAttempt)
failing=$(plist_get "$(settings_path)" failingSince)
[ "$(plist_get "$(settings_path)" lastUpdate)" = "$last_update" ] || fail "an answer that read nothing was recorded as a check"
row=$("$PANE" show lastAttemptForSpecifier:)
echo "Last Attempt: $row"
grep -q "^Failing since .*: none of the 2 repositories could be read$" <<<"$row" || fail "the pane's row: $row"
"$CTL" status | grep -F "Last attempt:" | grep -qF "(repositories unreadable)" || fail "status: $("$CTL" status)"

# wait_attempt_after STAMP: the next attempt's stamp, once the retry has been answered.
attempt_after() { [ "$(plist_get "$(settings_path)" lastAttempt)" != "$1" ]; }
wait_for attempt_after "$first" || fail "no retry"
second=$(plist_get "$(settings_path)" lastAttempt)
wait_for attempt_after "$second" || fail "no second retry"
third=$(plist_get "$(settings_path)" lastAttempt)
echo "retries after $((second - first)) s, then $((third - second)) s"
# The first retry waits 10 s, the next twice that, spread by a tenth; stamps are whole seconds. A
# busy machine only makes the gaps longer.
[ $((second - first)) -ge 9 ] && [ $((third - second)) -ge 17 ] || fail "the retries do not back off"
[ "$(plist_get "$(settings_path)" failingSince)" = "$failing" ] || fail "the stretch of failures restarted"
[ "$(notify_count)" -eq 1 ] || fail "a notice after an answer that read nothing: $(cat "$WORK/notifications")"

# The pane's reset takes the record with everything else.
"$PANE" press resetAll
for key in requestedRepositoryCount unreadableRepositoryCount unreadableRepositories; do
  [ "$(plist_get "$(settings_path)" "$key")" = "<none>" ] || fail "$key survived the reset"
done

stop_daemon
echo "unreadable repositories: ok"
