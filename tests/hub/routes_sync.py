"""POST "sync": the catalogue, forum boards, the own profile, pictures to prefetch, users online,
changed file lists, sign-in validity and the next poll; and the farewell {"bye": true}.

Sections the launcher already holds (same hash in the request) are left out of the reply. The
presence each signed-in user publishes is kept in memory; a bye takes the user offline. The hub's
other users online are two fixed demo users, one hosting a net-play session.
"""
import copy
import hashlib
import json
import os
import threading
import time

API = "/wp-json/kvt/v1/launcher/"
NEXT_SECONDS = 60


def section_hash(obj):
    return hashlib.sha1(json.dumps(obj, sort_keys=True, ensure_ascii=False).encode("utf-8")).hexdigest()[:16]


def boards(hub):
    """The forum's board rows under the sync's board names."""
    import routes_forum
    return {"pelit": {"threads": routes_forum.board_rows(hub, "pelit")},
            "morvi": {"threads": routes_forum.board_rows(hub, "kvt-morvi")}}


def own_profile(hub, user, base):
    """The signed-in user's stored profile, its name, login and avatar those of the account."""
    p = hub.profile_object(user["user_id"], base) or {"level": 1, "projects": [], "comments": []}
    p.update({"name": user["display_name"], "login": user["username"], "avatar_url": user["avatar_url"]})
    return p


def downloads(base):
    return [{"url": base + "/covers/%d.png" % gid, "show": "preview"} for gid in (101, 102, 103, 201, 202)] + \
           [{"url": base + "/shots/101-1.png", "show": "large"}]


def others_online(base, chat_peer=None, demo_host=None):
    """demo_host: the session that tests/standins/net_host_demo registered ({"public_key", "port"})."""
    key, port = "ab" * 32, 40001
    if demo_host:
        key, port = demo_host["public_key"], demo_host["port"]
    users = [
        {"user_id": 901, "name": "Retro Rami", "status": "online", "avatar_url": base + "/avatars/901.png",
         "game_id": 201, "game_title": "Linnan puolustus",
         "session": {"address": "127.0.0.1:%d" % port, "port": port, "public_key": key, "players": 2,
                     "max_players": 4, "candidates": ["127.0.0.1:%d" % port]},
         "chat": {"port": 47831, "public_key": "cd" * 32, "candidates": ["127.0.0.1:47831"]}},
        {"user_id": 902, "name": "Pelle Poissa", "status": "away", "avatar_url": "", "game_id": 0,
         "chat": {"port": 47832, "public_key": "ef" * 32, "candidates": ["127.0.0.1:47832"]}},
    ]
    if chat_peer is not None:  # Retro Rami answers chat messages
        users[0]["chat"] = chat_peer.chat_entry()
    return users


class SyncRoutes:
    def __init__(self, hub):
        self.hub = hub
        self.lock = threading.Lock()
        self.presence = {}   # user id -> the last presence object
        self.online = set()  # user ids that synced and have not said bye
        self.bodies = []     # the request bodies seen (tokens travel in a header, never here)
        self.chat_peer = None
        self.next_seconds = NEXT_SECONDS

    def chat_keys(self):
        """{user id: chat public key hex} of the signed-in users online."""
        with self.lock:
            out = {}
            for uid in self.online:
                chat = self.presence.get(uid, {}).get("chat")
                if isinstance(chat, dict) and isinstance(chat.get("public_key"), str):
                    out[uid] = chat["public_key"]
            return out

    def other_entries(self, own_id):
        """The other signed-in users online (with the presence they published)."""
        out = []
        for u in self.hub.users:
            if u["user_id"] != own_id and u["user_id"] in self.online:
                entry = self.self_entry(u)
                del entry["self"]
                out.append(entry)
        return out

    def control_bodies(self, method, body):
        with self.lock:
            return 200, list(self.bodies)

    def self_entry(self, user):
        pres = self.presence.get(user["user_id"], {})
        entry = {"user_id": user["user_id"], "self": True, "name": user["display_name"],
                 "avatar_url": user["avatar_url"], "status": pres.get("status") or "online",
                 "game_id": pres.get("game_id", 0)}
        if isinstance(pres.get("session"), dict):
            entry["session"] = dict(pres["session"], address="127.0.0.1:%d" % pres["session"].get("port", 0))
        if isinstance(pres.get("chat"), dict):
            entry["chat"] = pres["chat"]
        return entry

    def details(self, library, base):
        out = []
        for pair in library if isinstance(library, list) else []:
            if not (isinstance(pair, list) and len(pair) == 2 and all(isinstance(x, int) for x in pair)):
                continue
            gid, changed = pair
            status, doc = self.hub.files(gid, base)
            if status != 200:
                continue
            if doc.get("data", {}).get("changed") != changed:
                doc = copy.deepcopy(doc)
                doc["data"]["id"] = gid
                out.append(doc)
        return out

    def sync(self, hub, req):
        body = req.body if isinstance(req.body, dict) else None
        if body is None:
            return 400, {"code": "json", "message": "The body is not a JSON object."}
        token = req.headers.get("X-KVT-Token")
        user = req.user
        with self.lock:
            self.bodies = (self.bodies + [req.raw.decode("utf-8", "replace")])[-100:]
        if body.get("bye") is True:
            if user:
                with self.lock:
                    self.online.discard(user["user_id"])
            return 200, {"success": True}
        base = req.base
        reply = {"success": True, "next": self.next_seconds}
        catalog = hub.catalog(base)
        since = body.get("since") if isinstance(body.get("since"), int) else 0
        if since >= 1 and since == catalog["now"] and all(
                body.get(k) == catalog.get(k + "_hash") for k in ("terms", "ids", "front")):
            reply["catalog"] = {"success": True, "list_version": catalog["list_version"], "now": catalog["now"],
                                "data": []}
        else:
            reply["catalog"] = catalog
        sections = {"boards": boards(hub), "downloads": downloads(base)}
        if user:
            sections["profile"] = own_profile(hub, user, base)
        for name, value in sections.items():
            h = section_hash(value)
            if body.get(name) != h:
                reply[name] = value
                reply[name + "_hash"] = h
        if token and not user:
            reply["auth"] = False
        if user:
            with self.lock:
                if isinstance(body.get("presence"), dict):
                    self.presence[user["user_id"]] = body["presence"]
                self.online.add(user["user_id"])
                online = [self.self_entry(user)] + self.other_entries(user["user_id"]) + \
                    others_online(base, self.chat_peer, getattr(self.hub, "demo_host", None))
            h = section_hash(online)
            if body.get("online") != h:
                reply["online"] = online
                reply["online_hash"] = h
        details = self.details(body.get("library"), base)
        if details:
            reply["details"] = details
        return 200, reply


def register(hub):
    routes = SyncRoutes(hub)
    hub.sync_routes = routes
    hub.add_route("POST", API + "sync", routes.sync)
    hub.add_control("sync_bodies", routes.control_bodies)
