"""Forum of the demo hub, in memory: game threads, the two boards ("pelit", "kvt-morvi"), thread
pages of 30 messages with a last page (a page past the end gives the last), quotes, a locked
thread, replies (a "reply_to" quotes that message), new topics and profile comment removal (only
of comments marked "can_remove").

The threads that the sync reply's boards name (routes_sync.boards) exist here too, so that they open.
Message authors that are hub users carry their user id; others 0."""
import re
import time

API = "/wp-json/kvt/v1/launcher/"
PAGE = 30


def _now():
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime())


AUTHOR_IDS = {"demo": 42, "Demo Pelaaja": 42, "Ylläpitäjä": 7, "ylläpito": 7, "Retro Rami": 901,
              "Pelle Poissa": 902}


def _message(mid, author, date, content, quoted=None):
    msg = {"id": mid, "author_id": AUTHOR_IDS.get(author, 0), "author": author, "avatar_url": "", "date": date,
           "content": content}
    if quoted:
        msg["quote"] = {"author": quoted["author"], "excerpt": quoted["content"][:120]}
    return msg


def _messages(tid, title, first, others, count, date):
    out = []
    for i in range(count):
        quoted = out[i - 1] if i % 5 == 4 else None
        out.append(_message(tid * 100 + i, first if i == 0 else others[i % len(others)], date(i),
                            "%s %d" % (title, i + 1), quoted))
    return out


def _state(hub):
    if not hasattr(hub, "forum"):
        threads = {}
        nid = [1000]

        def add(board, game_id, title, author, messages, locked=False):
            nid[0] += 1
            threads[nid[0]] = {"id": nid[0], "board": board, "game_id": game_id, "title": title, "author": author,
                               "locked": locked, "pinned": False,
                               "messages": _messages(nid[0], title, author, [author, "Retro Rami"], messages,
                                                     lambda i: "2024-03-05T14:07:00")}
        import routes_sync
        for name, board in routes_sync.boards("").items():
            for row in board["threads"]:
                threads[row["id"]] = {"id": row["id"], "board": "kvt-morvi" if name == "morvi" else "pelit",
                                      "game_id": row["game_id"], "title": row["title"], "author": row["author"],
                                      "locked": row["locked"], "pinned": row["pinned"],
                                      "messages": _messages(row["id"], row["title"], row["author"],
                                                            [row["last_author"], row["author"]], row["messages"],
                                                            lambda i: "2026-12-%02dT18:00:00" % (1 + i % 28))}
        add("pelit", 101, "Ääniasetukset", "demo", 3)
        add("pelit", 101, "Pitkä ketju", "demo", 65)
        add("pelit", 201, "Tallennukset", "demo", 1)
        add("kvt-morvi", 0, "Tervetuloa", "ylläpito", 2)
        add("pelit", 102, "Lukittu ketju", "Ylläpitäjä", 2, locked=True)
        hub.forum = {"threads": threads, "next": nid, "comments_removed": [], "created": []}
    return hub.forum


def _row(t):
    last = t["messages"][-1] if t["messages"] else {"author": "", "date": ""}
    return {"id": t["id"], "game_id": t["game_id"], "messages": len(t["messages"]), "locked": t["locked"],
            "pinned": t["pinned"], "title": t["title"], "author": t["author"], "last_author": last["author"],
            "last_date": last["date"]}


def created_rows(hub):
    """The rows of the topics posted to this hub, newest first, by sync board name ("pelit", "morvi")."""
    out = {"pelit": [], "morvi": []}
    with hub.lock:
        st = _state(hub)
        for tid in st["created"][::-1]:
            t = st["threads"][tid]
            out["morvi" if t["board"] == "kvt-morvi" else "pelit"].append(_row(t))
    return out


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
        if t["locked"] and "administrator" not in req.user.get("roles", []):
            return 403, {"code": "locked", "message": "The thread is locked."}
        reply_to = body.get("reply_to", 0)
        quoted = next((x for x in t["messages"] if isinstance(reply_to, int) and reply_to and x["id"] == reply_to), None)
        msg = _message(t["id"] * 100 + len(t["messages"]), req.user["display_name"], _now(), content, quoted)
        msg["author_id"] = req.user["user_id"]
        msg["avatar_url"] = req.user.get("avatar_url", "")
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
        st["created"].append(tid)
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
        found = [c for c in comments if isinstance(c, dict) and c.get("id") == cid]
        if not found:
            return 404, {"code": "not_found", "message": "No such comment."}
        if not found[0].get("can_remove"):
            return 403, {"code": "forbidden", "message": "This comment cannot be removed."}
        p["comments"] = [c for c in comments if c not in found]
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
