#!/usr/bin/env python3
"""Checks of the demo hub's replies, with the hub running in this process on a free port."""
import hashlib
import http.client
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hub  # noqa: E402


class ServedHub(unittest.TestCase):
    """A hub on the fixtures served on a free port for the class's tests; its address in root."""

    @classmethod
    def setUpClass(cls):
        cls.server = hub.Server(("127.0.0.1", 0), hub.Handler)
        cls.server.hub = hub.Hub(os.path.join(hub.HERE, "fixtures"), "")
        cls.server.quiet = True
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        cls.root = "http://127.0.0.1:%d" % cls.server.server_address[1]

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()


class HubTest(ServedHub):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.base = cls.root + hub.API

    def call(self, method, path, body=None, token=None, ctype="application/json"):
        data = None if body is None else (body if isinstance(body, bytes) else json.dumps(body).encode())
        req = urllib.request.Request(self.base + path, data=data, method=method)
        req.add_header("Content-Type", ctype)
        if token:
            req.add_header("X-KVT-Token", token)
        try:
            with urllib.request.urlopen(req) as r:
                return r.status, json.loads(r.read())
        except urllib.error.HTTPError as e:
            return e.code, json.loads(e.read())

    def test_login(self):
        cases = [
            ({"username": "demo", "password": "demo-salasana"}, 200, None),
            ({"username": "DEMO", "password": "demo-salasana"}, 200, None),
            ({"username": "demo", "password": "wrong"}, 401, "credentials"),
            ({"username": "", "password": "x"}, 400, "empty"),
            (b"not json", 400, "json"),
        ]
        for body, status, code in cases:
            got, reply = self.call("POST", "login", body)
            self.assertEqual(got, status, body)
            if code:
                self.assertEqual(reply["code"], code)
            else:
                self.assertEqual(reply["token"], "demo-token-42")
                self.assertEqual(reply["user_id"], 42)
                self.assertFalse(reply["is_admin"])
        self.assertTrue(self.call("POST", "login", {"username": "yllapito", "password": "yllapito-salasana"})[1]
                        ["is_admin"])
        # The second demo account, the guest of the README's two-launcher demo.
        guest = self.call("POST", "login", {"username": "vieras", "password": "vieras-salasana"})[1]
        self.assertEqual((guest["user_id"], guest["display_name"], guest["is_admin"]), (43, "Vieras Pelaaja", False))

    def test_register_then_sign_in(self):
        new = {"username": "uusi", "name": "Uusi", "email": "uusi@example.invalid", "password": "salasana1",
               "age_ok": True, "privacy_ok": True}
        cases = [
            (dict(new, privacy_ok=False), 400, "consent"),
            (dict(new, password="short"), 400, "password"),
            (dict(new, email="no-at"), 400, "email"),
            (dict(new, username="demo"), 409, "existing_user_login"),
            (dict(new, username="x", email="demo@example.invalid"), 409, "existing_user_email"),
        ]
        for body, status, code in cases:
            got, reply = self.call("POST", "register", body)
            self.assertEqual((got, reply["code"]), (status, code))
        got, reply = self.call("POST", "register", new)
        self.assertEqual(got, 200)
        token = reply["token"]
        self.assertEqual(self.call("POST", "login", {"username": "uusi", "password": "salasana1"})[1]["token"], token)
        self.assertEqual(self.call("GET", "profile?t=5", token=token)[1]["display_name"], "Uusi")

    def test_profiles(self):
        self.assertEqual(self.call("GET", "profile?t=1")[0], 401)
        self.assertEqual(self.call("GET", "profile?t=1", token="nope")[0], 401)
        got, reply = self.call("GET", "profile?t=1", token="demo-token-42")
        self.assertEqual((got, reply["user_id"]), (200, 42))
        self.assertIn("level", reply)
        self.assertEqual(self.call("GET", "profile/7?t=1")[1]["level"], 9)
        self.assertEqual(self.call("GET", "profile/999?t=1")[0], 404)
        self.assertEqual(self.call("GET", "nothing")[0], 404)

    def test_catalogue_and_file_lists(self):
        status, reply = self.call("POST", "sync", {})
        self.assertEqual(status, 200)
        doc = reply["catalog"]
        self.assertTrue(doc["success"])
        files_base = self.base.split("/wp-json/")[0] + "/files/KVT/"
        links = [g["download_links"][0]["url"] for g in doc["data"]]
        self.assertTrue(all(u.startswith(files_base + "DOS/") or u.startswith(files_base + "Windows/") for u in links))
        self.assertEqual(sorted(doc["ids"]["dos"] + doc["ids"]["windows"]), sorted(g["id"] for g in doc["data"]))
        games = self.base.replace("/launcher/", "/pelit/")
        for gid in doc["ids"]["dos"] + doc["ids"]["windows"]:
            with urllib.request.urlopen(games + "%d?platforms=1&t=123" % gid) as r:
                files = json.loads(r.read())
            roles = [f["role"] for f in files["files"]]
            self.assertIn("game", roles)
            self.assertIn("archive", roles)
            src = [f for f in files["files"] if f["role"] == "archive"][0]
            self.assertTrue(src["url"].startswith(files_base))
        with self.assertRaises(urllib.error.HTTPError):
            urllib.request.urlopen(games + "999")

    def test_sync_sections_hashes_presence_and_bye(self):
        status, first = self.call("POST", "sync", {"since": 0, "library": [[101, 0], [615, 0]]}, token="demo-token-42")
        self.assertEqual(status, 200)
        for name in ("boards", "profile", "downloads", "online"):
            self.assertIn(name, first)
            self.assertRegex(first[name + "_hash"], "^[0-9a-f]{1,39}$")
        self.assertEqual(sorted(first["boards"]), ["morvi", "pelit"])
        self.assertIn("level", first["profile"])
        hosts = [u for u in first["online"] if "session" in u]
        self.assertEqual(len(hosts), 1)
        self.assertEqual(len(hosts[0]["session"]["public_key"]), 64)
        self.assertTrue(first["online"][0]["self"])
        self.assertEqual([d["data"]["id"] for d in first["details"]], [101])
        cat = first["catalog"]
        again = {"since": cat["now"], "terms": cat["terms_hash"], "ids": cat["ids_hash"], "front": cat["front_hash"],
                 "library": [[101, first["details"][0]["data"]["changed"]]]}
        for name in ("boards", "profile", "downloads", "online"):
            again[name] = first[name + "_hash"]
        status, second = self.call("POST", "sync", again, token="demo-token-42")
        self.assertEqual(status, 200)
        self.assertEqual(second["catalog"]["data"], [])
        for name in ("boards", "profile", "downloads", "online", "details", "auth"):
            self.assertNotIn(name, second)
        self.assertEqual(self.call("POST", "sync", {"bye": True}, token="demo-token-42"), (200, {"success": True}))
        status, stale = self.call("POST", "sync", {"since": 0}, token="no-such-token")
        self.assertIs(stale["auth"], False)
        self.assertNotIn("online", stale)
        self.assertNotIn("profile", stale)

    def test_sync_lists_other_signed_in_users_with_their_chat(self):
        chat = {"port": 50001, "public_key": "12" * 32, "candidates": ["127.0.0.1:50001"]}
        self.assertEqual(self.call("POST", "sync", {"since": 0, "presence": {"chat": chat}}, token="admin-token-7")[0], 200)
        status, reply = self.call("POST", "sync", {"since": 0}, token="demo-token-42")
        self.assertEqual(status, 200)
        admin = [u for u in reply["online"] if u["user_id"] == 7]
        self.assertEqual(len(admin), 1)
        self.assertEqual(admin[0]["chat"], chat)
        self.assertNotIn("self", admin[0])
        self.assertEqual([u["user_id"] for u in reply["online"] if u.get("self")], [42])
        self.call("POST", "sync", {"bye": True}, token="admin-token-7")
        status, reply = self.call("POST", "sync", {"since": 0}, token="demo-token-42")
        self.assertNotIn(7, [u["user_id"] for u in reply["online"]])

    def test_stun_answer_carries_the_source(self):
        import stun
        request = bytes([0, 1, 0, 0, 0x21, 0x12, 0xA4, 0x42]) + bytes(range(12))
        reply = stun.answer(request, ("127.0.0.1", 5000))
        self.assertEqual(reply[:2], b"\x01\x01")
        self.assertEqual(reply[8:20], bytes(range(12)))
        self.assertEqual(reply[20:24], b"\x00\x20\x00\x08")
        port = int.from_bytes(reply[26:28], "big") ^ 0x2112
        address = int.from_bytes(reply[28:32], "big") ^ 0x2112A442
        self.assertEqual((address, port), (0x7F000001, 5000))
        self.assertIsNone(stun.answer(request[:19], ("127.0.0.1", 5000)))
        self.assertIsNone(stun.answer(b"\x01\x01" + request[2:], ("127.0.0.1", 5000)))

    def control(self, endpoint, body=None):
        root = self.base.split("/wp-json/")[0] + "/_control/"
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(root + endpoint, data=data, method="POST" if data is not None else "GET")
        req.add_header("Content-Type", "application/json")
        with urllib.request.urlopen(req) as r:
            return json.loads(r.read())

    def test_control_scripts_and_log(self):
        self.control("clear", {})
        self.control("script", {"path": "/wp-json/kvt/v1/launcher/profile", "status": 503, "times": 2})
        for _ in range(2):
            self.assertEqual(self.call("GET", "profile/7?t=1")[0], 503)
        self.assertEqual(self.call("GET", "profile/7?t=1")[0], 200)
        self.control("script", {"path": "/wp-json/kvt/v1/launcher/profile", "drop": True})
        with self.assertRaises(Exception):
            self.call("GET", "profile/7?t=1")
        self.call("POST", "login", {"username": "demo", "password": "demo-salasana"})
        log = self.control("log")
        self.assertEqual([e["status"] for e in log], [503, 503, 200, 0, 200])
        self.assertNotIn("demo-salasana", json.dumps(log))
        self.assertEqual(log[0]["query"], "t=1")


    def test_admin_edits_are_kept_and_refused_to_others(self):
        admin, demo = "admin-token-7", "demo-token-42"
        png = b"\x89PNG\r\n\x1a\n" + b"x" * 32
        edits = [
            ("game/103/pelaajalkm", {"min": 2, "max": 4}),
            ("game/103/files", {"version": "1.0", "name": "103.zip", "type": "file", "role": "archive",
                                "url": "u", "default": True}),
            ("game/103/files/documents", {"version": "1.0", "files": [{"name": "MANUAL.TXT", "label": "K", "visible": True}],
                                          "ripple": False}),
            ("game/103/files/startup", {"version": "1.0", "files": [{"name": "GAME.EXE", "arguments": "", "label": "",
                                                                     "place": "main"}], "ripple": False}),
            ("game/103/terms", {"list": "genres", "term": 5, "action": "add"}),
        ]
        for path, body in edits:
            for token in (None, demo):
                self.assertEqual(self.call("POST", path, body, token=token)[0], 403, (path, token))
        self.assertEqual(self.raw("game/103/screenshots", png, "image/png", demo)[0], 403)
        self.assertEqual(self.call("POST", "game/103/pelaajalkm", {"min": 2, "max": 4}, token=admin),
                         (200, {"pelaajalkm": {"min": 2, "max": 4}}))
        game = [g for g in self.call("POST", "sync", {})[1]["catalog"]["data"] if g["id"] == 103][0]
        self.assertEqual(game["pelaajalkm"], {"min": 2, "max": 4})
        bad = [
            ("game/103/pelaajalkm", {"min": 0, "max": 4}),
            ("game/103/pelaajalkm", {"min": "2", "max": None}),
            ("game/103/files/startup", {"version": "1.0", "files": [{"name": "GAME.EXE", "place": "play"}]}),
            ("game/103/files/startup", {"version": "1.0", "files": [{"name": "GAME.EXE", "place": "nowhere"}]}),
            ("game/103/files/documents", {"version": "1.0", "files": [{"label": "no name"}]}),
            ("game/103/files", {"version": "1.0", "name": "nothing.zip"}),
        ]
        for path, body in bad:
            self.assertEqual(self.call("POST", path, body, token=admin)[0], 400, body)
        # A start file found on disk is added; the old game entry leaves the play button.
        status, reply = self.call("POST", "game/103/files/startup", {"version": "1.0", "ripple": False, "files": [
            {"name": "GAME.EXE", "arguments": "-x", "label": "Peli", "place": "gear"},
            {"name": "BIN/START.BAT", "arguments": "", "label": "", "place": "main"}]}, token=admin)
        self.assertEqual(status, 200)
        by_name = {e["name"]: e for e in reply["files"]}
        self.assertEqual((by_name["GAME.EXE"]["role"], by_name["GAME.EXE"]["menu"], by_name["GAME.EXE"]["arguments"]),
                         ("utility", "gear", "-x"))
        self.assertEqual((by_name["BIN/START.BAT"]["role"], by_name["BIN/START.BAT"]["order"]), ("game", 1))
        self.assertIn("sha256", by_name["103.zip"])  # the reply has the archive's real digest
        status, reply = self.call("POST", "game/103/files/documents", {"version": "1.0", "ripple": False, "files": [
            {"name": "manual.txt", "label": "Käyttöohje " + "x" * 3000, "visible": False}]}, token=admin)
        doc = [e for e in reply["files"] if e["name"] == "MANUAL.TXT"][0]
        self.assertEqual((len(doc["label"]), doc["visible"]), (len("Käyttöohje ") + 3000, False))
        listing = self.listing(103)
        self.assertEqual([e["visible"] for e in listing["files"] if e["name"] == "MANUAL.TXT"], [False])
        # Screenshots: PNG only, up to four with the one already listed.
        self.assertEqual(self.raw("game/103/screenshots", b"GIF89a", "image/png", admin)[0], 400)
        self.assertEqual(self.raw("game/103/screenshots", png, "application/json", admin)[0], 400)
        counts = [len(self.raw("game/103/screenshots", png, "image/png", admin)[1].get("screenshots", []))
                  for _ in range(4)]
        self.assertEqual(counts, [2, 3, 4, 0])
        self.assertEqual(len(self.listing(103)["data"]["screenshots"]), 4)
        seen = self.control("admin")
        self.assertIn("x" * 3000, [b for b in seen if b["path"] == "game/103/files/documents"][-1]["body"])

    def listing(self, gid):
        with urllib.request.urlopen(self.base.replace("/launcher/", "/pelit/") + str(gid)) as r:
            return json.loads(r.read())

    def raw(self, path, data, ctype, token):
        return self.call("POST", path, data, token, ctype)



class FileServerTest(ServedHub):
    """The game-file server and mirror of routes_files.py."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.digests = cls.get(cls, "/_files/digests")[1]

    def get(self, path):
        try:
            with urllib.request.urlopen(self.root + path) as r:
                data = r.read()
                return r.status, json.loads(data) if r.headers.get_content_type() == "application/json" else data
        except urllib.error.HTTPError as e:
            return e.code, e.read()

    def test_files_and_lists_carry_real_digests(self):
        for rel in ("DOS/151.zip", "DOS/152.rar", "DOS/155/game.7z", "DOS/155/game.arj"):
            d = self.digests[rel]
            for prefix in ("/files/KVT/", "/mirror/KVT/"):
                status, data = self.get(prefix + rel)
                self.assertEqual(status, 200)
                self.assertEqual(len(data), d["size"])
                self.assertEqual(hashlib.sha256(data).hexdigest(), d["sha256"])
        status, files = self.get("/wp-json/kvt/v1/pelit/151")
        src = [f for f in files["files"] if f["role"] == "archive"][0]
        self.assertEqual((src["size"], src["sha256"]), (self.digests["DOS/151.zip"]["size"],
                                                        self.digests["DOS/151.zip"]["sha256"]))
        bad = [f for f in self.get("/wp-json/kvt/v1/pelit/156")[1]["files"] if f["role"] == "archive"][0]
        self.assertNotEqual(bad["sha256"], self.digests["DOS/156.zip"]["sha256"])
        self.assertEqual(len(bad["sha256"]), 64)
        self.assertEqual(self.get("/files/KVT/DOS/nothing.zip")[0], 404)
        self.assertEqual(self.get("/files/KVT/../fixtures/users.json")[0], 404)

    def test_indexes_in_both_forms(self):
        status, plain = self.get("/files/KVT/DOS/154/")
        self.assertEqual(status, 200)
        self.assertIn(b'<a href="kaivos-1.2.zip">kaivos-1.2.zip</a>', plain)
        self.assertRegex(plain.decode(), r'kaivos-1\.2\.zip</a> +02-Feb-2003 09:00 +3\d{3}\n')
        status, table = self.get("/mirror/KVT/DOS/154/")
        self.assertIn(b'<a href="./kaivos-1.2.zip">', table)
        self.assertIn(b'data-order="%d"' % self.digests["DOS/154/kaivos-1.2.zip"]["size"], table)
        self.assertIn(b'datetime="2003-02-02T09:00:00Z"', table)

    def test_paced_and_stalled_replies(self):
        def post(path, body):
            req = urllib.request.Request(self.root + path, data=json.dumps(body).encode(), method="POST")
            req.add_header("Content-Type", "application/json")
            with urllib.request.urlopen(req) as r:
                return json.loads(r.read())
        post("/_files/pace", {"path": "/files/KVT/DOS/157.zip", "chunk": 1 << 20, "pause": 0.2})
        t0 = time.time()
        status, data = self.get("/files/KVT/DOS/157.zip")
        self.assertEqual(len(data), self.digests["DOS/157.zip"]["size"])
        self.assertGreater(time.time() - t0, 0.5)
        post("/_files/pace", {"path": "/files/KVT/DOS/157.zip", "stall_after": 65536, "stall": 0.2})
        with self.assertRaises(Exception):
            with urllib.request.urlopen(self.root + "/files/KVT/DOS/157.zip") as r:
                if len(r.read()) != self.digests["DOS/157.zip"]["size"]:
                    raise IOError("cut short")
        t0 = time.time()
        self.assertEqual(len(self.get("/files/KVT/DOS/157.zip")[1]), self.digests["DOS/157.zip"]["size"])
        self.assertLess(time.time() - t0, 5)  # the pace was used up
        # Chunked: whole without a stall; cut inside a chunk with one.
        post("/_files/pace", {"path": "/files/KVT/DOS/157.zip", "chunked": True, "chunk": 30000})
        with urllib.request.urlopen(self.root + "/files/KVT/DOS/157.zip") as r:
            self.assertEqual(r.headers.get("Transfer-Encoding"), "chunked")
            self.assertIsNone(r.headers.get("Content-Length"))
            self.assertEqual(len(r.read()), self.digests["DOS/157.zip"]["size"])
        post("/_files/pace", {"path": "/files/KVT/DOS/157.zip", "chunked": True, "stall_after": 65536,
                              "stall": 0.1})
        with urllib.request.urlopen(self.root + "/files/KVT/DOS/157.zip") as r:
            with self.assertRaises(http.client.IncompleteRead):
                r.read()

    def test_release_folder(self):
        def get(path):
            try:
                with urllib.request.urlopen(self.root + path) as r:
                    return r.status, r.read()
            except urllib.error.HTTPError as e:
                return e.code, b""

        def post(body):
            req = urllib.request.Request(self.root + "/_control/release", data=json.dumps(body).encode(),
                                         method="POST")
            req.add_header("Content-Type", "application/json")
            with urllib.request.urlopen(req) as r:
                return r.status

        self.assertEqual(get("/tiedostot/release.json")[0], 404)  # no release folder yet
        folder = tempfile.mkdtemp()
        with open(os.path.join(folder, "release.json"), "wb") as f:
            f.write(b'{"version":"0.50.8"}')
        with open(os.path.join(folder, "release.json.sig"), "wb") as f:
            f.write(bytes(range(64)))
        self.assertEqual(post({"folder": folder}), 200)
        self.assertEqual(get("/tiedostot/release.json?t=123"), (200, b'{"version":"0.50.8"}'))
        self.assertEqual(get("/tiedostot/release.json.sig"), (200, bytes(range(64))))
        self.assertEqual(get("/tiedostot/kvt-morvi-win.zip")[0], 404)
        self.assertEqual(get("/tiedostot/..%2Frelease.json")[0], 404)
        self.assertEqual(get("/tiedostot/")[0], 404)
        self.assertEqual(post({"folder": ""}), 200)
        self.assertEqual(get("/tiedostot/release.json")[0], 404)
        shutil.rmtree(folder)


class StandinsTest(unittest.TestCase):
    """The fixture makers put the named stand-ins into the games and the runtime pack, and refuse
    a named folder that lacks one rather than serve placeholder bytes that start nothing."""

    CASES = [  # script, stand-in, archive made, its member
        ("make_runtime.py", "otvdm.exe", "runtime/otvdm-fixture.zip", "otvdm-v0.9.0/otvdm.exe"),
        ("make_files.py", "wingame.exe", "KVT/Windows/201.zip", "game.exe"),
    ]

    def run_maker(self, script, standins, out):
        return subprocess.run([sys.executable, os.path.join(hub.HERE, script), out, "--standins", standins],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)

    def test_standins_are_served_or_missing_ones_refused(self):
        for script, name, archive, member in self.CASES:
            with self.subTest(script=script):
                work = tempfile.mkdtemp(prefix="kvt-standins-")
                try:
                    folder = os.path.join(work, "standins")
                    os.makedirs(folder)
                    done = self.run_maker(script, folder, os.path.join(work, "empty"))
                    self.assertNotEqual(done.returncode, 0)
                    self.assertIn(os.path.join(folder, name), done.stderr)
                    program = b"MZ" + name.encode() + os.urandom(64)
                    with open(os.path.join(folder, name), "wb") as f:
                        f.write(program)
                    out = os.path.join(work, "out")
                    done = self.run_maker(script, folder, out)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    with zipfile.ZipFile(os.path.join(out, archive)) as z:
                        self.assertEqual(z.read(member), program)
                finally:
                    shutil.rmtree(work, True)


class LifetimeTest(unittest.TestCase):
    """A hub that a test or script starts ends with its starter and leaves no fixture folder behind:
    with --report-to when the report connection closes, with --exit-with when that process ends."""

    def test_the_hub_ends_with_its_starter(self):
        for way in ("report-to", "exit-with"):
            with self.subTest(way=way):
                tmp = tempfile.mkdtemp(prefix="kvt-hub-life-")
                env = dict(os.environ, TMPDIR=tmp)
                listener = socket.create_server(("127.0.0.1", 0))
                starter = subprocess.Popen([sys.executable, "-c", "import sys; sys.stdin.read()"],
                                           stdin=subprocess.PIPE)
                args = ["--report-to", str(listener.getsockname()[1])] if way == "report-to" else \
                    ["--exit-with", str(starter.pid)]
                proc = subprocess.Popen([sys.executable, os.path.join(hub.HERE, "hub.py"), "--quiet", "--port", "0"] +
                                        args, env=env, stderr=subprocess.PIPE, text=True)
                try:
                    if way == "report-to":
                        listener.settimeout(60)
                        conn, _ = listener.accept()
                        conn.settimeout(300)
                        line = b""
                        while not line.endswith(b"\n"):
                            part = conn.recv(32)
                            self.assertTrue(part, line)
                            line += part
                        # Named once it serves: the first call is answered.
                        with urllib.request.urlopen("http://127.0.0.1:%d/_control/log" % int(line), timeout=60) as r:
                            self.assertEqual(r.status, 200)
                        self.assertTrue(os.listdir(tmp))  # its fixture folders
                        conn.close()
                    else:
                        starter.stdin.close()
                        starter.wait(30)
                    self.assertEqual(proc.wait(60), 0, proc.stderr.read())
                    self.assertEqual(os.listdir(tmp), [])
                finally:
                    for p in (proc, starter):
                        p.kill()
                        p.wait()
                    proc.stderr.close()
                    starter.stdin.close()
                    listener.close()
                    shutil.rmtree(tmp, True)


class TerminalTest(unittest.TestCase):
    """What hub.py writes on its standard error while the demo runs."""

    def test_one_line_a_request_no_polling_no_tracebacks(self):
        proc = subprocess.Popen([sys.executable, os.path.join(hub.HERE, "hub.py"), "--port", "0",
                                 "--exit-with", str(os.getpid())], stderr=subprocess.PIPE, text=True)
        lines, arrived = [], threading.Condition()

        def read():
            for line in proc.stderr:
                with arrived:
                    lines.append(line.rstrip("\n"))
                    arrived.notify_all()
            with arrived:
                lines.append(None)  # the end of the hub's output
                arrived.notify_all()

        def wait_line(part):
            """The first line holding part, once the hub wrote it (a minute at most)."""
            with arrived:
                arrived.wait_for(lambda: None in lines or any(part in x for x in lines if x), 60)
                found = [x for x in lines if x and part in x]
                self.assertTrue(found, (part, lines))
                return found[0]

        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        try:
            root = "http://127.0.0.1:%s" % wait_line("listening on").split(":")[-1].split("/")[0]

            def post(path, body):
                req = urllib.request.Request(root + path, data=json.dumps(body).encode(), method="POST")
                req.add_header("Content-Type", "application/json")
                try:
                    with urllib.request.urlopen(req) as r:
                        return r.status
                except urllib.error.HTTPError as e:
                    return e.code

            for _ in range(3):
                urllib.request.urlopen(root + "/_control/demo_signal").read()
            urllib.request.urlopen(root + "/_control/log").read()
            self.assertEqual(post(hub.API + "login", {"username": "demo", "password": "demo-salasana"}), 200)

            def get_signal():
                req = urllib.request.Request(root + hub.API + "signal", headers={"X-KVT-Token": "demo-token-42"})
                with urllib.request.urlopen(req) as r:
                    return json.loads(r.read())["requests"]

            # A hosting launcher's polls: a line only for the one that hands over a join request.
            self.assertEqual(get_signal(), [])
            req = urllib.request.Request(root + hub.API + "signal", method="POST", headers={
                "X-KVT-Token": "admin-token-7", "Content-Type": "application/json"},
                data=json.dumps({"user_id": 42, "ticket": "t", "candidates": []}).encode())
            urllib.request.urlopen(req).read()
            self.assertEqual(len(get_signal()), 1)
            self.assertEqual(get_signal(), [])
            # A client that goes before its (delayed) reply.
            post("/_control/script", {"path": "/covers/", "delay": 0.5})
            sock = socket.create_connection(("127.0.0.1", int(root.rsplit(":", 1)[1])))
            sock.sendall(b"GET /covers/101.png HTTP/1.1\r\nHost: x\r\n\r\n")
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            sock.close()  # a reset, as a cancelled request gives
            wait_line("the client closed the connection")
            post("/_control/quit", {})
            proc.wait(30)
            reader.join(30)
        finally:
            proc.kill()
            proc.wait()
            reader.join(10)
            proc.stderr.close()
        lines = [x for x in lines if x is not None]
        text = "\n".join(lines)
        self.assertNotIn("Traceback", text)
        self.assertNotIn("_control", text)
        self.assertIn("hub: POST %slogin 200" % hub.API, lines)
        self.assertEqual([x for x in lines if "signal" in x],
                         ["hub: POST %ssignal 200" % hub.API, "hub: GET %ssignal 200" % hub.API], text)
        self.assertEqual([x for x in lines if "closed the connection" in x],
                         ["hub: GET /covers/101.png: the client closed the connection"], text)
        self.assertNotIn("password", text)


class ForumAgreementTest(ServedHub):
    """The sync's boards, the board and game thread lists and the thread pages tell one story."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.base = cls.root + hub.API

    call = HubTest.call

    def rows_everywhere(self):
        """{source: {thread id: row}} of the sync's boards, the two board lists and every game's list."""
        status, synced = self.call("POST", "sync", {"since": 0}, "demo-token-42")
        self.assertEqual(status, 200)
        out = {"sync " + name: {r["id"]: r for r in board["threads"]} for name, board in synced["boards"].items()}
        games = set()
        for board in ("pelit", "kvt-morvi"):
            rows = self.call("GET", "forum/%s/threads" % board)[1]["threads"]
            out["board " + board] = {r["id"]: r for r in rows}
            games |= {r["game_id"] for r in rows if r["game_id"]}
        for gid in games:
            out["game %d" % gid] = {r["id"]: r for r in self.call("GET", "game/%d/threads" % gid)[1]["threads"]}
        return out

    def check_agreement(self):
        everywhere = self.rows_everywhere()
        self.assertEqual(list(everywhere["sync pelit"]), list(everywhere["board pelit"]))
        self.assertEqual(list(everywhere["sync morvi"]), list(everywhere["board kvt-morvi"]))
        seen = {}
        for source, rows in everywhere.items():
            for tid, row in rows.items():
                with self.subTest(source=source, thread=tid):
                    if tid not in seen:
                        status, last = self.call("GET", "thread/%d?page=1000000" % tid)
                        self.assertEqual(status, 200)
                        dates = []
                        for page in range(1, last["pages"] + 1):
                            dates += [m["date"] for m in self.call("GET", "thread/%d?page=%d" % (tid, page))[1]["messages"]]
                        self.assertEqual(dates, sorted(dates))
                        self.assertEqual(len(dates), last["total"])
                        end = last["messages"][-1]
                        seen[tid] = row
                        self.assertEqual((row["messages"], row["last_author"], row["last_date"], row["title"],
                                          row["locked"]),
                                         (last["total"], end["author"], end["date"], last["title"], last["locked"]))
                    self.assertEqual(row, seen[tid])
        return everywhere

    def test_rows_counts_and_last_messages_agree_before_and_after_posts(self):
        self.check_agreement()
        demo = "demo-token-42"
        self.assertEqual(self.call("POST", "thread/301/reply", {"content": "Sama täällä"}, demo)[0], 200)
        self.assertEqual(self.call("POST", "forum/pelit/threads", {"title": "Uusi", "content": "Teksti", "game_id": 201},
                                   demo)[0], 201)
        after = self.check_agreement()
        self.assertEqual(after["sync pelit"][301]["last_author"], "Demo Pelaaja")
        self.assertEqual(next(iter(after["sync pelit"].values()))["title"], "Uusi")


class PageRequestTableTest(ServedHub):
    """Every request the launcher pages send, each row with what the launcher relies on in the
    reply. Rows run in order on one hub, so later rows see what earlier ones changed."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.base = cls.root + hub.API

    call = HubTest.call

    def test_each_request_of_the_pages_is_served(self):
        demo, admin = "demo-token-42", "admin-token-7"
        png = b"\x89PNG\r\n\x1a\n" + b"x" * 32
        new_user = {"username": "taulu", "name": "Taulu", "email": "taulu@example.invalid", "password": "salasana1",
                    "age_ok": True, "privacy_ok": True}

        def sign_in(r):
            return all(k in r for k in ("token", "display_name", "avatar_url", "user_id")) and \
                ("is_admin" in r or "roles" in r)

        def page(number, pages, first_id, count):
            return lambda r: (r["page"], r["pages"], r["messages"][0]["id"], len(r["messages"])) == \
                (number, pages, first_id, count) and all(k in r for k in ("title", "url", "locked", "game_id", "total"))

        rows = [
            ("POST", "login", {"username": "demo", "password": "demo-salasana"}, None, 200, sign_in),
            ("POST", "register", new_user, None, 200, sign_in),
            ("GET", "game/101/threads", None, None, 200,
             lambda r: {"Ääniasetukset", "Pitkä ketju", "Kuun kaivos: tallennukset katoavat"} <=
             {t["title"] for t in r["threads"]}),
            ("GET", "thread/302?page=1", None, None, 200, page(1, 2, 30200, 30)),
            ("GET", "thread/302?page=2", None, None, 200, page(2, 2, 30230, 10)),
            ("GET", "thread/302?page=1000000", None, None, 200, page(2, 2, 30230, 10)),
            ("GET", "thread/302?page=2147483647", None, None, 200, page(2, 2, 30230, 10)),
            ("GET", "thread/302?page=1", None, None, 200,
             lambda r: r["messages"][4]["quote"] == {"author": r["messages"][3]["author"],
                                                    "excerpt": r["messages"][3]["content"]}
             and r["messages"][0]["author_id"] == 901),
            ("GET", "thread/351?page=1", None, None, 200, lambda r: r["locked"] is True),
            ("GET", "forum/pelit/threads", None, None, 200, lambda r: {301, 302} <= {t["id"] for t in r["threads"]}),
            ("GET", "forum/kvt-morvi/threads", None, None, 200,
             lambda r: {350, 351} <= {t["id"] for t in r["threads"]}),
            ("POST", "thread/302/reply", {"content": "Uusi vastaus ✓", "reply_to": 30201}, None, 401, None),
            ("POST", "thread/302/reply", {"content": "Uusi vastaus ✓", "reply_to": 30201}, demo, 200,
             lambda r: r["message"]["author_id"] == 42 and r["message"]["quote"]["author"] == "Retro Rami"),
            ("GET", "thread/302?page=1000000", None, None, 200,
             lambda r: r["total"] == 41 and r["messages"][-1]["content"] == "Uusi vastaus ✓"),
            ("POST", "thread/351/reply", {"content": "Ei saa", "reply_to": 0}, demo, 403, None),
            ("POST", "thread/351/reply", {"content": "Ylläpito saa", "reply_to": 0}, admin, 200, lambda r: "message" in r),
            ("POST", "forum/kvt-morvi/threads", {"title": "Palaute", "content": "Hyvä"}, demo, 201, lambda r: r["id"] > 0),
            ("POST", "forum/pelit/threads", {"title": "Peli", "content": "Viesti", "game_id": 101}, demo, 201,
             lambda r: r["id"] > 0),
            ("POST", "forum/pelit/threads", {"title": "Peli", "content": "Viesti"}, demo, 400, None),
            ("POST", "sync", {"since": 0}, demo, 200,
             lambda r: r["boards"]["pelit"]["threads"][0]["title"] == "Peli" and
             r["boards"]["morvi"]["threads"][0]["title"] == "Palaute" and
             {301, 302} <= {t["id"] for t in r["boards"]["pelit"]["threads"]}),
            ("GET", "profile", None, demo, 200,
             lambda r: r["level"] == 3 and r["xp_next"] == 300 and
             [(c["id"], c["can_remove"]) for c in r["comments"]] == [(501, True), (502, False)]),
            ("GET", "profile/901", None, demo, 200, lambda r: "level" in r and r["name"] == "Retro Rami"),
            ("POST", "profile/comment/502/remove", {}, demo, 403, None),
            ("POST", "profile/comment/501/remove", {}, demo, 200, None),
            ("GET", "profile", None, demo, 200, lambda r: [c["id"] for c in r["comments"]] == [502]),
            ("POST", "game/103/pelaajalkm", {"min": 1, "max": 2}, admin, 200, lambda r: "pelaajalkm" in r),
            ("POST", "game/103/files", {"version": "1.0", "name": "103.zip", "type": "file", "role": "archive",
                                        "url": "u", "default": True}, admin, 200, lambda r: isinstance(r["files"], list)),
            ("POST", "game/103/files/documents", {"version": "1.0", "ripple": False, "files": []}, admin, 200,
             lambda r: isinstance(r["files"], list)),
            ("POST", "game/103/files/startup", {"version": "1.0", "ripple": False, "files": [
                {"name": "GAME.EXE", "arguments": "", "label": "", "place": "main"}]}, admin, 200,
             lambda r: isinstance(r["files"], list)),
            ("POST", "report", {"game_id": 101, "version": "1.0", "file": "101.zip", "code": 3, "launcher": "1.0",
                                "system": "Wine"}, demo, 200, None),
            ("POST", "game/103/screenshots", png, admin, 200, lambda r: isinstance(r["screenshots"], list)),
        ]
        for method, path, body, token, status, check in rows:
            ctype = "image/png" if isinstance(body, bytes) else "application/json"
            got, reply = self.call(method, path, body, token, ctype)
            self.assertEqual(got, status, (method, path, reply))
            if check:
                self.assertTrue(check(reply), (method, path, reply))


if __name__ == "__main__":
    unittest.main()
