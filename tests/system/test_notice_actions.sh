#!/usr/bin/env bash
# Answering a notice: the reference service names the demo device's three updates, the notice
# offers its actions, and "Skip These Versions" pressed on it (as the notification server would,
# through tidewatchctl) keeps the next periodic check silent, while a manual check still tells all
# three, marked; a newer version in the repository is told again, alone.
source "$(dirname "$0")/lib.sh"

SERVICE="$TW_BUILD_DIR/service/tidewatch-service"
mkdir -p "$WORK/repo"
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$WORK/repo" > "$WORK/repo.log" 2>&1 &
PIDS+=("$!")
wait_for grep -q port "$WORK/repo.log" || fail "repository server did not start"
repo_port=$(sed -nE 's/.*port ([0-9]+).*/\1/p' "$WORK/repo.log" | head -n 1)
python3 "$TW_SOURCE_DIR/scripts/make-demo-device.py" "$TIDEWATCH_DEVICE_ROOT" "$WORK/repo" "http://127.0.0.1:$repo_port"
make_certificates

# Indexes are read afresh for every check, so the newer version is seen at once.
"$SERVICE" --cert "$WORK/certs/server.crt" --key "$WORK/certs/server.key" --listen 127.0.0.1 --port 0 \
  --allow-private --cache-ttl 0 --repository-budget 100 --answer-within 100 > "$WORK/service.port" &
PIDS+=("$!")
wait_for test -s "$WORK/service.port" || fail "reference service did not start"
port=$(head -n 1 "$WORK/service.port")

start_bus
start_notification_server
"$CTL" watch > "$WORK/watch" 2>&1 &
PIDS+=("$!")
watching() { "$CTL" post "Load Settings" && grep -q '"Load Settings"' "$WORK/watch"; }
wait_for watching || fail "tidewatchctl watch does not start"

service="'serviceURL': 'https://127.0.0.1:$port', 'reachabilityHost': '127.0.0.1'"
pane_settings "{'enabled': False, $service}"
start_daemon
wait_daemon_ready
pane_settings "{'enabled': True, $service}"
"$CTL" post "Load Settings"
"$CTL" post Enable
wait_for notifications_are 1 || fail "no notification after enabling"

# The notice as the server recorded it: its text and its actions; then the press.
id=$(python3 - "$WORK/notifications" <<'PY'
import json, sys
notify = [e for e in map(json.loads, open(sys.argv[1])) if e["event"] == "Notify"][0]
assert notify["body"] == "3 new updates available.\nOpen Cydia to update.\nWeather 1.3.0, Notes 2:3.1-2, Flashlight 0.9.", notify
assert notify["actions"] == ["default", "Open Cydia", "remind-tomorrow", "Remind Me Tomorrow",
                             "skip-versions", "Skip These Versions"], notify
print(notify["id"])
PY
) || fail "the first notice: $(cat "$WORK/notifications")"
! "$CTL" invoke "$id" delete-everything 2> /dev/null || fail "an action the notice did not offer was pressed"
"$CTL" invoke "$id" skip-versions || fail "tidewatchctl invoke"
skipped() {
  python3 - "$(settings_path)" <<'PY'
import plistlib, sys
skipped = plistlib.load(open(sys.argv[1], "rb")).get("skippedUpdates")
sys.exit(skipped != {"com.example.weather": "1.3.0", "com.example.notes": "2:3.1-2", "com.example.flashlight": "0.9"})
PY
}
wait_for skipped || fail "the skipped versions were not stored: $(plist_get "$(settings_path)" skippedUpdates)"

# A periodic check: the daemon started again long after its last start checks at once.
periodic_check() {
  stop_daemon
  python3 - "$(settings_path)" <<'PY'
import plistlib, sys
settings = plistlib.load(open(sys.argv[1], "rb"))
settings.pop("lastStartTime", None)
settings.pop("lastUpdate", None)
plistlib.dump(settings, open(sys.argv[1], "wb"))
PY
  start_daemon
  wait_for setting_is_not lastUpdate "<none>" || fail "no periodic check"
}
periodic_check
# A manual check tells what it found, the skipped marked; nothing came between the two notices.
"$CTL" post "Manual Refresh"
wait_for notifications_are 2 || fail "no notice after the manual check"
python3 - "$WORK/notifications" <<'PY' || fail "the periodic check was not silent: $(cat "$WORK/notifications")"
import json, sys
notify = [e for e in map(json.loads, open(sys.argv[1])) if e["event"] == "Notify"][1]
assert notify["body"] == "3 new updates available.\nOpen Cydia to update.\n" \
    "Weather 1.3.0 (skipped), Notes 2:3.1-2 (skipped), Flashlight 0.9 (skipped).", notify
assert notify["actions"] == ["default", "Open Cydia"], notify
PY

# A newer Weather: told alone, with the count of what is not skipped.
python3 - "$WORK/repo/flat/Packages.gz" <<'PY'
import gzip, sys
text = "".join("Package: %s\nVersion: %s\nArchitecture: iphoneos-arm\n\n" % entry for entry in
               [("com.example.weather", "1.4.0"), ("com.example.flashlight", "0.9"), ("com.example.keyboard", "4.0")])
open(sys.argv[1], "wb").write(gzip.compress(text.encode()))
PY
periodic_check
wait_for notifications_are 3 || fail "the newer version was not told"
python3 - "$WORK/notifications" <<'PY' || fail "the third notice: $(cat "$WORK/notifications")"
import json, sys
notify = [e for e in map(json.loads, open(sys.argv[1])) if e["event"] == "Notify"][2]
assert notify["body"] == "1 new update available.\nOpen Cydia to update.\nWeather 1.4.0.", notify
assert notify["hints"]["x-tidewatch-badge"] == 1, notify
PY
grep -q "action \"skip-versions\" pressed on notification $id" "$WORK/watch" || fail "tidewatchctl watch missed the press: $(cat "$WORK/watch")"
grep -q 'action "skip-versions"="Skip These Versions"' "$WORK/watch" || fail "tidewatchctl watch missed the actions: $(cat "$WORK/watch")"
stop_daemon
echo "notice actions: ok"
