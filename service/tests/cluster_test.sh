#!/usr/bin/env bash
# scripts/cluster as an operator runs it: two instances, Redis and HAProxy on loopback. Devices
# checking through the front are answered, the instances read each repository once between them,
# an instance killed costs no answer, and stopping leaves nothing running.
set -euo pipefail
source_dir=${TW_SOURCE_DIR:?}
service=${TW_SERVICE_EXECUTABLE:?}
for program in redis-server haproxy; do
  if ! command -v "$program" > /dev/null && [ ! -x "/usr/sbin/$program" ]; then
    echo "SKIP: $program is not installed (scripts/install-deps installs it)"
    exit 77
  fi
done

work=$(mktemp -d /tmp/tw-cluster-test-XXXXXX)
cluster() { "$source_dir/scripts/cluster" "$1" --dir "$work/cluster" "${@:2}"; }
cleanup() {
  local status=$?
  cluster stop > /dev/null 2>&1 || true
  if [ "$status" -ne 0 ]; then
    for log in "$work"/cluster/*.log; do
      [ -s "$log" ] && { echo "--- $log"; tail -n 20 "$log"; }
    done
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Redis is never given up for being slow here, however busy the machine: a repository read twice
# would then be the machine's doing, not the instances'.
cluster start --instances 2 --binary "$service" --allow-private -- --redis-timeout 60000
# shellcheck disable=SC1091
source "$work/cluster/cluster.env"
mapfile -t pids < <(cat "$work/cluster/redis.pid" "$work/cluster/haproxy.pid" "$work/cluster"/instance*.pid)

python3 - "$source_dir" "$FRONT_PORT" "$CA" "$work/cluster/instance1.pid" <<'PY'
import os, signal, sys, time
sys.path.insert(0, os.path.join(sys.argv[1], "bench"))
import service_attacks as sa  # the benchmark's device requests and repository server

class Front:
    port, ca = int(sys.argv[2]), sys.argv[3]

repositories = sa.Repositories()
hits = {}
serve = repositories.server.RequestHandlerClass.do_GET
def counted(handler):
    hits[handler.path] = hits.get(handler.path, 0) + 1
    serve(handler)
repositories.server.RequestHandlerClass.do_GET = counted

def devices(name, count):
    repository = sa.healthy_repository(repositories, name)
    body = sa.request_body("good", [repository], sa.GOOD_PACKAGES)
    # Each from an address of its own, as devices come.
    answers = [sa.post(Front, body, "good", f"127.0.4.{i + 1}")[:2] for i in range(count)]
    assert answers == [(200, sa.ONE_UPDATE)] * count, answers

devices("shared", 6)
assert hits == {"/shared/Packages.gz": 1}, hits  # once between the two instances
killed = int(open(sys.argv[4]).read())
os.kill(killed, signal.SIGKILL)
# Until the killed process is gone its listening socket still completes connections, which it then
# resets: the balancer cannot send those elsewhere. Its exit takes a while where its memory is large
# (a sanitizer build), so wait for it, bounded only against a hang.
gone_by = time.monotonic() + float(os.environ.get("HANG_GUARD_SECONDS", "120"))
def alive(pid):
    try:
        return open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False
while alive(killed):
    assert time.monotonic() < gone_by, "the killed instance never went"
    time.sleep(0.01)
devices("after", 6)  # the balancer sends them all to the one left
PY

cluster stop
for pid in "${pids[@]}"; do
  state=$(awk '{ print $3 }' "/proc/$pid/stat" 2>/dev/null || true)
  [ -z "$state" ] || [ "$state" = Z ] || { echo "FAIL: process $pid still runs after stop"; exit 1; }
done
echo "cluster: ok"
