#!/usr/bin/env bash
# Thirty "Manual Refresh" posts in quick succession, right after start-up, against a service that
# answers at once: exactly one request and one notification.
source "$(dirname "$0")/lib.sh"

start_bus
make_device_root 10.2
make_certificates
start_stand_in count:1
start_notification_server
pane_settings "{'enabled': False, 'serviceURL': 'https://127.0.0.1:$SERVICE_PORT', 'reachabilityHost': '127.0.0.1'}"
start_daemon
wait_daemon_ready

# The burst starts half-way through a second (the record of the first check, rounded to a
# second, then lies ahead of the clock) and lasts over a second.
python3 -c "import time; time.sleep((0.5 - time.time()) % 1)"
for _ in $(seq 30); do "$CTL" post "Manual Refresh"; done
requests_reached() { [ "$(request_count)" -ge 1 ]; }
wait_for requests_reached || fail "the manual check did not reach the service"
notifications_reached() { [ "$(notify_count)" -ge 1 ]; }
wait_for notifications_reached || fail "no notification for the manual check"
# Room for any further request to arrive.
sleep 3
echo "requests for 30 quick posts: $(request_count), notifications: $(notify_count)"
[ "$(request_count)" -eq 1 ] || fail "$(request_count) requests for one burst"
[ "$(notify_count)" -eq 1 ] || fail "$(notify_count) notifications for one burst"

stop_daemon
echo "manual burst: ok"
