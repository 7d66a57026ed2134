"""Forum of the demo hub, in memory: game threads, the two boards ("pelit", "kvt-morvi"), thread
pages of 30 messages with a last page (a page past the end gives the last), quotes, a locked
thread, replies (a "reply_to" quotes that message), new topics and profile comment removal (only
of comments marked "can_remove").

The sync reply's boards (routes_sync) are this forum's board rows. Message authors that are hub
users carry their user id; others 0."""
import calendar
import re
import time

API = "/wp-json/kvt/v1/launcher/"
PAGE = 30


def _now():
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime())


AUTHOR_IDS = {"Demo Pelaaja": 42, "Ylläpitäjä": 7, "Retro Rami": 901, "Pelle Poissa": 902}


def _message(mid, author, date, content, quoted=None):
    msg = {"id": mid, "author_id": AUTHOR_IDS.get(author, 0), "author": author, "avatar_url": "", "date": date,
           "content": content}
    if quoted:
        msg["quote"] = {"author": quoted["author"], "excerpt": quoted["content"][:120]}
    return msg


# The forum's threads, one set of data for the sync reply's boards, the board and game thread lists
# and the thread pages: (id, board, game id, title, author, the other voice, messages, the last
# message's date, locked, pinned). Message 0 is the author's; later ones alternate between the other
# voice and the author, one every three hours up to the last date. Board rows list the topics posted
# to this hub first (newest first), then these in this order.
THREADS = [
    (301, "pelit", 101, "Kuun kaivos: tallennukset katoavat", "Demo Pelaaja", "Retro Rami", 4,
     "2026-12-20T18:41:00", False, False),
    (302, "pelit", 201, "Moninpeli toimii hienosti", "Retro Rami", "Pelle Poissa", 40, "2026-12-22T18:02:00",
     False, False),
    (350, "kvt-morvi", 0, "Tervetuloa testaamaan", "Ylläpitäjä", "Demo Pelaaja", 3, "2026-12-18T18:50:00",
     False, True),
    (351, "kvt-morvi", 0, "Säännöt", "Ylläpitäjä", "Ylläpitäjä", 1, "2026-12-02T18:51:00", True, False),
    (1001, "pelit", 101, "Ääniasetukset", "Demo Pelaaja", "Retro Rami", 3, "2024-03-05T14:07:00", False, False),
    (1002, "pelit", 101, "Pitkä ketju", "Demo Pelaaja", "Retro Rami", 65, "2024-03-12T09:30:00", False, False),
    (1003, "pelit", 201, "Tallennukset", "Demo Pelaaja", "Retro Rami", 1, "2024-03-06T20:15:00", False, False),
    (1004, "kvt-morvi", 0, "Tervetuloa", "Ylläpitäjä", "Retro Rami", 2, "2024-03-01T12:00:00", False, False),
    (1005, "pelit", 102, "Lukittu ketju", "Ylläpitäjä", "Retro Rami", 2, "2024-03-04T10:45:00", True, False),
]
STEP_SECONDS = 3 * 3600


def _messages(tid, title, author, other, count, last_date):
    last = calendar.timegm(time.strptime(last_date, "%Y-%m-%dT%H:%M:%S"))
    out = []
    for i in range(count):
        quoted = out[i - 1] if i % 5 == 4 else None
        date = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(last - (count - 1 - i) * STEP_SECONDS))
        out.append(_message(tid * 100 + i, author if i % 2 == 1 or i == 0 else other, date,
                            "%s %d" % (title, i + 1), quoted))
    return out


def _state(hub):
    if not hasattr(hub, "forum"):
        threads = {}
        for tid, board, game_id, title, author, other, count, last_date, locked, pinned in THREADS:
            threads[tid] = {"id": tid, "board": board, "game_id": game_id, "title": title, "author": author,
                            "locked": locked, "pinned": pinned,
                            "messages": _messages(tid, title, author, other, count, last_date)}
        hub.forum = {"threads": threads, "next": [max(t for t in threads if t < 10000)], "comments_removed": [],
                     "created": []}
    return hub.forum


def _row(t):
    last = t["messages"][-1] if t["messages"] else {"author": "", "date": ""}
    return {"id": t["id"], "game_id": t["game_id"], "messages": len(t["messages"]), "locked": t["locked"],
            "pinned": t["pinned"], "title": t["title"], "author": t["author"], "last_author": last["author"],
            "last_date": last["date"]}


def board_rows(hub, name):
    """The rows of a board ("pelit", "kvt-morvi"): the topics posted to this hub, newest first, then
    the fixture threads in their order."""
    with hub.lock:
        st = _state(hub)
        created = [st["threads"][tid] for tid in st["created"][::-1]]
        fixed = [t for tid, t in st["threads"].items() if tid not in st["created"]]
        return [_row(t) for t in created + fixed if t["board"] == name]


def _board(hub, name):
    return {"threads": board_rows(hub, name)}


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
