#!/usr/bin/env python3
"""Starts the demo hub for one test process: a free loopback port written to PORT_FILE, quiet,
until STOP_FILE appears, its folder goes, or LIFETIME seconds pass (a safety net when a test crashes).

Usage: serve_for_test.py PORT_FILE STOP_FILE [LIFETIME]"""
import os
import sys
import threading
import time
from http.server import ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hub  # noqa: E402


def main():
    # Let go of the test's output streams at once, so that nothing waits on them after the test.
    null = os.open(os.devnull, os.O_RDWR)
    for fd in (0, 1, 2):
        os.dup2(null, fd)
    port_file, stop_file = sys.argv[1], sys.argv[2]
    folder = os.path.dirname(port_file)
    lifetime = float(sys.argv[3]) if len(sys.argv) > 3 else 600
    server = ThreadingHTTPServer(("127.0.0.1", 0), hub.Handler)
    server.daemon_threads = True
    server.hub = hub.Hub(os.path.join(hub.HERE, "fixtures"), "")
    server.quiet = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    with open(port_file + ".tmp", "w") as f:
        f.write("%d\n" % server.server_address[1])
    os.replace(port_file + ".tmp", port_file)
    end = time.time() + lifetime
    while time.time() < end and not os.path.exists(stop_file) and os.path.isdir(folder):
        time.sleep(0.1)
    server.shutdown()


if __name__ == "__main__":
    main()
