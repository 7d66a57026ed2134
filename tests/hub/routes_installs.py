"""Install cases of the catalogue games, for the demo and the program tests:

  109  its file list gives a SHA-256 that the archive does not have (fixtures/files/109.json)
  110  DOS/110.zip (about 2 MiB) is sent in 64 KiB chunks 0.1 s apart on the server and the mirror
  107  DOS/107.zip is missing on the server (404) and served by the mirror

/_files/clear forgets the pace of 110 like any other.
"""

SLOW = "KVT/DOS/110.zip"
MISSING = "/files/KVT/DOS/107.zip"


def _missing(hub, req):
    return 404, b"Not found\n", "text/plain"


def register(hub):
    server = getattr(hub, "file_server", None)
    if server is not None:
        with server.lock:
            for prefix in ("/files/", "/mirror/"):
                server.paces.append({"path": prefix + SLOW, "chunk": 65536, "pause": 0.1, "times": 0})
    hub.add_route("GET", MISSING, _missing)
