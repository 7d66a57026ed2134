"""The game-file server and its mirror: fixture archives made at hub start by make_files.py.

  GET /files/KVT/PATH     a file of the server; a folder (PATH ends with '/') gets an HTML index in
                          the plain server form (" 01-Jan-2001 09:00  3127" after each link)
  GET /mirror/KVT/PATH    the same tree as the mirror, with indexes in the table form (data-order
                          and datetime attributes)
  POST /_files/pace       (loopback) {"path": PREFIX, "chunk": BYTES, "pause": S, "stall": S,
                          "stall_after": BYTES, "chunked": true, "times": N}: the next N replies
                          under PREFIX are sent in chunks with a pause after each, or stop for
                          `stall` seconds after stall_after bytes and then close; "chunked" sends
                          them with chunked transfer coding and no length, so a stall cuts the body
                          inside a chunk
  POST /_files/clear      (loopback) forgets every pace
  GET /_files/digests     size, SHA-256, date and member digests of every archive (digests.json)

File lists (/wp-json/kvt/v1/pelit/ID) get the real "size" and "sha256" of each archive entry whose
address lies in this tree; an entry carrying "sha256": "{WRONG}" gets the digest of other bytes, one
carrying "size": "{NONE}" is sent without a size.
KVT_HUB_BENCH_MB=N also makes DOS/190.zip of about N MiB for the install benchmark.
"""
import atexit
import hashlib
import html
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PREFIXES = {"/files/": "plain", "/mirror/": "table"}
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]


class Paced:
    """A file body written in chunks, with pauses or a stall."""

    def __init__(self, data, pace):
        self.data, self.pace = data, pace
        self.chunked = bool(pace.get("chunked"))

    def __len__(self):
        return len(self.data)

    def chunks(self):
        chunk = max(1, int(self.pace.get("chunk") or 65536))
        pause = float(self.pace.get("pause") or 0)
        stall_after = self.pace.get("stall_after")
        for pos in range(0, len(self.data), chunk):
            if stall_after is not None and pos >= int(stall_after):
                time.sleep(float(self.pace.get("stall") or 30))
                raise BrokenPipeError()
            yield self.data[pos:pos + chunk]
            if pause:
                time.sleep(pause)


class FileServer:
    def __init__(self, hub):
        self.out = tempfile.mkdtemp(prefix="kvt-hub-files-")
        atexit.register(shutil.rmtree, self.out, True)
        cmd = [sys.executable, os.path.join(HERE, "make_files.py"), self.out]
        bench = os.environ.get("KVT_HUB_BENCH_MB", "")
        if bench.isdigit():
            cmd += ["--bench-mb", bench]
        standins = os.environ.get("KVT_HUB_STANDINS", "")
        if standins:
            cmd += ["--standins", standins]
        subprocess.run(cmd, check=True)
        with open(os.path.join(self.out, "digests.json"), encoding="utf-8") as f:
            self.digests = json.load(f)
        self.lock = threading.Lock()
        self.paces = []
        self.list_files = hub.files
        hub.files = self.files

    # -- file lists with real sizes and digests
    def files(self, gid, base):
        status, obj = self.list_files(gid, base)
        if status != 200:
            return status, obj
        for entry in obj.get("files", []):
            url = entry.get("url") if isinstance(entry, dict) else None
            if entry.get("role") != "archive" or not isinstance(url, str):
                continue
            for prefix in PREFIXES:
                head = base + prefix + "KVT/"
                rel = url[len(head):] if url.startswith(head) else None
                if rel in self.digests:
                    d = self.digests[rel]
                    if entry.get("size") == "{NONE}":
                        del entry["size"]
                    else:
                        entry["size"] = d["size"]
                    wrong = entry.get("sha256") == "{WRONG}"
                    entry["sha256"] = hashlib.sha256(b"other bytes").hexdigest() if wrong else d["sha256"]
        return status, obj

    # -- paces
    def take_pace(self, path):
        with self.lock:
            for p in self.paces:
                if path.startswith(p["path"]):
                    p["times"] -= 1
                    if p["times"] == 0:
                        self.paces.remove(p)
                    return dict(p)
        return None

    def control(self, hub, req):
        if req.client != "127.0.0.1":
            return 403, {"code": "forbidden", "message": "Loopback only."}
        if req.path == "/_files/digests":
            return 200, self.digests
        if req.path == "/_files/clear":
            with self.lock:
                self.paces = []
            return 200, {"success": True}
        body = req.body if isinstance(req.body, dict) else {}
        if not isinstance(body.get("path"), str):
            return 400, {"code": "pace", "message": "A pace needs a path."}
        pace = dict(body)
        pace["times"] = int(body.get("times", 1))
        with self.lock:
            self.paces.append(pace)
        return 200, {"success": True}

    # -- files and folder indexes
    def serve(self, hub, req):
        prefix = "/files/" if req.path.startswith("/files/") else "/mirror/"
        rel = req.path[len(prefix):]
        if not rel.startswith("KVT/") or ".." in rel.split("/"):
            return 404, b"Not found\n", "text/plain"
        rel = rel[4:]
        full = os.path.join(self.out, "KVT", rel)
        if rel == "" or rel.endswith("/"):
            if not os.path.isdir(full):
                return 404, b"Not found\n", "text/plain"
            return 200, self.index(rel, full, PREFIXES[prefix]).encode("utf-8"), "text/html; charset=utf-8"
        if not os.path.isfile(full):
            return 404, b"Not found\n", "text/plain"
        with open(full, "rb") as f:
            data = f.read()
        pace = self.take_pace(req.path)
        if pace:
            return 200, Paced(data, pace), "application/octet-stream"
        return 200, data, "application/octet-stream"

    def stamp(self, rel):
        d = self.digests.get(rel)
        return d["stamp"] if d else "2024-01-01 00:00"

    def index(self, rel, full, form):
        rows = []
        for name in sorted(os.listdir(full)):
            path = os.path.join(full, name)
            is_dir = os.path.isdir(path)
            link = name + ("/" if is_dir else "")
            size = 0 if is_dir else os.path.getsize(path)
            date, clock = self.stamp(rel + name).split(" ")
            y, m, d = date.split("-")
            rows.append((link, size, (int(y), int(m), int(d)), clock))
        title = html.escape("/KVT/" + rel)
        if form == "plain":
            lines = ['<html><head><title>Index of %s</title></head><body><h1>Index of %s</h1><hr><pre>'
                     '<a href="../">../</a>' % (title, title)]
            for link, size, (y, m, d), clock in rows:
                lines.append('<a href="%s">%s</a>%s %02d-%s-%04d %s %8s' % (
                    link, html.escape(link), " " * max(1, 50 - len(link)), d, MONTHS[m - 1], y, clock,
                    "-" if link.endswith("/") else str(size)))
            lines.append("</pre><hr></body></html>")
            return "\n".join(lines) + "\n"
        lines = ['<!DOCTYPE html><html><body><table><thead><tr><th><a href="?C=N&amp;O=D">Name</a></th>'
                 '<th><a href="?C=S&amp;O=A">Size</a></th><th>Date</th></tr></thead><tbody>',
                 '<tr><td><a href="../">Parent folder</a></td><td data-order="-1">-</td><td></td></tr>']
        for link, size, (y, m, d), clock in rows:
            lines.append('<tr><td><a href="./%s">%s</a></td><td data-order="%d">%.1f KiB</td>'
                         '<td><time datetime="%04d-%02d-%02dT%s:00Z">%02d.%02d.%04d</time></td></tr>' % (
                             link, html.escape(link), size, size / 1024.0, y, m, d, clock, d, m, y))
        lines.append("</tbody></table></body></html>")
        return "\n".join(lines) + "\n"


def register(hub):
    server = FileServer(hub)
    hub.file_server = server
    for prefix in PREFIXES:
        hub.add_route("GET", prefix, server.serve)
    hub.add_route("GET", "/_files/digests", server.control)
    hub.add_route("POST", "/_files/", server.control)
