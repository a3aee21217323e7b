#!/usr/bin/env python3
"""vserve under many slow clients: N connections that send a request's
headers one byte at a time (a byte every INTERVAL seconds), plus idle
connections that send nothing, while a probe asks for a page every 0.2 s.
Reports the probe's answers and latencies, and the server's peak RSS and
open descriptors.  Loopback only; every loop is bounded in count and time.

  bench/vserve_slow_clients.py VSERVE BOOK [--clients N] [--seconds S]
"""
import argparse
import os
import re
import socket
import subprocess
import sys
import threading
import time


def rss_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("vserve")
    p.add_argument("book")
    p.add_argument("--clients", type=int, default=1000)
    p.add_argument("--seconds", type=float, default=20)
    p.add_argument("--interval", type=float, default=1.0)
    a = p.parse_args()

    server = subprocess.Popen([a.vserve, "--listen", "127.0.0.1:0", a.book], stdout=subprocess.PIPE, text=True)
    port = int(re.search(r":(\d+)/", server.stdout.readline()).group(1))
    server.stdout.readline()
    socks = []
    refused = 0
    connect_start = time.monotonic()
    for i in range(a.clients):
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=2)
            socks.append(s)
        except OSError:
            refused += 1
    connect_time = time.monotonic() - connect_start
    stop = time.monotonic() + a.seconds
    request = b"GET /api/books HTTP/1.1\r\nHost: 127.0.0.1\r\n" + b"X-Slow: " + b"a" * 4000
    sent = [0] * len(socks)
    closed_by_server = 0

    def trickle():
        nonlocal closed_by_server
        while time.monotonic() < stop:
            for i, s in enumerate(socks):
                if s is None or sent[i] >= len(request):
                    continue
                if i % 2:  # the odd ones stay idle
                    continue
                try:
                    s.send(request[sent[i]:sent[i] + 1])
                    sent[i] += 1
                except OSError:
                    socks[i] = None
                    closed_by_server += 1
            time.sleep(a.interval)

    t = threading.Thread(target=trickle, daemon=True)
    t.start()
    latencies, failures, peak_fd = [], 0, 0
    while time.monotonic() < stop:
        start = time.monotonic()
        try:
            c = socket.create_connection(("127.0.0.1", port), timeout=10)
            c.settimeout(10)
            c.sendall(b"GET /api/books HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            data = b""
            while True:
                piece = c.recv(65536)
                if not piece:
                    break
                data += piece
            c.close()
            if data.startswith(b"HTTP/1.1 200"):
                latencies.append(time.monotonic() - start)
            else:
                failures += 1
        except OSError:
            failures += 1
        peak_fd = max(peak_fd, descriptors(server.pid))
        time.sleep(0.2)
    t.join()
    still_open = 0
    for s in socks:
        if s is None:
            continue
        try:
            s.setblocking(False)
            if s.recv(1) == b"":
                closed_by_server += 1
            else:
                still_open += 1
        except BlockingIOError:
            still_open += 1
        except OSError:
            closed_by_server += 1
        s.close()
    hwm = rss_kib(server.pid, "VmHWM")
    server.send_signal(2)
    try:
        code = server.wait(timeout=15)
    except subprocess.TimeoutExpired:
        server.kill()
        code = "did not stop in 15 s"
    latencies.sort()
    def pct(q):
        return f"{latencies[min(len(latencies) - 1, int(q * len(latencies)))] * 1000:.1f} ms" if latencies else "-"
    print(f"slow clients: {len(socks)} connected in {connect_time:.1f} s, {refused} refused at connect")
    print(f"probe: {len(latencies)} answered, {failures} failed; p50 {pct(0.5)}, p99 {pct(0.99)}, max {pct(1.0)}")
    print(f"slow connections closed by the server: {closed_by_server}, still open at the end: {still_open}")
    print(f"server: peak RSS {hwm // 1024} MiB, peak descriptors {peak_fd}, exit after SIGINT: {code}")
    return 0 if failures == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
