#!/usr/bin/env bash
# The daemon's journal, read back from a journald of the test's own: a failing, then recovering
# check leaves the lines a person needs, with their fields; a burst of 10,000 commands leaves a
# bounded number of lines; with no journal, or one that never reads, the daemon still answers.
#
# The journal's socket has a fixed path, so the test runs in a private mount namespace with empty
# file systems over the journal's directories and starts systemd-journald there; the machine's own
# journal (if any) is neither read nor written.
if [ -z "${TW_JOURNAL_NAMESPACE:-}" ]; then
  journald=/lib/systemd/systemd-journald
  [ -x "$journald" ] || { echo "SKIP: $journald is not installed (package systemd)"; exit 77; }
  [ "$(id -u)" -eq 0 ] || { echo "SKIP: a private mount namespace and journald need root"; exit 77; }
  unshare --mount --propagation private true 2>/dev/null ||
    { echo "SKIP: no private mount namespace here (unshare --mount fails)"; exit 77; }
  TW_JOURNAL_NAMESPACE=1 exec unshare --mount --propagation private bash "$0" "$@"
fi
source "$(dirname "$0")/lib.sh"

JOURNAL_RUN=/run/systemd/journal
JOURNAL_FILES=/run/log/journal
mkdir -p "$JOURNAL_RUN" "$JOURNAL_FILES" /var/log/journal
for dir in "$JOURNAL_RUN" "$JOURNAL_FILES" /var/log/journal; do mount -t tmpfs tmpfs "$dir"; done

start_journald() {
  /lib/systemd/systemd-journald &
  JOURNALD_PID=$!
  PIDS+=("$JOURNALD_PID")
  wait_for test -S "$JOURNAL_RUN/socket" || fail "journald did not start"
}
stop_journald() {
  kill "$JOURNALD_PID"
  wait "$JOURNALD_PID" || true
  rm -f "$JOURNAL_RUN/socket"
}
# The daemon's entries as JSON lines, as `tidewatchctl log` shows them.
journal_json() { "$CTL" log --directory="$JOURNAL_FILES" --output=json; }
show_on_failure() { echo "--- the journal:"; "$CTL" log --directory="$JOURNAL_FILES"; }

# A Respring after a burst is handled after every post of it: the mark tells the burst is done.
wait_commands_handled() { wait_daemon_ready; }

start_bus
make_device_root 10.2
make_certificates
cat > "$TIDEWATCH_DEVICE_ROOT/var/lib/dpkg/status" <<'STATUS'
Package: com.example.weather
Status: install ok installed
Version: 1.2.0

Package: com.example.notes
Status: install ok installed
Version: 2.0

STATUS
echo "deb https://repo.example.org/ ./" > "$TIDEWATCH_DEVICE_ROOT/private/etc/apt/sources.list.d/cydia.list"
start_stand_in status:503
start_notification_server
SECRET=device-secret-for-the-journal-test
pane_settings "{'enabled': True, 'hash': '$SECRET', 'serviceURL': 'https://127.0.0.1:$SERVICE_PORT', 'reachabilityHost': '127.0.0.1'}"

start_journald
burst_start=$(date +%s)
start_daemon
wait_daemon_ready
# The start-up check fails; its retry, 10 s later, finds the service back.
wait_for requests_are 1 || fail "no start-up check"
set_service_mode count:2
wait_for requests_are 2 || fail "no retry after the failure"
wait_for notifications_are 1 || fail "no notice after the recovery"

"$CTL" post "Load Settings" --repeat 10000 || fail "the burst was not posted"
wait_commands_handled
stop_daemon
elapsed=$(( $(date +%s) - burst_start ))
# journald takes the daemon's last lines from its socket in its own time: read once the last is in.
journal_has_stop() { journal_json | grep -q '"TIDEWATCH_EVENT":"stop"'; }
wait_for journal_has_stop || fail "the daemon's last line never reached the journal"

journal_json > "$WORK/journal.json"
"$CTL" log --directory="$JOURNAL_FILES" > "$WORK/journal.txt"
echo "--- the journal as tidewatchctl log shows it (commands left out):"
grep -v "Command received" "$WORK/journal.txt" || true

python3 - "$WORK/journal.json" "$elapsed" "$SECRET" <<'PY' || fail "the journal lacks what a person needs"
import json, math, sys
entries = [json.loads(line) for line in open(sys.argv[1])]
elapsed, secret = int(sys.argv[2]), sys.argv[3]
def events(name, **fields):
    return [e for e in entries if e.get("TIDEWATCH_EVENT") == name and all(e.get(k) == v for k, v in fields.items())]
def need(name, **fields):
    found = events(name, **fields)
    if not found:
        sys.exit(f"no {name} entry with {fields}")
    return found[0]
need("start", PRIORITY="5", TIDEWATCH_ENABLED="1")
# The start-up check runs at once, or on the connection's arrival when the daemon's first look at
# the network came before the network's answer (a busy machine).
first = events("check-start")[0].get("TIDEWATCH_TRIGGER") if events("check-start") else None
if first not in ("start", "reconnect"):
    sys.exit(f"the first check ran on {first!r}")
need("check-start", TIDEWATCH_TRIGGER=first, TIDEWATCH_PACKAGES="2", TIDEWATCH_REPOSITORIES="1", PRIORITY="6")
need("check-failed", TIDEWATCH_TRIGGER=first, TIDEWATCH_RESULT="http 503", TIDEWATCH_RETRY_SECONDS="10", TIDEWATCH_FAILURES="1", PRIORITY="4")
need("check-start", TIDEWATCH_TRIGGER="retry")
done = need("check-done", TIDEWATCH_TRIGGER="retry", TIDEWATCH_RESULT="ok", TIDEWATCH_UPDATES="2")
if "UTC" not in done.get("TIDEWATCH_NEXT_CHECK", ""):
    sys.exit("no next check: " + str(done))
need("notice-shown", TIDEWATCH_NOTICE="updates", TIDEWATCH_COUNT="2")
need("stop")
for e in entries:
    if e.get("SYSLOG_IDENTIFIER") != "tidewatchDaemon":
        sys.exit("an entry without the daemon's identifier: " + str(e))
    text = json.dumps(e)
    for private in (secret, "com.example", "repo.example.org"):
        if private in text:
            sys.exit(f"{private} is in the journal: {text}")
    if "\n" in str(e.get("MESSAGE")):
        sys.exit("a message of more than one line: " + text)
commands = len(events("command"))
left_out = sum(int(e["TIDEWATCH_SUPPRESSED"]) for e in events("suppressed"))
# At most a burst of each kind of line per window, plus the notes on what was left out.
windows = math.ceil(elapsed / 60) + 1
bound = 20 * windows
print(f"{len(entries)} entries in all; command lines: {commands} (bound {bound} over {elapsed} s), "
      f"left out and counted: {left_out}")
if commands > bound:
    sys.exit(f"{commands} command lines for a burst of 10,000")
if commands + left_out < 10000:
    sys.exit(f"only {commands + left_out} commands accounted for")
PY

# No journal at all (a container): the daemon runs and answers as before.
stop_journald
start_daemon
wait_daemon_ready
"$CTL" post "Load Settings" --repeat 10000
wait_commands_handled
stop_daemon
echo "no journal socket: the daemon answered and stopped"

# A journal that never reads: its queue fills (the journal's socket blocks a sender then), and the
# daemon must still answer and stop. Once stopped, the receiver counts what is queued.
python3 - "$JOURNAL_RUN/socket" "$WORK/stalled.count" <<'PY' &
import signal, socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGUSR1])
s.bind(sys.argv[1])
signal.sigwait([signal.SIGUSR1])
s.setblocking(False)
queued = 0
try:
    while s.recv(1 << 20):
        queued += 1
except BlockingIOError:
    pass
open(sys.argv[2], "w").write(str(queued))
PY
RECEIVER_PID=$!
PIDS+=("$RECEIVER_PID")
wait_for test -S "$JOURNAL_RUN/socket" || fail "the stalled receiver did not start"
start_daemon
wait_daemon_ready
"$CTL" post "Manual Refresh"
"$CTL" post "Load Settings" --repeat 10000
wait_commands_handled
stop_daemon
kill -USR1 "$RECEIVER_PID"
wait_for test -s "$WORK/stalled.count" || fail "the stalled receiver did not count"
queue_limit=$(cat /proc/sys/net/unix/max_dgram_qlen)
echo "a journal that never reads: the daemon answered and stopped; $(cat "$WORK/stalled.count") entries queued (the socket takes $queue_limit + 1)"
[ "$(cat "$WORK/stalled.count")" -gt "$queue_limit" ] || fail "the receiver's queue never filled: the test showed nothing"
echo "journal: ok"
