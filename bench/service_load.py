#!/usr/bin/env python3
"""Load test of the update-check service, on loopback, stopping by itself: one instance against N
instances sharing Redis behind HAProxy (scripts/cluster), with devices and repositories of realistic
size.

    bench/service_load.py [--build DIR] [--devices N] [--repositories N] [--rates R,R,...] [--step SECONDS]
                          [--warmup SECONDS] [--fault-rate R] [--instances N] [--fetch-delay SECONDS]
                          [--parts ladder,sharing,faults,burst] [--seed N]

The repositories (a few big ones every device uses, some middling, most small; flat and dists
layouts) are served by this process over HTTP on 127.0.0.1, each file after --fetch-delay seconds, as
from the internet, and every fetch is counted. Each device sends a request as the daemon makes it: a
few hundred installed packages, 10 to 50 repositories, some packages with newer versions offered;
every answer is checked against the count expected. bench/service_load_client sends the requests as a
Poisson process, each on a new connection from an address of its own.

Parts:
  ladder   --warmup seconds with cold caches, then rising rates, each for --step seconds, against
           one instance, then against the cluster: p50/p99 and errors per rate, the highest rate with
           p99 under 1 s, memory of each process, Redis memory, repository fetches per repository
  sharing  one step against the cluster without Redis: fetches per repository for comparison
  faults   steady load on the cluster while an instance is killed and started again cold, and Redis
           is killed and started again; the first answer of the cold instance (from Redis) against
           a new instance without Redis (from the repositories)
  burst    steady load, an outage without requests, then five times the rate as devices come back
"""
import argparse
import gzip
import shutil
import hashlib
import http.server
import os
import random
import re
import signal
import socket
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(SOURCE, "bench"))
import service_attacks as attacks  # noqa: E402  the device request and the service's salts

TICK = os.sysconf("SC_CLK_TCK")


# ---------------------------------------------------------------- repositories and devices

class Repository:
    def __init__(self, number, size, flat, base):
        self.number = number
        self.flat = flat
        self.packages = {f"org.repo{number}.p{j}": f"{2 + j % 5}.{j % 3}" for j in range(size)}
        path = f"/r{number}/"
        self.url = base + path
        if flat:
            self.release = self.url + "Release"
            self.index_path = path + "Packages.gz"
        else:
            self.release = self.url + "dists/stable/Release"
            self.index_path = path + "dists/stable/main/binary-iphoneos-arm/Packages.gz"

    def files(self):
        text = "".join(f"Package: {name}\nVersion: {version}\nArchitecture: iphoneos-arm\nDepends: mobilesubstrate\n"
                       f"Description: package {name}\n\n" for name, version in self.packages.items())
        files = {self.index_path: gzip.compress(text.encode(), 6)}
        if not self.flat:
            files[f"/r{self.number}/dists/stable/Release"] = (
                "Origin: bench\nSuite: stable\nComponents: main\nArchitectures: iphoneos-arm\nSHA256:\n"
                " 00 1 main/binary-iphoneos-arm/Packages.gz\n").encode()
        return files


class RepositoryServer:
    """The repositories from memory over HTTP on 127.0.0.1; every fetch counted, each answered after a delay."""

    def __init__(self, delay):
        files = self.files = {}
        hits = self.hits = {}
        lock = threading.Lock()

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                with lock:
                    hits[self.path] = hits.get(self.path, 0) + 1
                time.sleep(delay)
                body = files.get(self.path)
                self.send_response(200 if body is not None else 404)
                body = body if body is not None else b"not here"
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                try:
                    self.wfile.write(body)
                except OSError:
                    pass

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.server.request_queue_size = 1024
        self.base = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def reset(self):
        self.hits.clear()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def make_repositories(count, rng, base):
    repositories = []
    for r in range(count):
        # A few big ones nearly every device has, some middling, most small.
        size = rng.randint(4000, 10000) if r < 3 else rng.randint(500, 2000) if r < 20 else rng.randint(10, 300)
        repositories.append(Repository(r, size, r % 2 == 1, base))
    return repositories


def make_devices(count, repositories, rng):
    """(key, expected count, gzip body) for each device, as the daemon makes them."""
    weights = [1 / (r + 1) ** 0.8 for r in range(len(repositories))]
    devices = []
    for d in range(count):
        wanted = rng.randint(10, 50)
        chosen = {0, 1, 2}
        while len(chosen) < min(wanted, len(repositories)):
            chosen.add(rng.choices(range(len(repositories)), weights)[0])
        mine = [repositories[r] for r in sorted(chosen)]
        installed = []
        expected = 0
        total = rng.randint(200, 400)
        local = total // 7  # installed from elsewhere: no repository offers them
        for j in range(local):
            installed.append((f"com.local.d{d}.p{j}", "1.0"))
        names = [(repository, name) for repository in mine for name in rng.sample(sorted(repository.packages), min(40, len(repository.packages)))]
        for repository, name in rng.sample(names, min(total - local, len(names))):
            offered = repository.packages[name]
            if rng.random() < 0.05:
                installed.append((name, "1." + offered))  # older: an update
                expected += 1
            else:
                installed.append((name, offered))
        rng.shuffle(installed)
        client = hashlib.md5(f"device{d}".encode()).hexdigest().upper()
        body = attacks.request_body(client, [(r.url, r.release) for r in mine], installed)
        devices.append((attacks.key_for(client), expected, body))
    return devices


def write_devices(devices, path):
    with open(path, "wb") as f:
        for key, expected, body in devices:
            f.write(f"{key} {expected} {len(body)}\n".encode())
            f.write(body)


# ---------------------------------------------------------------- processes

def proc_status(pid, field):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1]) // 1024  # MiB
    except OSError:
        pass
    return 0


def proc_cpu(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICK
    except OSError:
        return 0.0


def load_average():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


class Single:
    def __init__(self, binary, certs, *extra):
        self.process = subprocess.Popen([binary, "--cert", certs + "/server.crt", "--key", certs + "/server.key", "--allow-private",
                                         "--port", "0", *extra], stdout=subprocess.PIPE)
        self.port = int(self.process.stdout.readline())
        self.ca = certs + "/ca.crt"
        self.url = f"https://127.0.0.1:{self.port}"

    def pids(self):
        return {"instance": self.process.pid}

    def stop(self):
        self.process.terminate()
        self.process.wait()


class Cluster:
    def __init__(self, instances, binary, directory, redis=True):
        self.dir = directory
        self.script = os.path.join(SOURCE, "scripts/cluster")
        options = ["--instances", str(instances), "--dir", directory, "--binary", binary, "--allow-private"]
        subprocess.run([self.script, "start", *options, *([] if redis else ["--no-redis"])], check=True, stdout=subprocess.DEVNULL)
        env = dict(line.strip().split("=", 1) for line in open(os.path.join(directory, "cluster.env")))
        self.port = int(env["FRONT_PORT"])
        self.instance_ports = [int(p) for p in env["INSTANCE_PORTS"].strip('"').split()]
        self.ca = env["CA"]
        self.url = f"https://127.0.0.1:{self.port}"
        self.redis = redis

    def pid(self, name):
        try:
            return int(open(os.path.join(self.dir, name + ".pid")).read())
        except (OSError, ValueError):
            return 0

    def pids(self):
        names = [f"instance{k + 1}" for k in range(len(self.instance_ports))] + ["haproxy"] + (["redis"] if self.redis else [])
        return {name: self.pid(name) for name in names}

    def kill(self, name):
        os.kill(self.pid(name), signal.SIGKILL)

    def restart(self, name):
        subprocess.run([self.script, "restart", name, "--dir", self.dir], check=True, stdout=subprocess.DEVNULL)

    def redis_memory(self):
        if not self.redis:
            return "-"
        out = subprocess.run(["redis-cli", "-s", os.path.join(self.dir, "redis.sock"), "INFO", "memory"], capture_output=True, text=True).stdout
        used = re.search(r"used_memory:(\d+)", out)
        keys = subprocess.run(["redis-cli", "-s", os.path.join(self.dir, "redis.sock"), "DBSIZE"], capture_output=True, text=True).stdout.strip()
        return f"{int(used.group(1)) / 2**20:.1f} MiB used, {keys} keys" if used else "?"

    def abnormal_ends(self):
        """The connections HAProxy logged as ended abnormally (its server-state lines left out)."""
        try:
            lines = open(os.path.join(self.dir, "haproxy.log")).read().splitlines()
        except OSError:
            return []
        return [line for line in lines if "devices instances" in line]

    def stop(self):
        subprocess.run([self.script, "stop", "--dir", self.dir], check=True, stdout=subprocess.DEVNULL)


def post_direct(port, ca, key, body, proxy_header):
    """(status, body, seconds) of one request straight to an instance."""
    started = time.monotonic()
    try:
        raw = socket.create_connection(("127.0.0.1", port), timeout=120)
        if proxy_header:
            raw.sendall(b"\r\n\r\n\x00\r\nQUIT\n\x20\x00\x00\x00")  # the balancer speaking for itself
        tls = ssl.create_default_context(cafile=ca).wrap_socket(raw, server_hostname="127.0.0.1")
        tls.sendall(f"POST /checkUpdatesV2.php?key={key} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: {len(body)}\r\n\r\n".encode() + body)
        answer = b""
        while chunk := tls.recv(65536):
            answer += chunk
        tls.close()
        head, _, text = answer.partition(b"\r\n\r\n")
        return int(head.split()[1]), text.decode(), time.monotonic() - started
    except (OSError, ValueError, IndexError) as error:
        return 0, type(error).__name__, time.monotonic() - started


# ---------------------------------------------------------------- load and figures

def run_client(client, target, devices_file, schedule, seed):
    """The client's records: (phase, start, latency, status, right)."""
    out = subprocess.run([client, "--url", target.url, "--ca", target.ca, "--devices", devices_file, "--schedule", schedule,
                          "--seed", str(seed), "--timeout", "60"], capture_output=True, text=True, check=True).stdout
    return parse_records(out)


def start_client(client, target, devices_file, schedule, seed):
    return subprocess.Popen([client, "--url", target.url, "--ca", target.ca, "--devices", devices_file, "--schedule", schedule,
                             "--seed", str(seed), "--timeout", "60"], stdout=subprocess.PIPE, text=True)


def parse_records(out):
    """(phase, start, latency, status, right, libcurl result, device) of each request."""
    records = []
    for line in out.splitlines():
        phase, start, latency, status, right, result, device = line.split()
        records.append((int(phase), float(start), float(latency), int(status), int(right), int(result), int(device)))
    return records


def percentile(values, p):
    if not values:
        return float("nan")
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]


def summary(records, seconds):
    latencies = [r[2] for r in records if r[3] == 200]
    statuses = {}
    for r in records:
        if r[3] != 200:
            why = f"status {r[3]}" if r[3] else f"libcurl error {r[5]}"
            statuses[why] = statuses.get(why, 0) + 1
    failed = sum(statuses.values())
    wrong = sum(1 for r in records if r[3] == 200 and not r[4])
    return {
        "sent": len(records), "rate": len(records) / seconds if seconds else 0, "failed": failed, "wrong": wrong,
        "p50": percentile(latencies, 50), "p99": percentile(latencies, 99), "max": max(latencies, default=float("nan")),
        "statuses": ", ".join(f"{count} {why}" for why, count in sorted(statuses.items())),
    }


def line(label, s):
    return (f"  {label:28s} {s['sent']:6d} sent {s['rate']:7.1f}/s  p50 {s['p50'] * 1000:7.0f} ms  p99 {s['p99'] * 1000:7.0f} ms"
            f"  max {s['max'] * 1000:7.0f} ms  failed {s['failed']}{' (' + s['statuses'] + ')' if s['failed'] else ''}  wrong {s['wrong']}")


def fetch_figures(server, repositories):
    counts = [server.hits.get(r.index_path, 0) for r in repositories]
    fetched = [c for c in counts if c]
    if not fetched:
        return "no repository fetched"
    return (f"{len(fetched)} of {len(repositories)} repositories fetched, per repository: mean {statistics.mean(fetched):.2f}, "
            f"max {max(fetched)}; {sum(server.hits.values())} requests to the repository server")


def memory_figures(pids, cpu_before, answered):
    parts = []
    total = 0.0
    for name, pid in pids.items():
        cpu = proc_cpu(pid) - cpu_before.get(name, 0)
        total += cpu
        parts.append(f"{name} RSS {proc_status(pid, 'VmRSS')} MiB (peak {proc_status(pid, 'VmHWM')} MiB, CPU {cpu:.1f} s)")
    return "; ".join(parts) + f"; all of them {total * 1000 / max(answered, 1):.1f} ms of CPU per answer"



def ladder(args, target, label, devices_file, server, repositories, extra=None):
    rates = [float(r) for r in args.rates.split(",")]
    # First the caches fill at the lowest rate; the rest of the repositories are read as they come.
    schedule = ",".join([f"{rates[0]:g}:{args.warmup}"] + [f"{r:g}:{args.step}" for r in rates])
    pids = target.pids()
    cpu_before = {name: proc_cpu(pid) for name, pid in pids.items()}
    server.reset()
    print(f"{label}: {args.warmup} s at {rates[0]:g} req/s with cold caches, then {args.rates} req/s, {args.step} s each "
          f"(load average {load_average()})", flush=True)
    records = run_client(args.client, target, devices_file, schedule, args.seed)
    print(line("cold caches", summary([r for r in records if r[0] == 0], args.warmup)), flush=True)
    sustained = 0
    for phase, rate in enumerate(rates, start=1):
        s = summary([r for r in records if r[0] == phase], args.step)
        print(line(f"{rate:g} req/s offered", s), flush=True)
        if s["p99"] < 1.0 and s["failed"] == 0 and s["wrong"] == 0 and s["rate"] >= 0.9 * rate:
            sustained = max(sustained, rate)
    print(f"  sustained with p99 under 1 s: {sustained:g} req/s")
    print(f"  memory: {memory_figures(pids, cpu_before, sum(1 for r in records if r[3] == 200))}")
    if extra:
        print(f"  Redis: {extra()}")
    print(f"  fetches: {fetch_figures(server, repositories)}", flush=True)


def faults(args, cluster, devices, devices_file, server, repositories):
    rate = args.fault_rate
    seconds = 70
    print(f"faults: the cluster at {rate:g} req/s for {seconds} s (load average {load_average()})", flush=True)
    client = start_client(args.client, cluster, devices_file, f"{rate:g}:{seconds}", args.seed + 1)
    began = time.monotonic()
    events = []

    def at(t):
        time.sleep(max(0, began + t - time.monotonic()))

    at(10)
    cluster.kill("instance1")
    events.append("10 s: instance1 killed")
    at(20)
    cluster.restart("instance1")
    events.append(f"{time.monotonic() - began:.0f} s: instance1 started again, cold")
    # Its first answer, straight to it, for the device with the most repositories.
    key, expected, body = max(devices, key=lambda d: len(gzip.decompress(d[2])))
    status, answer, warm = post_direct(cluster.instance_ports[0], cluster.ca, key, body, True)
    fresh = Single(args.binary, args.certs)
    status2, answer2, cold = post_direct(fresh.port, fresh.ca, key, body, False)
    fresh.stop()
    at(40)
    cluster.kill("redis")
    events.append("40 s: Redis killed")
    at(50)
    cluster.restart("redis")
    events.append(f"{time.monotonic() - began:.0f} s: Redis started again (empty)")
    out, _ = client.communicate()
    records = parse_records(out)
    windows = [("before", 0, 10), ("instance1 killed", 10, 20), ("instance1 back, cold", 20, 40), ("Redis gone", 40, 50),
               ("Redis back, empty", 50, seconds)]
    # By when each request ended: one lost with the instance counts where it was lost.
    for label, start, end in windows:
        print(line(f"{start}-{end} s {label}", summary([r for r in records if start <= r[1] + r[2] < end], end - start)))
    print("  " + "; ".join(events))
    print(f"  first answer of the restarted instance (from Redis): {warm * 1000:.0f} ms, {status} {answer}; "
          f"a new instance without Redis (from the repositories): {cold * 1000:.0f} ms, {status2} {answer2}; expected {expected}")
    print(f"  fetches: {fetch_figures(server, repositories)}", flush=True)
    ends = cluster.abnormal_ends()
    if ends:
        print(f"  HAProxy logged {len(ends)} connections ending abnormally, the first: " + "; ".join(ends[:3]))


def burst(args, target, label, devices_file):
    rate = args.fault_rate
    schedule = f"{rate:g}:20,0:15,{5 * rate:g}:10,{rate:g}:20"
    print(f"{label} burst: {rate:g} req/s 20 s, outage 15 s, {5 * rate:g} req/s 10 s, {rate:g} req/s 20 s (load average {load_average()})", flush=True)
    records = run_client(args.client, target, devices_file, schedule, args.seed + 2)
    for phase, (what, seconds) in enumerate([("steady", 20), ("outage", 15), ("burst", 10), ("after", 20)]):
        if what != "outage":
            print(line(what, summary([r for r in records if r[0] == phase], seconds)))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(SOURCE, "build/plain"))
    parser.add_argument("--devices", type=int, default=3000)
    parser.add_argument("--repositories", type=int, default=300)
    parser.add_argument("--rates", default="20,40,80,120,160")
    parser.add_argument("--step", type=int, default=20)
    parser.add_argument("--warmup", type=int, default=20)
    parser.add_argument("--fault-rate", type=float, default=40)
    parser.add_argument("--instances", type=int, default=3)
    parser.add_argument("--fetch-delay", type=float, default=0.1)
    parser.add_argument("--parts", default="ladder,sharing,faults,burst")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    args.binary = os.path.join(args.build, "service/tidewatch-service")
    args.client = os.path.join(args.build, "bench/service_load_client")
    parts = args.parts.split(",")

    rng = random.Random(args.seed)
    server = RepositoryServer(args.fetch_delay)
    repositories = make_repositories(args.repositories, rng, server.base)
    for repository in repositories:
        server.files.update(repository.files())
    made = time.monotonic()
    devices = make_devices(args.devices, repositories, rng)
    work = tempfile.mkdtemp(prefix="tw-service-load-")
    devices_file = os.path.join(work, "devices")
    write_devices(devices, devices_file)
    args.certs = attacks.certificates()
    sizes = sorted(len(gzip.decompress(d[2])) for d in devices)
    print(f"{args.devices} devices (requests of {sizes[0] // 1024}-{sizes[-1] // 1024} KiB of JSON, made in {time.monotonic() - made:.0f} s), "
          f"{args.repositories} repositories ({sum(len(r.packages) for r in repositories)} packages), each file served after "
          f"{args.fetch_delay * 1000:.0f} ms; {os.cpu_count()} processors, load average {load_average()}", flush=True)

    try:
        if "ladder" in parts:
            single = Single(args.binary, args.certs)
            try:
                ladder(args, single, "one instance", devices_file, server, repositories)
            finally:
                single.stop()
            cluster = Cluster(args.instances, args.binary, os.path.join(work, "cluster"))
            try:
                ladder(args, cluster, f"{args.instances} instances + Redis + HAProxy", devices_file, server, repositories, cluster.redis_memory)
            finally:
                cluster.stop()
        if "sharing" in parts:
            cluster = Cluster(args.instances, args.binary, os.path.join(work, "plain"), redis=False)
            try:
                saved = args.rates
                args.rates = args.rates.split(",")[min(1, args.rates.count(","))]  # the second rate, or the only one
                ladder(args, cluster, f"{args.instances} instances + HAProxy, no Redis", devices_file, server, repositories)
                args.rates = saved
            finally:
                cluster.stop()
        if "faults" in parts or "burst" in parts:
            cluster = Cluster(args.instances, args.binary, os.path.join(work, "faults"))
            try:
                server.reset()
                if "faults" in parts:
                    faults(args, cluster, devices, devices_file, server, repositories)
                if "burst" in parts:
                    burst(args, cluster, f"{args.instances} instances", devices_file)
            finally:
                cluster.stop()
    finally:  # the work directory goes even when a part fails
        server.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
