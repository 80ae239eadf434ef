#!/usr/bin/env bash
# The demo's flow as a test: the reference service reads a local APT repository (flat and dists)
# over loopback, finds the three packages that have newer versions and names them, and the daemon,
# enabled the way the pane enables it, shows "3 new updates available." with a line naming them
# once; a manual check shows it again, with a name that looks like markup shown as typed.
# `tidewatchctl watch` prints the whole text as it crosses the bus.
source "$(dirname "$0")/lib.sh"

SERVICE="$TW_BUILD_DIR/service/tidewatch-service"
mkdir -p "$WORK/repo"
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$WORK/repo" > "$WORK/repo.log" 2>&1 &
PIDS+=("$!")
wait_for grep -q port "$WORK/repo.log" || fail "repository server did not start"
repo_port=$(sed -nE 's/.*port ([0-9]+).*/\1/p' "$WORK/repo.log" | head -n 1)
python3 "$TW_SOURCE_DIR/scripts/make-demo-device.py" "$TIDEWATCH_DEVICE_ROOT" "$WORK/repo" "http://127.0.0.1:$repo_port"
make_certificates

# The service's reading deadlines are not what this test checks: generous for a busy machine, and
# still under the daemon's own 120 s for an exchange.
"$SERVICE" --cert "$WORK/certs/server.crt" --key "$WORK/certs/server.key" --listen 127.0.0.1 --port 0 \
  --allow-private --repository-budget 100 --answer-within 100 > "$WORK/service.port" &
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
status="$TIDEWATCH_DEVICE_ROOT/var/lib/dpkg/status"
sed -i 's/^Name: Weather$/Name: <b>Weather \& Co<\/b>/' "$status"
"$CTL" post "Manual Refresh"
wait_for notifications_are 2 || fail "no notification after the manual check"

python3 - "$WORK/notifications" <<'PY' || fail "notification text"
import json, sys
bodies = [e["body"] for e in map(json.loads, open(sys.argv[1])) if e["event"] == "Notify"]
two = "3 new updates available.\nOpen Cydia to update.\n"
# The desktop body is read as markup: the package's name shows as typed.
assert bodies == [two + "Weather 1.3.0, Notes 2:3.1-2, Flashlight 0.9.",
                  two + "&lt;b&gt;Weather &amp; Co&lt;/b&gt; 1.3.0, Notes 2:3.1-2, Flashlight 0.9."], bodies
PY
watched() { grep -qF 'notification for "Cydia" "3 new updates available.\nOpen Cydia to update.\nWeather 1.3.0, Notes 2:3.1-2, Flashlight 0.9."' "$WORK/watch"; }
wait_for watched || fail "tidewatchctl watch does not show the notice's text: $(cat "$WORK/watch")"
[ "$(plist_get "$(settings_path)" nextUpdate)" != "<none>" ] || fail "no next check armed"
stop_daemon
echo "reference service flow: ok"
