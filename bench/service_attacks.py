#!/usr/bin/env python3
"""The reference service under normal load and under hostile clients and repositories, on loopback only.

    bench/service_attacks.py SERVICE_BINARY [SCENARIO ...]

Each scenario starts its own service (--allow-private, all else default), serves repositories from
this process on 127.0.0.1, and prints one line of figures. The good device connects from 127.0.0.2.
Scenarios: normal, release, starve4, starve16, starve64, idle64, slowtls, bigindex, bigrequests,
maxrequests, heldmax (default: all).
Nothing leaves 127.0.0.0/8. Every attack stops by itself.
"""
import gzip
import hashlib
import http.client
import http.server
import json
import os
import random
import socket
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time

SALT1 = "Qm7dT2wXk9LpR4vZs8NbE3hY"
SALT2 = "c5GuJ1oWn6KfA0tVe2MiH8rD"
SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TICK = os.sysconf("SC_CLK_TCK")


def certificates():
    directory = tempfile.mkdtemp(prefix="tw-service-bench-")
    subprocess.run(["bash", os.path.join(SOURCE, "tests/support/make_test_certificates.sh"), directory], check=True)
    return directory


class Service:
    def __init__(self, binary, certs, *extra):
        self.process = subprocess.Popen([binary, "--cert", certs + "/server.crt", "--key", certs + "/server.key",
                                         "--allow-private", "--port", "0", *extra], stdout=subprocess.PIPE)
        self.port = int(self.process.stdout.readline())
        self.ca = certs + "/ca.crt"

    def status(self, field):
        with open(f"/proc/{self.process.pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1]) // 1024  # MiB
        return 0

    def reset_peak(self):
        with open(f"/proc/{self.process.pid}/clear_refs", "w") as f:
            f.write("5")

    def cpu(self):
        with open(f"/proc/{self.process.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICK

    def stop(self):
        self.process.kill()
        self.process.wait()


def request_body(client, repositories, packages):
    body = {"0": client, "1": str(len(packages)), "2": [list(r) for r in repositories], "3": "FALSE"}
    for i, (bundle, version) in enumerate(packages):
        body[str(i + 4)] = {"bundle": bundle, "version": version}
    return gzip.compress(json.dumps(body, separators=(",", ":")).encode(), 6)


def key_for(client):
    return hashlib.md5((SALT1 + client + SALT2).encode()).hexdigest()


def post(service, body, client="bench", source="127.0.0.2", timeout=120):
    """(status, body, seconds); status 0 when no answer came."""
    context = ssl.create_default_context(cafile=service.ca)
    started = time.monotonic()
    try:
        connection = http.client.HTTPSConnection("127.0.0.1", service.port, context=context, timeout=timeout,
                                                 source_address=(source, 0))
        connection.request("POST", "/checkUpdatesV2.php?key=" + key_for(client), body)
        response = connection.getresponse()
        answer = (response.status, response.read().decode(errors="replace"))
        connection.close()
    except (OSError, http.client.HTTPException) as error:
        answer = (0, type(error).__name__)
    return answer[0], answer[1], time.monotonic() - started


class Repositories:
    """Files from memory over HTTP/1.0 on 127.0.0.1, many connections at once."""

    def __init__(self):
        files = self.files = {}

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                body = files.get(self.path)
                self.send_response(200 if body is not None else 404)
                body = body if body is not None else b"not here"
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                try:
                    self.wfile.write(body)
                except OSError:
                    pass  # the service gave up on this file

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.base = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class SilentRepositories:
    """Accepts connections and never says a word."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4096)
        self.base = f"http://127.0.0.1:{self.listener.getsockname()[1]}"
        self.held = []
        self.running = True
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while self.running:
            try:
                self.held.append(self.listener.accept()[0])
            except OSError:
                return

    def close(self):
        self.running = False
        self.listener.close()
        for s in self.held:
            s.close()


def healthy_repository(repositories, name="good"):
    repositories.files[f"/{name}/Packages.gz"] = gzip.compress(b"Package: com.good.tweak\nVersion: 2.0\n")
    return (f"{repositories.base}/{name}/", f"{repositories.base}/{name}/Release")


GOOD_PACKAGES = [("com.good.tweak", "1.0")]
ONE_UPDATE = ('{"updateCount":1,"repositoriesChecked":1,"repositoriesUnreadable":[],'
              '"updates":[{"bundle":"com.good.tweak","version":"1.0","available":"2.0"}]}')


def good_device(service, repository, source="127.0.0.2"):
    status, body, seconds = post(service, request_body("good", [repository], GOOD_PACKAGES), "good", source)
    verdict = "right" if status == 200 and body == ONE_UPDATE else f"WRONG ({status} {body[:40]})"
    return f"{seconds:.2f} s, {verdict}"


def scenario_normal(binary, certs):
    repositories = Repositories()
    names = [f"com.example.package{i:05d}" for i in range(10000)]
    # Four repositories of 2,500 packages each, every other one newer than installed.
    sources = []
    for r in range(4):
        text = "".join(f"Package: {n}\nVersion: {2 if i % 2 else 1}.0\nArchitecture: iphoneos-arm\n\n"
                       for i, n in enumerate(names[r * 2500:(r + 1) * 2500]))
        repositories.files[f"/r{r}/Packages.gz"] = gzip.compress(text.encode())
        sources.append((f"{repositories.base}/r{r}/", f"{repositories.base}/r{r}/Release"))
    body = request_body("device", sources, [(n, "1.0") for n in names])
    # Too many updates to name: the count alone.
    expected = '{"updateCount":5000,"repositoriesChecked":4,"repositoriesUnreadable":[]}'
    service = Service(binary, certs)
    try:
        status, answer, uncached = post(service, body, "device")
        assert status == 200 and answer == expected, (status, answer)
        cached = statistics.median(post(service, body, "device")[2] for _ in range(7))
        results = [None] * 16

        def device(i):
            results[i] = post(service, body, "device", f"127.0.3.{i + 1}")

        started = time.monotonic()
        threads = [threading.Thread(target=device, args=(i,)) for i in range(16)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        together = time.monotonic() - started
        right = sum(1 for r in results if r[0] == 200 and r[1] == expected)
        return (f"10,000 packages, 4 repositories: uncached {uncached * 1000:.0f} ms, cached {cached * 1000:.0f} ms; "
                f"16 devices at once {together * 1000:.0f} ms ({right}/16 right); peak {service.status('VmHWM')} MiB")
    finally:
        service.stop()
        repositories.close()


def scenario_release(binary, certs):
    repositories = Repositories()
    alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
    lines = ["SHA256:\n"]
    for i in range(116502):
        lines.append(" 0 0 " + alphabet[i // 3844] + alphabet[i // 62 % 62] + alphabet[i % 62] + "\n")
    release = "".join(lines).encode()
    repositories.files["/q/dists/stable/Release"] = release
    service = Service(binary, certs)
    try:
        before = service.cpu()
        status, _, seconds = post(service, request_body("q", [(f"{repositories.base}/q/", f"{repositories.base}/q/dists/stable/Release")],
                                                        GOOD_PACKAGES), "q")
        # The reading may go on after the answer; give it the answer's time again to show up.
        time.sleep(min(seconds, 60) + 1)
        return (f"Release of {len(release)} bytes, 116,502 entries: answer {status} in {seconds:.2f} s, "
                f"service CPU {service.cpu() - before:.2f} s")
    finally:
        service.stop()
        repositories.close()


def starve(binary, certs, hostile_requests, silent_per_request):
    repositories = Repositories()
    silent = SilentRepositories()
    good = healthy_repository(repositories)
    service = Service(binary, certs)
    threads = []
    try:
        for h in range(hostile_requests):
            sources = [(f"{silent.base}/h{h}r{r}/", f"{silent.base}/h{h}r{r}/dists/stable/Release") for r in range(silent_per_request)]
            body = request_body(f"hostile{h}", sources, GOOD_PACKAGES)
            t = threading.Thread(target=post, args=(service, body, f"hostile{h}", f"127.0.1.{h + 1}"), daemon=True)
            t.start()
            threads.append(t)
        # The hostile requests are in once their fetches stop growing in number.
        held, until = -1, time.monotonic() + 15
        while len(silent.held) != held and time.monotonic() < until:
            held = len(silent.held)
            time.sleep(0.5)
        return (f"{hostile_requests} request(s) naming {silent_per_request} silent repositories ({held} fetches held): good device "
                + good_device(service, good))
    finally:
        service.stop()
        silent.close()
        repositories.close()


def scenario_starve4(binary, certs):
    return starve(binary, certs, 1, 4)


def scenario_starve16(binary, certs):
    return starve(binary, certs, 16, 256)


def scenario_starve64(binary, certs):
    return starve(binary, certs, 64, 256)


def slow_clients(binary, certs, trickle):
    repositories = Repositories()
    good = healthy_repository(repositories)
    service = Service(binary, certs)
    attackers = []
    running = [True]
    try:
        for _ in range(64):
            s = socket.socket()
            s.settimeout(2)
            try:
                s.connect(("127.0.0.1", service.port))
                attackers.append(s)
            except OSError:
                s.close()
        hello = bytes.fromhex("16030100") + bytes(200)

        def dribble():
            for i in range(len(hello)):
                for s in attackers:
                    try:
                        s.send(hello[i:i + 1])
                    except OSError:
                        pass
                for _ in range(100):
                    if not running[0]:
                        return
                    time.sleep(0.1)

        if trickle:
            threading.Thread(target=dribble, daemon=True).start()
        time.sleep(0.5)
        what = "64 connections sending one TLS byte every 10 s" if trickle else "64 idle connections"
        return f"{what} from 127.0.0.1: good device " + good_device(service, good)
    finally:
        running[0] = False
        for s in attackers:
            s.close()
        service.stop()
        repositories.close()


def scenario_idle64(binary, certs):
    return slow_clients(binary, certs, False)


def scenario_slowtls(binary, certs):
    return slow_clients(binary, certs, True)


def scenario_bigindex(binary, certs):
    repositories = Repositories()
    stanzas = 2160000
    text = "".join(f"Package: p{i:07d}\nVersion: 1\n\n" for i in range(stanzas)).encode()
    packed = gzip.compress(text, 9)
    repositories.files["/big/Packages.gz"] = packed
    service = Service(binary, certs)
    try:
        idle = service.status("VmRSS")
        service.reset_peak()
        status, body, seconds = post(service, request_body("big", [(f"{repositories.base}/big/", f"{repositories.base}/big/Release")],
                                                           [("p0000001", "0")]), "big")
        time.sleep(1)
        return (f"Packages.gz {len(packed) / 1e6:.2f} MB ({len(text) / 2**20:.0f} MiB text, {stanzas:,} stanzas): answer {status} {body} "
                f"in {seconds:.2f} s; RSS idle {idle} MiB, peak {service.status('VmHWM')} MiB, after {service.status('VmRSS')} MiB")
    finally:
        service.stop()
        repositories.close()


def scenario_bigrequests(binary, certs):
    # Names with a little randomness, so 64 MiB of JSON packs to about 7.5 MB, under the 8 MiB body bound.
    randomness = random.Random(12)
    packages = []
    size = 0
    while True:
        bundle = "com.example.%02x.tweak" % randomness.getrandbits(8)
        version = "1.%d" % (len(packages) % 100)
        entry = len(f'"{len(packages) + 4}":{{"bundle":"{bundle}","version":"{version}"}},')
        if size + entry > 64 * 2**20 - 200:
            break
        packages.append((bundle, version))
        size += entry
    body = request_body("large", [], packages)
    return eight_at_once(binary, certs, body, "large",
                         f"8 requests at once of {len(body) / 1e6:.2f} MB gzip ({len(packages):,} packages)")


def scenario_maxrequests(binary, certs):
    # As large as a request may be: 20,000 packages whose names and versions fill the 2 MiB of text.
    packages = [("com.example.%s.%05d" % ("x" * 75, i), "1.0.%d" % (i % 1000)) for i in range(20000)]
    body = request_body("max", [], packages)
    return eight_at_once(binary, certs, body, "max",
                         f"8 requests at once of the largest allowed ({len(body) / 1e6:.2f} MB gzip, 20,000 packages)")


def scenario_heldmax(binary, certs):
    # The largest requests allowed, each waiting on a silent repository: what waiting connections keep.
    silent = SilentRepositories()
    packages = [("com.example.%s.%05d" % ("x" * 75, i), "1.0.%d" % (i % 1000)) for i in range(20000)]
    service = Service(binary, certs)
    try:
        idle = service.status("VmRSS")
        service.reset_peak()
        count = 64
        for h in range(count):
            body = request_body(f"held{h}", [(f"{silent.base}/m{h}/", f"{silent.base}/m{h}/Release")], packages)
            threading.Thread(target=post, args=(service, body, f"held{h}", f"127.0.5.{h + 1}"), daemon=True).start()
        # Measured once every request is read and waits for its repository (within its 20 s budget).
        until = time.monotonic() + 60
        while len(silent.held) < count and time.monotonic() < until:
            time.sleep(0.2)
        held = len(silent.held)
        return (f"{count} of the largest requests allowed waiting on silent repositories ({held} waiting): "
                f"RSS idle {idle} MiB, peak {service.status('VmHWM')} MiB, while waiting {service.status('VmRSS')} MiB")
    finally:
        service.stop()
        silent.close()


def eight_at_once(binary, certs, body, device_name, what):
    """Eight devices post `body` at once; reports their statuses, the slowest answer and the memory."""
    service = Service(binary, certs)
    try:
        idle = service.status("VmRSS")
        service.reset_peak()
        results = [None] * 8

        def device(i):
            results[i] = post(service, body, device_name, f"127.0.2.{i + 1}")

        threads = [threading.Thread(target=device, args=(i,)) for i in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        time.sleep(1)
        statuses = ",".join(sorted({str(r[0]) for r in results}))
        return (f"{what}: statuses {statuses}, slowest {max(r[2] for r in results):.2f} s; "
                f"RSS idle {idle} MiB, peak {service.status('VmHWM')} MiB, after {service.status('VmRSS')} MiB")
    finally:
        service.stop()


SCENARIOS = ["normal", "release", "starve4", "starve16", "starve64", "idle64", "slowtls", "bigindex", "bigrequests", "maxrequests",
             "heldmax"]


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    binary = os.path.abspath(sys.argv[1])
    certs = certificates()
    for name in sys.argv[2:] or SCENARIOS:
        started = time.monotonic()
        line = globals()["scenario_" + name](binary, certs)
        print(f"{name:12s} {line}  [{time.monotonic() - started:.0f} s]", flush=True)


if __name__ == "__main__":
    main()
