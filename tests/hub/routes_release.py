"""The launcher's release folder: "release.json", its detached signature and the package.

  GET /tiedostot/NAME        a file of the release folder (404 while none is set or it is missing)
  POST /_control/release     (loopback) {"folder": PATH}: serve the release folder at PATH (a path of
                             this machine; "" serves none)

The folder is also given at start with --release DIR (scripts/make_demo_release.sh makes one).
"""
import os

PREFIX = "/tiedostot/"


class ReleaseFolder:
    def __init__(self, hub):
        self.hub = hub
        self.folder = getattr(hub, "release_dir", "") or ""

    def serve(self, hub, req):
        name = req.path[len(PREFIX):]
        if not self.folder or not name or "/" in name or "\\" in name or name.startswith("."):
            return 404, b"Not found\n", "text/plain"
        full = os.path.join(self.folder, name)
        if not os.path.isfile(full):
            return 404, b"Not found\n", "text/plain"
        with open(full, "rb") as f:
            data = f.read()
        kind = "application/json" if name.endswith(".json") else "application/octet-stream"
        return 200, data, kind

    def control(self, method, body):
        if method != "POST" or not isinstance(body, dict) or not isinstance(body.get("folder"), str):
            return 400, {"code": "release", "message": "A release needs a folder."}
        self.folder = body["folder"]
        return 200, {"success": True}


def register(hub):
    release = ReleaseFolder(hub)
    hub.release = release
    hub.add_route("GET", PREFIX, release.serve)
    hub.add_control("release", release.control)
