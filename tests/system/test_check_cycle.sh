#!/usr/bin/env bash
# The real daemon, enabled the way the pane enables it, sends one keyed request to a local HTTPS
# service, records the check's times, arms the next one, plays the sound and shows one notification.
source "$(dirname "$0")/lib.sh"

start_bus
make_device_root 10.2
make_certificates
root=$TIDEWATCH_DEVICE_ROOT
printf 'Package: com.example.alpha\nStatus: install ok installed\nVersion: 1.0\n\nPackage: com.example.beta\nStatus: install ok installed\nVersion: 2:0.9-1\n\n' \
  > "$root/var/lib/dpkg/status"
echo 'deb https://repo.example.org/ ./' > "$root/private/etc/apt/sources.list.d/cydia.list"
mkdir -p "$root/System/Library/Audio/UISounds"
cp "$TW_SOURCE_DIR/resources/Woohoo.caf" "$root/System/Library/Audio/UISounds/shake.caf"

start_stand_in count:3
start_notification_server
service="'serviceURL': 'https://127.0.0.1:$SERVICE_PORT', 'reachabilityHost': '127.0.0.1'"
pane_settings "{'enabled': False, 'updateInterval': 12, $service}"
start_daemon

wait_daemon_ready
pane_settings "{'enabled': True, 'updateInterval': 12, $service}"
enabled_at=$(reference_now)
"$CTL" post "Load Settings"
"$CTL" post Enable
wait_for test -s "$WORK/requests" || fail "no request reached the service"
wait_for grep -q '"event":"Notify"' "$WORK/notifications" || fail "no notification"
sleep 1
[ "$(request_count)" -eq 1 ] || fail "expected one request, got $(request_count)"
[ "$(notify_count)" -eq 1 ] || fail "expected one notification, got $(notify_count)"

python3 - "$WORK/requests" <<'PY' || fail "request body"
import json, sys
body = json.loads(open(sys.argv[1]).readline())
assert body["1"] == "2" and body["3"] == "FALSE", body
assert body["2"] == [["https://repo.example.org/", "https://repo.example.org/Release"]], body["2"]
assert sorted((body[k]["bundle"], body[k]["version"]) for k in ("4", "5")) == \
    [("com.example.alpha", "1.0"), ("com.example.beta", "2:0.9-1")], body
assert set(body) == {"0", "1", "2", "3", "4", "5"}, body
PY

python3 - "$WORK/notifications" <<'PY' || fail "notification or sound"
import json, sys
events = [json.loads(line) for line in open(sys.argv[1]) if line.strip()]
kinds = [e["event"] for e in events if e["event"] != "ready"]
assert kinds == ["Played", "Notify"], kinds
notify = next(e for e in events if e["event"] == "Notify")
assert notify["app"] == "Cydia", notify
assert notify["body"] == "3 new updates available.\nOpen Cydia to update.", notify
played = next(e for e in events if e["event"] == "Played")
assert played["path"] == "/System/Library/Audio/UISounds/shake.caf", played
PY

# The check and the arming of the next one happened between "Enable" and now (whole seconds).
python3 - "$(settings_path)" "$root/var/run/tidewatch/powerevents.plist" "$enabled_at" "$(reference_now)" <<'PY' || fail "times or wake event"
import plistlib, sys
settings = plistlib.load(open(sys.argv[1], "rb"))
start, now = int(sys.argv[3]), int(sys.argv[4])
last, next_ = int(settings["lastUpdate"]), int(settings["nextUpdate"])
assert start <= last <= now + 1, (start, last, now)
assert start <= next_ - 43200 <= now + 1 and next_ >= last + 43200, (start, last, next_, now)
registry = plistlib.load(open(sys.argv[2], "rb"))
events = registry if isinstance(registry, list) else registry.get("events", [])
ours = [e for e in events if e["scheduledby"] == "com.quillmoor.tidewatchDaemon"]
assert len(ours) == 1, events
PY

stop_daemon
echo "check cycle: ok"
