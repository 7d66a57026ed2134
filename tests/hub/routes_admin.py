"""An administrator's edits of a game, kept in memory for the life of the hub (403 for anyone else):

  POST game/ID/pelaajalkm        {"min", "max"} (numbers or null); the catalogue's "pelaajalkm" follows
  POST game/ID/files             {"version", "name", "type", "role", "url", "default": true}: that
                                 archive becomes the default install source (a body without a name
                                 changes nothing)
  POST game/ID/files/documents   {"version", "files": [{"name", "label", "visible"}], "ripple"}
  POST game/ID/files/startup     {"version", "files": [{"name", "arguments", "label", "place"}], "ripple"}
  POST game/ID/terms             {"list", "term", "action"}
  POST game/ID/screenshots       PNG bytes as image/png; at most 4 screenshots a game

The file edits answer with the game's whole new "files" array; the edited list is also what the
file-list address and the sync's details serve. Listed files are never deleted: a start file that
is not listed yet is added. GET /_control/admin gives the bodies received, whole, in order.
"""
import copy
import json
import re

API = "/wp-json/kvt/v1/launcher/"
LISTS = ("genres", "themes", "tags", "languages")
PLACES = ("main", "play", "gear", "none")
SHOTS_MAX = 4
DOCUMENT_ROLES = ("manual", "guide", "instructions", "reference", "readme", "keys", "copy_protection", "hints")


def _state(hub):
    if not hasattr(hub, "admin"):
        hub.admin = {"terms": {}, "players": {}, "files": {}, "shots": {}, "bodies": []}
    return hub.admin


def _admin(req):
    return req.user is not None and "administrator" in req.user.get("roles", [])


def _terms(hub, gid, body):
    lst, term, action = body.get("list"), body.get("term"), body.get("action")
    if lst not in LISTS or not isinstance(term, int) or action not in ("add", "remove"):
        return 400, {"code": "terms", "message": "Bad category edit."}
    game = _state(hub)["terms"].setdefault(gid, {k: [] for k in LISTS})
    names = game[lst]
    name = "Term %d" % term
    if action == "add" and name not in names:
        names.append(name)
    if action == "remove" and name in names:
        names.remove(name)
    return 200, {"terms": {k: [{"id": int(n[5:]), "name": n} for n in v] for k, v in game.items()}}


def _count(value):
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, int) or not 1 <= value <= 64:
        raise ValueError
    return value


def _players(hub, gid, body):
    value = body.get("pelaajalkm") if isinstance(body.get("pelaajalkm"), dict) else body
    try:
        lo, hi = _count(value.get("min")), _count(value.get("max"))
    except ValueError:
        return 400, {"code": "players", "message": "Player counts are 1-64 or null.", "error": "1-64"}
    _state(hub)["players"][gid] = {"min": lo, "max": hi}
    return 200, {"pelaajalkm": {"min": lo, "max": hi}}


def _entries(listing):
    return [e for e in listing.get("files", []) if isinstance(e, dict)]


def _same(a, b):
    return isinstance(a, str) and isinstance(b, str) and a.lower() == b.lower()


def _default_version(listing, body):
    version, name = body.get("version"), body.get("name")
    if not isinstance(name, str) or not name:
        return None
    if not isinstance(version, str):
        return "The version is missing."
    found = False
    for e in _entries(listing):
        if e.get("role") != "archive":
            continue
        mine = e.get("version") == version and _same(e.get("name"), name)
        found = found or mine
        e["default"] = mine
    return None if found else "No such archive."


def _rows(body, keys):
    rows = body.get("files")
    if not isinstance(body.get("version"), str) or not isinstance(rows, list):
        return None
    for row in rows:
        if not isinstance(row, dict) or not isinstance(row.get("name"), str) or not row["name"]:
            return None
        for k in keys:
            if k in row and not isinstance(row[k], str if k != "visible" else bool):
                return None
    return rows


def _versions(listing, version, ripple):
    out = [version]
    if ripple:
        for e in _entries(listing):
            if isinstance(e.get("version"), str) and e["version"] not in out:
                out.append(e["version"])
    return out


def _documents(listing, body):
    rows = _rows(body, ("label", "visible"))
    if rows is None:
        return "Bad document rows."
    for version in _versions(listing, body["version"], body.get("ripple") is True):
        for order, row in enumerate(rows):
            for e in _entries(listing):
                if e.get("version") == version and e.get("role") in DOCUMENT_ROLES and _same(e.get("name"), row["name"]):
                    e["label"] = row.get("label", "")
                    e["visible"] = bool(row.get("visible", True)) or bool(e.get("mandatory"))
                    e["order"] = order
    return None


def _startup(listing, body):
    rows = _rows(body, ("arguments", "label", "place"))
    if rows is None or any(row.get("place") not in PLACES for row in rows):
        return "Bad start rows."
    if sum(1 for row in rows if row["place"] == "main") != 1:
        return "One file must be the play button."
    first = body["version"]
    for version in _versions(listing, first, body.get("ripple") is True):
        for order, row in enumerate(rows):
            match = [e for e in _entries(listing) if e.get("version") == version and e.get("type", "file") == "file"
                     and _same(e.get("name"), row["name"])]
            if not match and version != first:
                continue
            if not match:
                entry = {"type": "file", "role": "utility", "name": row["name"], "version": version}
                listing.setdefault("files", []).append(entry)
                match = [entry]
            for e in match:
                if row["place"] == "main":
                    e["role"] = "game"
                    e.pop("menu", None)
                else:
                    if e.get("role") == "game":
                        e["role"] = "utility"
                    e["menu"] = row["place"]
                e["arguments"] = row.get("arguments", "")
                e["label"] = row.get("label", "")
                e["order"] = order
    return None


def _listing(hub, gid, base):
    """The game's edited list (a copy made on the first edit)."""
    files = _state(hub)["files"]
    if gid not in files:
        status, listing = hub.admin_files(gid, base)
        if status != 200:
            return status, listing
        files[gid] = copy.deepcopy(listing)
    return 200, files[gid]


def _file_edit(hub, gid, what, body, base):
    status, listing = _listing(hub, gid, base)
    if status != 200:
        return status, listing
    work = copy.deepcopy(listing)
    edit = {"files": _default_version, "files/documents": _documents, "files/startup": _startup}[what]
    error = edit(work, body)
    if error:
        return 400, {"code": "files", "message": error, "error": error}
    _state(hub)["files"][gid] = work
    return None


def _shots(hub, gid, base):
    status, listing = hub.admin_files(gid, base)
    shown = listing.get("data", {}).get("screenshots", []) if status == 200 else []
    return (list(shown) + _state(hub)["shots"].get(gid, []))[:SHOTS_MAX]


def _screenshot(hub, gid, req):
    ctype = (req.headers.get("Content-Type") or "").split(";")[0].strip()
    data = req.body if isinstance(req.body, (bytes, bytearray)) else b""
    if ctype != "image/png" or not data.startswith(b"\x89PNG\r\n\x1a\n"):
        return 400, {"code": "png", "message": "A PNG picture is required.", "error": "PNG"}
    if len(_shots(hub, gid, req.base)) >= SHOTS_MAX:
        return 400, {"code": "full", "message": "The game has 4 screenshots.", "error": "4"}
    mine = _state(hub)["shots"].setdefault(gid, [])
    mine.append("%s/shots/%d-up%d.png" % (req.base, gid, len(mine) + 1))
    return 200, {"screenshots": _shots(hub, gid, req.base)}


def post_game(hub, req):
    """POST game/ID/... other than threads (called by routes_forum's dispatcher)."""
    m = re.match(r"^game/(\d+)/(terms|pelaajalkm|files|files/documents|files/startup|screenshots)$", req.endpoint)
    if not m:
        return hub.no_route()
    if not _admin(req):
        return 403, {"code": "forbidden", "message": "Administrators only."}
    gid, what = int(m.group(1)), m.group(2)
    with hub.lock:
        bodies = _state(hub)["bodies"]
        seen = {"bytes": len(req.raw)} if what == "screenshots" else {"body": req.raw.decode("utf-8", "replace")}
        bodies[:] = (bodies + [dict(seen, path=req.endpoint)])[-100:]
        if what == "screenshots":
            return _screenshot(hub, gid, req)
        body = req.body if isinstance(req.body, dict) else {}
        if what == "terms":
            return _terms(hub, gid, body)
        if what == "pelaajalkm":
            return _players(hub, gid, body)
        failed = _file_edit(hub, gid, what, body, req.base)
    if failed:
        return failed
    # The whole chain of list routes (sizes and digests of the archives) makes the reply.
    status, listing = hub.files(gid, req.base)
    return status, {"files": listing["files"]} if status == 200 else listing


def register(hub):
    state = _state(hub)
    hub.add_control("admin", lambda method, body: (200, list(state["bodies"])))
    plain_catalog, hub.admin_files = hub.catalog, hub.files

    def catalog(base):
        doc = plain_catalog(base)
        with hub.lock:
            players = dict(state["players"])
        for game in doc.get("data", []):
            if isinstance(game, dict) and game.get("id") in players:
                game["pelaajalkm"] = dict(players[game["id"]])
        return doc

    def files(gid, base):
        with hub.lock:
            edited = copy.deepcopy(state["files"].get(gid))
            added = list(state["shots"].get(gid, []))
        if edited is None:
            status, edited = hub.admin_files(gid, base)
            if status != 200:
                return status, edited
        if added:
            data = edited.setdefault("data", {})
            data["screenshots"] = (list(data.get("screenshots", [])) + added)[:SHOTS_MAX]
        return 200, edited

    hub.catalog, hub.files = catalog, files
