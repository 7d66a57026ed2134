#!/usr/bin/env python3
"""Demo hub for the launcher: a small loopback HTTP server with fixture replies.

Usage: hub.py [--root FOLDER] [--port PORT] [--fixtures FOLDER] [--stun PORT,PORT] [--chat-peer]
              [--sync-seconds N] [--exit-with PID] [--report-to PORT]

The ports listen first (--port 0: one the system picks); connections made while the hub makes its
pictures and archives wait in the accept queue and are answered once it is set up, when it writes
"hub: listening on ADDRESS" on standard error. --exit-with ends the hub once process PID (the script
that started it) is gone. --report-to connects to that loopback TCP port at start (a test under
Wine, which can hand a Unix child neither a pipe nor its own process id): once the hub serves it
writes its port there as a line, and it ends when that connection closes (the test ended).

--stun starts fake STUN servers on those loopback UDP ports (stun.py); --chat-peer gives the demo
user 901 a live chat responder (chat_peer.py) and the control endpoint GET chat_peer (the messages
it kept); --sync-seconds sets the sync interval the replies ask for. The users online of a sync
reply are the caller, the other signed-in users that synced, and the fixed demo users.

The API lives under /wp-json/kvt/v1/launcher/. Users and profiles come from the fixture
folder (users.json, profiles.json); the catalogue (catalog.json, sent as the catalog member of
every sync reply) and the per-game file lists (files/ID.json, served at
/wp-json/kvt/v1/pelit/ID) too; routes_sync.py serves "sync" with them. "{HUB}" and "{FILES}" in them become the hub's own address and
its game-file folder. Accounts made through "register" last for the life of
the process. --root is the launcher's install root; files below it may be served later.

Routes beyond the built-in ones live in modules named routes_*.py beside this file: each has
register(hub), which calls hub.add_route(method, prefix, fn). fn(hub, req) gets a Request
(method, path, query, endpoint, body, user, base, headers, client) and returns (status, obj) for a
JSON reply or (status, bytes, content_type) for any other body; instead of bytes a route may give
an object with __len__ (the Content-Length) and chunks() (an iterator of bytes, written and flushed
one by one) to pace a reply.

Control (loopback clients only), for tests:
  POST /_control/script  {"path": PREFIX, "status": N, "delay": S, "drop": true, "times": N, "body": ...}
       the next requests whose path starts with PREFIX get that status (and body), wait S seconds,
       or have their connection dropped; "times" (default 1, 0 = until cleared) bounds it.
  POST /_control/clear   forgets every script and the request log.
  GET  /_control/log     the requests seen so far: [{"method", "path", "query", "status"}] (no bodies,
       no headers, so neither passwords nor tokens ever appear).
  POST /_control/quit    stops the hub.
  Route modules add their own control endpoints with hub.add_control(name, fn(method, body)).
"""
import argparse
import glob
import importlib
import json
import os
import secrets
import signal
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

from stun import StunServer

API = "/wp-json/kvt/v1/launcher/"
CONTROL = "/_control/"
GAMES = "/wp-json/kvt/v1/pelit/"
DEFAULT_PORT = 8731
HERE = os.path.dirname(os.path.abspath(__file__))


class Hub:
    def __init__(self, fixtures, root, release_dir=""):
        self.root = root
        self.release_dir = release_dir  # the launcher's release folder (routes_release.py)
        self.lock = threading.Lock()
        with open(os.path.join(fixtures, "users.json"), encoding="utf-8") as f:
            self.users = json.load(f)["users"]
        with open(os.path.join(fixtures, "profiles.json"), encoding="utf-8") as f:
            self.profiles = json.load(f)
        self.next_id = max([u["user_id"] for u in self.users] + [0]) + 1
        self.fixtures = fixtures
        with open(os.path.join(fixtures, "catalog.json"), encoding="utf-8") as f:
            self.catalog_text = f.read()
        self.routes = []       # (method, path prefix, fn); the longest matching prefix wins
        self.scripts = []      # control scripts, oldest first
        self.requests = []     # request log (method, path, query, status)
        self.controls = {}     # extra control endpoints of route modules: name -> fn(method, body)
        self.server = None
        for path in sorted(glob.glob(os.path.join(HERE, "routes_*.py"))):
            name = os.path.splitext(os.path.basename(path))[0]
            if HERE not in sys.path:
                sys.path.insert(0, HERE)
            importlib.import_module(name).register(self)

    @staticmethod
    def no_route():
        """The reply to an endpoint that no route serves."""
        return 404, {"code": "rest_no_route", "message": "No route."}

    @staticmethod
    def sign_in_first():
        """The reply to a request that needs a signed-in user."""
        return 401, {"code": "auth", "message": "Sign in first."}

    @staticmethod
    def refusal(req, matched):
        """A route's refusal: no_route() when its endpoint did not match, sign_in_first() without a
        signed-in user; None when the request may go on."""
        if not matched:
            return Hub.no_route()
        if req.user is None:
            return Hub.sign_in_first()
        return None

    def add_route(self, method, prefix, fn):
        self.routes.append((method, prefix, fn))

    def add_control(self, name, fn):
        self.controls[name] = fn

    def find_route(self, method, path):
        best = None
        for m, prefix, fn in self.routes:
            if m == method and path.startswith(prefix) and (best is None or len(prefix) > len(best[0])):
                best = (prefix, fn)
        return best[1] if best else None

    def take_script(self, path):
        with self.lock:
            for sc in self.scripts:
                if path.startswith(sc["path"]):
                    if sc["times"] > 0:
                        sc["times"] -= 1
                        if sc["times"] == 0:
                            self.scripts.remove(sc)
                    return dict(sc)
        return None

    def control(self, method, endpoint, body):
        if method == "POST" and endpoint == "script":
            if not isinstance(body, dict) or not isinstance(body.get("path"), str):
                return 400, {"code": "script", "message": "A script needs a path."}
            sc = {"path": body["path"], "status": int(body.get("status", 0) or 0),
                  "delay": float(body.get("delay", 0) or 0), "drop": bool(body.get("drop", False)),
                  "times": int(body.get("times", 1)), "body": body.get("body")}
            with self.lock:
                self.scripts.append(sc)
            return 200, {"success": True}
        if method == "POST" and endpoint == "clear":
            with self.lock:
                self.scripts = []
                self.requests = []
            return 200, {"success": True}
        if method == "GET" and endpoint == "log":
            with self.lock:
                return 200, list(self.requests)
        if method == "POST" and endpoint == "quit" and self.server is not None:
            threading.Thread(target=self.server.shutdown, daemon=True).start()
            return 200, {"success": True}
        if endpoint in self.controls:
            return self.controls[endpoint](method, body)
        return Hub.no_route()

    @staticmethod
    def localise(text, base):
        return text.replace("{HUB}", base + "/").replace("{FILES}", base + "/files/KVT/")

    def catalog(self, base):
        return json.loads(self.localise(self.catalog_text, base))

    def files(self, gid, base):
        path = os.path.join(self.fixtures, "files", "%d.json" % gid)
        if not os.path.isfile(path):
            return 404, {"code": "not_found", "message": "No such game."}
        with open(path, encoding="utf-8") as f:
            return 200, json.loads(self.localise(f.read(), base))

    def user_by_token(self, token):
        if not token:
            return None
        for u in self.users:
            if secrets.compare_digest(u["token"], token):
                return u
        return None

    @staticmethod
    def sign_in_reply(u):
        return {
            "token": u["token"],
            "user_id": u["user_id"],
            "display_name": u["display_name"],
            "avatar_url": u["avatar_url"],
            "roles": u["roles"],
            "is_admin": "administrator" in u["roles"],
        }

    def login(self, body):
        name, password = body.get("username"), body.get("password")
        if not isinstance(name, str) or not isinstance(password, str) or not name or not password:
            return 400, {"code": "empty", "message": "Username and password are required."}
        with self.lock:
            for u in self.users:
                if u["username"].lower() == name.lower() and secrets.compare_digest(u["password"], password):
                    return 200, self.sign_in_reply(u)
        return 401, {"code": "credentials", "message": "Wrong username or password."}

    def register(self, body):
        fields = [body.get(k) for k in ("username", "name", "email", "password")]
        if not all(isinstance(v, str) and v for v in fields):
            return 400, {"code": "empty", "message": "Fill in every field."}
        if body.get("age_ok") is not True or body.get("privacy_ok") is not True:
            return 400, {"code": "consent", "message": "Both consents are required."}
        username, name, email, password = fields
        if len(username) > 60:
            return 400, {"code": "username", "message": "Username too long."}
        if "@" not in email:
            return 400, {"code": "email", "message": "Invalid email."}
        if len(password) < 8:
            return 400, {"code": "password", "message": "Password too short."}
        with self.lock:
            for u in self.users:
                if u["username"].lower() == username.lower():
                    return 409, {"code": "existing_user_login", "message": "Username taken."}
                if u["email"].lower() == email.lower():
                    return 409, {"code": "existing_user_email", "message": "Email taken."}
            u = {"user_id": self.next_id, "username": username, "password": password, "email": email,
                 "display_name": name, "avatar_url": "", "roles": ["subscriber"],
                 "token": secrets.token_hex(24)}
            self.next_id += 1
            self.users.append(u)
            self.profiles[str(u["user_id"])] = {"user_id": u["user_id"], "display_name": name, "name": name,
                                                "login": username, "level": 1, "xp": 0, "xp_next": 100,
                                                "story": "", "projects": [], "comments": []}
            return 200, self.sign_in_reply(u)

    def profile_object(self, uid, base):
        """The profile of a user id with "{HUB}" made the hub's address; None for an unknown user."""
        with self.lock:
            p = self.profiles.get(str(uid))
            return None if p is None else json.loads(self.localise(json.dumps(p), base))

    def profile(self, user, uid, base):
        if uid is None:
            if user is None:
                return Hub.sign_in_first()
            uid = user["user_id"]
        p = self.profile_object(uid, base)
        if p is None:
            return 404, {"code": "not_found", "message": "No such user."}
        return 200, p


class Request:
    """What a route sees of one request."""

    def __init__(self, handler, method, body):
        parts = urlsplit(handler.path)
        self.method = method
        self.path = parts.path
        self.query = {k: v[-1] for k, v in parse_qs(parts.query).items()}
        self.endpoint = self.path[len(API):].strip("/") if self.path.startswith(API) else ""
        self.body = body
        self.headers = handler.headers
        self.client = handler.client_address[0]
        self.base = "http://%s:%d" % handler.server.server_address[:2]
        self.user = handler.server.hub.user_by_token(handler.headers.get("X-KVT-Token"))
        self.quiet = False  # a route sets it for a poll that found nothing: no line on the terminal


class Handler(BaseHTTPRequestHandler):
    server_version = "kvt-demo-hub"
    protocol_version = "HTTP/1.1"
    # Headers and body go out as two writes: with Nagle's algorithm a small reply waits for the
    # client's delayed acknowledgement of the headers (about 40 ms a request under Wine).
    disable_nagle_algorithm = True

    def log_request(self, code="-", size="-"):
        # One line a request with its status; the control endpoints (the demo's and the tests' own
        # polling) and polls that found nothing are not logged. Bodies (passwords) and headers (tokens) are never printed.
        path = urlsplit(self.path).path
        if not self.server.quiet and not path.startswith(CONTROL) and not getattr(self, "quiet_reply", False):
            sys.stderr.write("hub: %s %s %s\n" % (self.command, path, getattr(code, "value", code)))

    def log_message(self, fmt, *args):
        # Malformed requests and timeouts: one line, without the request's text.
        if not self.server.quiet:
            sys.stderr.write("hub: %s\n" % (fmt % args)[:120])

    def handle(self):
        try:
            super().handle()
        except (BrokenPipeError, ConnectionResetError, ConnectionAbortedError):
            # The client went away (a cancelled request, a closed launcher): a note, no traceback.
            if not self.server.quiet:
                path = urlsplit(getattr(self, "path", "") or "").path
                sys.stderr.write("hub: %s %s: the client closed the connection\n"
                                 % (getattr(self, "command", "") or "-", path or "-"))
            self.close_connection = True

    def reply(self, status, obj, content_type=None):
        if content_type is None:
            data = json.dumps(obj, ensure_ascii=False).encode("utf-8")
            content_type = "application/json; charset=utf-8"
        else:
            data = obj
        chunked = getattr(data, "chunked", False)
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        if hasattr(data, "chunks"):
            # A streamed body: the client may go away half-way (a cancelled download), or the
            # stream stops (a stall) and the connection closes without the last chunk.
            try:
                for chunk in data.chunks():
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk) if chunked else chunk)
                    self.wfile.flush()
                if chunked:
                    self.wfile.write(b"0\r\n\r\n")
            except (BrokenPipeError, ConnectionResetError):
                if chunked:
                    try:  # the cut lands inside a chunk that announced more bytes
                        self.wfile.write(b"10\r\n01234567")
                        self.wfile.flush()
                    except (BrokenPipeError, ConnectionResetError):
                        pass
                self.close_connection = True
            return
        self.wfile.write(data)

    def read_json(self):
        raw = self.read_body(1 << 20)
        if raw is None:
            return None
        try:
            value = json.loads(raw.decode("utf-8")) if raw else {}
        except (UnicodeDecodeError, ValueError):
            return None
        return value if isinstance(value, dict) else None

    def read_body(self, limit=16 << 20):
        """The request's body (b"" without one); None when its length is unreadable or over the limit."""
        try:
            n = int(self.headers.get("Content-Length") or 0)
        except ValueError:
            n = 0
        if n < 0 or n > limit:
            return None
        return self.rfile.read(n) if n else b""

    def route(self, method):
        hub = self.server.hub
        path = urlsplit(self.path).path
        base = "http://%s:%d" % self.server.server_address[:2]
        fn = hub.find_route(method, path)
        if fn is not None:
            raw = self.read_body() if method in ("POST", "PUT", "DELETE") else b""
            body = raw
            ctype = (self.headers.get("Content-Type") or "").split(";")[0].strip()
            if raw is not None and ctype == "application/json":
                try:
                    body = json.loads(raw.decode("utf-8")) if raw else {}
                except (UnicodeDecodeError, ValueError):
                    return 400, {"code": "json", "message": "The body is not a JSON object."}
            request = Request(self, method, body)
            request.raw = raw if isinstance(raw, bytes) else b""
            result = fn(hub, request)
            self.quiet_reply = request.quiet
            return result
        if method == "GET" and path.startswith(GAMES) and path[len(GAMES):].strip("/").isdigit():
            return hub.files(int(path[len(GAMES):].strip("/")), base)
        if not path.startswith(API):
            return Hub.no_route()
        endpoint = path[len(API):].strip("/")
        user = hub.user_by_token(self.headers.get("X-KVT-Token"))
        if method == "POST":
            body = self.read_json()
            if body is None:
                return 400, {"code": "json", "message": "The body is not a JSON object."}
            if endpoint == "login":
                return hub.login(body)
            if endpoint == "register":
                return hub.register(body)
        if method == "GET":
            if endpoint == "profile":
                return hub.profile(user, None, base)
            if endpoint.startswith("profile/") and endpoint[8:].isdigit():
                return hub.profile(user, int(endpoint[8:]), base)
        return Hub.no_route()

    def serve(self, method):
        hub = self.server.hub
        self.quiet_reply = False
        parts = urlsplit(self.path)
        if parts.path.startswith(CONTROL):
            if self.client_address[0] != "127.0.0.1":
                return self.reply(403, {"code": "forbidden", "message": "Loopback only."})
            body = self.read_json() if method == "POST" else None
            return self.reply(*hub.control(method, parts.path[len(CONTROL):].strip("/"), body))
        sc = hub.take_script(parts.path)
        if sc and sc["delay"] > 0:
            time.sleep(sc["delay"])
        if sc and sc["drop"]:
            self.close_connection = True
            with hub.lock:
                hub.requests.append({"method": method, "path": parts.path, "query": parts.query, "status": 0})
            return
        if sc and sc["status"]:
            result = (sc["status"], sc["body"] if sc["body"] is not None else {"code": "scripted", "message": "Scripted reply."})
            if method == "POST":
                self.read_body()
        else:
            result = self.route(method)
        with hub.lock:
            hub.requests.append({"method": method, "path": parts.path, "query": parts.query, "status": result[0]})
        self.reply(*result)

    def do_GET(self):
        self.serve("GET")

    def do_POST(self):
        self.serve("POST")


class Server(ThreadingHTTPServer):
    """The hub's HTTP server: a deep accept queue (the standard one holds 5), so that a burst of
    connections, or those made while the hub sets up, wait instead of being refused."""
    request_queue_size = 128
    daemon_threads = True


def end_hub():
    """Ends the hub from any thread as a termination does: its clean-up runs."""
    os.kill(os.getpid(), signal.SIGTERM)


def exit_with(pid):
    """Ends the hub once process pid is gone."""
    def watch():
        while True:
            try:
                os.kill(pid, 0)
            except ProcessLookupError:
                return end_hub()
            except PermissionError:
                pass
            time.sleep(0.2)
    threading.Thread(target=watch, daemon=True).start()


def report_to(port):
    """The connection to the starter's loopback port; the hub ends when it closes."""
    conn = socket.create_connection(("127.0.0.1", port), timeout=30)
    conn.settimeout(None)

    def watch():
        try:
            while conn.recv(256):
                pass
        except OSError:
            pass
        end_hub()
    threading.Thread(target=watch, daemon=True).start()
    return conn


def main():
    ap = argparse.ArgumentParser(description="Demo hub for the launcher (loopback only).")
    ap.add_argument("--root", default="", help="the launcher's install root")
    ap.add_argument("--port", type=int, default=DEFAULT_PORT)
    ap.add_argument("--fixtures", default=os.path.join(HERE, "fixtures"))
    ap.add_argument("--quiet", action="store_true", help="no request lines on standard error")
    ap.add_argument("--bind", default="127.0.0.1",
                    help="the address the hub and its STUN servers listen on (the network lab's namespace)")
    ap.add_argument("--stun", default="", help="comma-separated UDP ports of fake STUN servers")
    ap.add_argument("--chat-peer", action="store_true", help="a demo user that answers chat messages")
    ap.add_argument("--sync-seconds", type=int, default=0, help="the sync interval the replies ask for")
    ap.add_argument("--release", default="", help="a release folder served under /tiedostot/")
    ap.add_argument("--exit-with", type=int, default=0, help="a process id whose end ends the hub")
    ap.add_argument("--report-to", type=int, default=0,
                    help="a loopback TCP port told the hub's port once it serves; its close ends the hub")
    args = ap.parse_args()
    # A termination is a clean exit: the fixture folders are removed.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    if args.exit_with:
        exit_with(args.exit_with)
    report = report_to(args.report_to) if args.report_to else None
    # The ports are bound before the hub is made: no other program can take them meanwhile, and
    # connections wait in the accept queue until serve_forever takes them.
    server = Server((args.bind, args.port), Handler)
    stuns = [StunServer(int(port), args.bind) for port in args.stun.split(",") if port.strip()]
    hub = Hub(args.fixtures, args.root, args.release)
    server.hub = hub
    hub.server = server
    server.quiet = args.quiet
    for stun in stuns:
        stun.start()
        sys.stderr.write("hub: STUN on udp %s:%d\n" % (args.bind, stun.port))
    sync = server.hub.sync_routes
    if args.sync_seconds > 0:
        sync.next_seconds = args.sync_seconds
    if args.chat_peer:
        from chat_peer import ChatPeer
        sync.chat_peer = ChatPeer(901, sync.chat_keys)
        sync.chat_peer.start()
        server.hub.add_control("chat_peer", lambda method, body: (200, sync.chat_peer.report()))
        sys.stderr.write("hub: chat peer 901 on udp 127.0.0.1:%d\n" % sync.chat_peer.port)
    sys.stderr.write("hub: listening on http://%s:%d%s\n" % (args.bind, server.server_address[1], API))
    if report:
        report.sendall(b"%d\n" % server.server_address[1])
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
