#!/usr/bin/env bash
# The daemon's flows a user meets: a manual check while checks are off, a restart that accepts a
# manual check at once, and a service that is down and comes back.
source "$(dirname "$0")/lib.sh"

start_bus
make_device_root 10.2
make_certificates
root=$TIDEWATCH_DEVICE_ROOT
printf 'Package: com.example.alpha\nStatus: install ok installed\nVersion: 1.0\n\n' > "$root/var/lib/dpkg/status"
start_stand_in count:2
start_notification_server
service="'serviceURL': 'https://127.0.0.1:$SERVICE_PORT', 'reachabilityHost': '127.0.0.1'"
pane_settings "{'enabled': True, 'lastStartTime': $(reference_now).0, $service}"
start_daemon
wait_daemon_ready

# Checks off: "Disable", then "Manual Refresh" still checks, and leaves no next check.
pane_settings "{'enabled': False, $service}"
"$CTL" post "Load Settings"
"$CTL" post Disable
"$CTL" post "Manual Refresh"
wait_for requests_are 1 || fail "the manual check did not reach the service"
wait_for notifications_are 1 || fail "no notification for the manual check"
wait_for setting_is_not lastUpdate "<none>" || fail "lastUpdate not written"
[ "$(plist_get "$(settings_path)" nextUpdate)" = "<none>" ] || fail "nextUpdate present while checks are off"
[ "$(plist_get "$(settings_path)" lastManualRefresh)" != "<none>" ] || fail "lastManualRefresh not recorded"

# The service goes down and the daemon restarts. A manual check seconds after the last one is
# accepted at once; its exchange fails and is retried 10 s later; the service comes back after the
# failure, and exactly one request and one notification follow.
kill "$STAND_IN_PID"
stop_daemon
start_daemon
wait_daemon_ready
[ "$(plist_get "$(settings_path)" lastManualRefresh)" = "<none>" ] || fail "lastManualRefresh survived the restart"
"$CTL" post "Manual Refresh"
wait_for setting_is_not lastManualRefresh "<none>" || fail "the manual check after a restart was not accepted"
wait_for setting_is_not lastResult ok || fail "the exchange with the service down did not fail"
"$SUPPORT/stand_in_service" --cert "$WORK/certs/server.crt" --key "$WORK/certs/server.key" --port "$SERVICE_PORT" \
  --record "$WORK/requests" --mode-file "$WORK/mode" > /dev/null &
PIDS+=("$!")
wait_for requests_are 2 || fail "no retry reached the service when it came back"
wait_for notifications_are 2 || fail "no notification after the retry"
sleep 1
[ "$(request_count)" -eq 2 ] || fail "more than one request after the service came back"
[ "$(notify_count)" -eq 2 ] || fail "more than one notification after the retry"

stop_daemon
echo "daemon flows: ok"
