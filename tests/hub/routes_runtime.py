"""The Windows runtime pack's fixture sources, made at hub start by make_runtime.py.

  GET /runtime/NAME       a source file; paces of POST /_files/pace whose path starts with
                          "/runtime/" apply here too
  GET /_runtime/table     (loopback) the table of sources and pack files with their sizes and
                          digests (runtime.json of make_runtime.py)
"""
import atexit
import json
import os
import shutil
import subprocess
import sys
import tempfile

from routes_files import Paced

HERE = os.path.dirname(os.path.abspath(__file__))


class RuntimeServer:
    def __init__(self):
        self.out = tempfile.mkdtemp(prefix="kvt-hub-runtime-")
        atexit.register(shutil.rmtree, self.out, True)
        cmd = [sys.executable, os.path.join(HERE, "make_runtime.py"), self.out]
        standins = os.environ.get("KVT_HUB_STANDINS", "")
        if standins:
            cmd += ["--standins", standins]  # the fixture zip's otvdm is the built stand-in
        subprocess.run(cmd, check=True,
                       stdout=subprocess.DEVNULL)
        with open(os.path.join(self.out, "runtime.json"), encoding="utf-8") as f:
            self.table = json.load(f)
        self.names = {s["name"] for s in self.table["sources"]}

    def serve(self, hub, req):
        name = req.path[len("/runtime/"):]
        if name not in self.names:
            return 404, b"Not found\n", "text/plain"
        with open(os.path.join(self.out, "runtime", name), "rb") as f:
            data = f.read()
        files = getattr(hub, "file_server", None)
        pace = files.take_pace(req.path) if files else None
        return 200, Paced(data, pace) if pace else data, "application/octet-stream"

    def control(self, hub, req):
        if req.client != "127.0.0.1":
            return 403, {"code": "forbidden", "message": "Loopback only."}
        return 200, self.table


def register(hub):
    server = RuntimeServer()
    hub.add_route("GET", "/runtime/", server.serve)
    hub.add_route("GET", "/_runtime/table", server.control)
