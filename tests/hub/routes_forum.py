"""Forum of the demo hub, in memory: game threads, the two boards ("pelit", "kvt-morvi"), thread
pages of 30 messages with a last page, replies, new topics and profile comment removal.

The threads that the sync reply's boards name (routes_sync.boards) exist here too, so that they open."""
import re
import time

API = "/wp-json/kvt/v1/launcher/"
PAGE = 30


def _now():
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime())


def _state(hub):
    if not hasattr(hub, "forum"):
        threads = {}
        nid = [1000]

        def add(board, game_id, title, author, messages):
            nid[0] += 1
            threads[nid[0]] = {"id": nid[0], "board": board, "game_id": game_id, "title": title, "author": author,
                               "locked": False, "pinned": False,
                               "messages": [{"id": nid[0] * 100 + i, "author_id": 1, "author": author,
                                             "avatar_url": "", "date": "2024-03-05T14:07:00",
                                             "content": "%s %d" % (title, i + 1)} for i in range(messages)]}
        import routes_sync
        for name, board in routes_sync.boards("").items():
            for row in board["threads"]:
                threads[row["id"]] = {"id": row["id"], "board": "kvt-morvi" if name == "morvi" else "pelit",
                                      "game_id": row["game_id"], "title": row["title"], "author": row["author"],
                                      "locked": False, "pinned": row["pinned"],
                                      "messages": [{"id": row["id"] * 100 + i, "author_id": 0,
                                                    "author": row["author"] if i == 0 else row["last_author"],
                                                    "avatar_url": "", "date": "2026-12-%02dT18:00:00" % (1 + i % 28),
                                                    "content": "%s %d" % (row["title"], i + 1)}
                                                   for i in range(row["messages"])]}
        add("pelit", 101, "Ääniasetukset", "demo", 3)
        add("pelit", 101, "Pitkä ketju", "demo", 65)
        add("pelit", 201, "Tallennukset", "demo", 1)
        add("kvt-morvi", 0, "Tervetuloa", "ylläpito", 2)
        hub.forum = {"threads": threads, "next": nid, "comments_removed": []}
    return hub.forum


def _row(t):
    last = t["messages"][-1] if t["messages"] else {"author": "", "date": ""}
    return {"id": t["id"], "game_id": t["game_id"], "messages": len(t["messages"]), "locked": t["locked"],
            "pinned": t["pinned"], "title": t["title"], "author": t["author"], "last_author": last["author"],
            "last_date": last["date"]}


def _board(hub, name):
    with hub.lock:
        rows = [_row(t) for t in _state(hub)["threads"].values() if t["board"] == name]
    return {"threads": rows[::-1]}


def _page(hub, tid, page, base):
    with hub.lock:
        t = _state(hub)["threads"].get(tid)
        if t is None:
            return 404, {"code": "not_found", "message": "No such thread."}
        pages = max(1, (len(t["messages"]) + PAGE - 1) // PAGE)
        page = min(max(1, page), pages)
        items = t["messages"][(page - 1) * PAGE:page * PAGE]
        return 200, {"title": t["title"], "url": "%s/foorumi/%d/" % (base, tid), "locked": t["locked"],
                     "game_id": t["game_id"], "page": page, "pages": pages, "total": len(t["messages"]),
                     "messages": items}


def _get_game(hub, req):
    m = re.match(r"^game/(\d+)/threads$", req.endpoint)
    if not m:
        return hub.no_route()
    gid = int(m.group(1))
    with hub.lock:
        rows = [_row(t) for t in _state(hub)["threads"].values() if t["game_id"] == gid]
    return 200, {"threads": rows}


def _get_forum(hub, req):
    m = re.match(r"^forum/(pelit|kvt-morvi)/threads$", req.endpoint)
    if not m:
        return hub.no_route()
    return 200, _board(hub, m.group(1))


def _get_thread(hub, req):
    m = re.match(r"^thread/(\d+)$", req.endpoint)
    if not m:
        return hub.no_route()
    try:
        page = int(req.query.get("page", "1"))
    except ValueError:
        page = 1
    return _page(hub, int(m.group(1)), page, req.base)


def _post_thread(hub, req):
    m = re.match(r"^thread/(\d+)/reply$", req.endpoint)
    refused = hub.refusal(req, m)
    if refused:
        return refused
    body = req.body if isinstance(req.body, dict) else {}
    content = body.get("content")
    if not isinstance(content, str) or not content.strip():
        return 400, {"code": "empty", "message": "Empty reply."}
    with hub.lock:
        t = _state(hub)["threads"].get(int(m.group(1)))
        if t is None:
            return 404, {"code": "not_found", "message": "No such thread."}
        if t["locked"]:
            return 403, {"code": "locked", "message": "The thread is locked."}
        msg = {"id": t["id"] * 100 + len(t["messages"]), "author_id": req.user["user_id"],
               "author": req.user["display_name"], "avatar_url": req.user.get("avatar_url", ""),
               "date": _now(), "content": content}
        t["messages"].append(msg)
    return 200, {"message": msg}


def _post_forum(hub, req):
    m = re.match(r"^forum/(pelit|kvt-morvi)/threads$", req.endpoint)
    refused = hub.refusal(req, m)
    if refused:
        return refused
    body = req.body if isinstance(req.body, dict) else {}
    title, content = body.get("title"), body.get("content")
    if not isinstance(title, str) or not title.strip() or not isinstance(content, str) or not content.strip():
        return 400, {"code": "empty", "message": "Title and content are required."}
    gid = body.get("game_id", 0) if m.group(1) == "pelit" else 0
    if m.group(1) == "pelit" and (not isinstance(gid, int) or gid <= 0):
        return 400, {"code": "game", "message": "A game is required."}
    with hub.lock:
        st = _state(hub)
        st["next"][0] += 1
        tid = st["next"][0]
        st["threads"][tid] = {"id": tid, "board": m.group(1), "game_id": gid, "title": title,
                              "author": req.user["display_name"], "locked": False, "pinned": False,
                              "messages": [{"id": tid * 100, "author_id": req.user["user_id"],
                                            "author": req.user["display_name"], "avatar_url": "",
                                            "date": _now(), "content": content}]}
    return 201, {"id": tid}


def _post_game(hub, req):
    m = re.match(r"^game/(\d+)/threads$", req.endpoint)
    if not m:
        import routes_admin
        return routes_admin.post_game(hub, req)
    return 405, {"code": "method", "message": "Threads are read with GET."}


def _post_comment(hub, req):
    m = re.match(r"^profile/comment/(\d+)/remove$", req.endpoint)
    refused = hub.refusal(req, m)
    if refused:
        return refused
    cid = int(m.group(1))
    with hub.lock:
        p = hub.profiles.get(str(req.user["user_id"]))
        comments = p.get("comments", []) if p else []
        kept = [c for c in comments if not (isinstance(c, dict) and c.get("id") == cid)]
        if len(kept) == len(comments):
            return 404, {"code": "not_found", "message": "No such comment."}
        p["comments"] = kept
    return 200, {"success": True}


def register(hub):
    _state(hub)
    hub.add_route("GET", API + "game/", _get_game)
    hub.add_route("GET", API + "forum/", _get_forum)
    hub.add_route("GET", API + "thread/", _get_thread)
    hub.add_route("POST", API + "thread/", _post_thread)
    hub.add_route("POST", API + "forum/", _post_forum)
    hub.add_route("POST", API + "game/", _post_game)
    hub.add_route("POST", API + "profile/comment/", _post_comment)
