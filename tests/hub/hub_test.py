#!/usr/bin/env python3
"""Checks of the demo hub's replies, with the hub running in this process on a free port."""
import json
import os
import sys
import threading
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hub  # noqa: E402


class HubTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = hub.ThreadingHTTPServer(("127.0.0.1", 0), hub.Handler)
        cls.server.hub = hub.Hub(os.path.join(hub.HERE, "fixtures"), "")
        cls.server.quiet = True
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        cls.base = "http://127.0.0.1:%d%s" % (cls.server.server_address[1], hub.API)

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()

    def call(self, method, path, body=None, token=None):
        data = None if body is None else (body if isinstance(body, bytes) else json.dumps(body).encode())
        req = urllib.request.Request(self.base + path, data=data, method=method)
        req.add_header("Content-Type", "application/json")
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


if __name__ == "__main__":
    unittest.main()
