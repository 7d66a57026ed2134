"""Page requests of the game page, in memory: category edits ("game/ID/terms"), player counts
("game/ID/pelaajalkm"), file edits ("game/ID/files", ".../documents", ".../startup"), problem
reports ("report", read back at /_control/reports) and screenshot uploads ("game/ID/screenshots", PNG bytes). Edits need an
administrator, reports and uploads a signed-in user. routes_forum dispatches "game/" POSTs here."""
import json
import os
import re

API = "/wp-json/kvt/v1/launcher/"
LISTS = ("genres", "themes", "tags", "languages")


def _state(hub):
    if not hasattr(hub, "results"):
        hub.results = {"terms": {}, "players": {}, "shots": {}, "reports": []}
    return hub.results


def _admin(req):
    return req.user is not None and "administrator" in req.user.get("roles", [])


def _terms(hub, gid, body):
    lst, term, action = body.get("list"), body.get("term"), body.get("action")
    if lst not in LISTS or not isinstance(term, int) or action not in ("add", "remove"):
        return 400, {"code": "terms", "message": "Bad category edit."}
    with hub.lock:
        game = _state(hub)["terms"].setdefault(gid, {k: [] for k in LISTS})
        names = game[lst]
        name = "Term %d" % term
        if action == "add" and name not in names:
            names.append(name)
        if action == "remove" and name in names:
            names.remove(name)
        return 200, {"terms": {k: [{"id": int(n[5:]), "name": n} for n in v] for k, v in game.items()}}


def _players(hub, gid, body):
    value = body.get("pelaajalkm") if isinstance(body.get("pelaajalkm"), dict) else body
    lo, hi = value.get("min"), value.get("max")
    with hub.lock:
        _state(hub)["players"][gid] = {"min": lo, "max": hi}
    return 200, {"pelaajalkm": {"min": lo, "max": hi}}


def _files(hub, gid, base):
    status, listing = hub.files(gid, base)
    if status != 200:
        return status, listing
    return 200, listing


def post_game(hub, req):
    """POST game/ID/... other than threads (called by routes_forum's dispatcher)."""
    m = re.match(r"^game/(\d+)/(terms|pelaajalkm|files|files/documents|files/startup|screenshots)$", req.endpoint)
    if not m:
        return 404, {"code": "rest_no_route", "message": "No route."}
    gid, what = int(m.group(1)), m.group(2)
    if what == "screenshots":
        if req.user is None:
            return 401, {"code": "auth", "message": "Sign in first."}
        data = req.body if isinstance(req.body, (bytes, bytearray)) else b""
        if not data.startswith(b"\x89PNG"):
            return 400, {"code": "png", "message": "A PNG picture is required."}
        with hub.lock:
            shots = _state(hub)["shots"].setdefault(gid, [])
            shots.append("%s/shots/%d-up%d.png" % (req.base, gid, len(shots) + 1))
            return 200, {"screenshots": list(shots)}
    if not _admin(req):
        return 403, {"code": "forbidden", "message": "Administrators only."}
    body = req.body if isinstance(req.body, dict) else {}
    if what == "terms":
        return _terms(hub, gid, body)
    if what == "pelaajalkm":
        return _players(hub, gid, body)
    return _files(hub, gid, req.base)


def _report(hub, req):
    if req.endpoint != "report":
        return 404, {"code": "rest_no_route", "message": "No route."}
    if req.user is None:
        return 401, {"code": "auth", "message": "Sign in first."}
    body = req.body if isinstance(req.body, dict) else {}
    with hub.lock:
        _state(hub)["reports"].append({"user": req.user["user_id"], "game_id": body.get("game_id"),
                                       "code": body.get("code"), "version": body.get("version"),
                                       "file": body.get("file"), "launcher": body.get("launcher"),
                                       "system": body.get("system")})
    return 200, {"success": True}


def _control_reports(hub, method, body):
    with hub.lock:
        return 200, list(_state(hub)["reports"])


def register(hub):
    _state(hub)
    hub.add_control("reports", lambda method, body: _control_reports(hub, method, body))
    hub.add_route("POST", API + "report", _report)
