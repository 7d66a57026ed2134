"""Join signalling: POST "signal" queues a guest's join request for the host it names; GET
"signal" hands the signed-in host its queued requests once."""
API = "/wp-json/kvt/v1/launcher/"


def _queue(hub):
    if not hasattr(hub, "signals"):
        hub.signals = {}
    return hub.signals


def _signal(hub, req):
    refused = hub.refusal(req, req.endpoint == "signal")
    if refused:
        return refused
    if req.method == "GET":
        with hub.lock:
            requests = _queue(hub).pop(req.user["user_id"], [])
        req.quiet = not requests  # a hosting launcher asks about once a second
        return 200, {"requests": requests}
    body = req.body if isinstance(req.body, dict) else {}
    host, ticket, candidates = body.get("user_id"), body.get("ticket"), body.get("candidates")
    if not isinstance(host, int) or not isinstance(ticket, str) or not isinstance(candidates, list):
        return 400, {"code": "signal", "message": "A join signal needs user_id, ticket and candidates."}
    with hub.lock:
        _queue(hub).setdefault(host, []).append(
            {"from": req.user["user_id"], "ticket": ticket, "candidates": [c for c in candidates if isinstance(c, str)]})
    return 200, {"success": True}


def _demo_host(hub, method, body):
    """POST {"public_key": 64 hex digits, "port": N}: the demo hosting user's session (user 901);
    GET: that session, {} before one was registered."""
    if method == "GET":
        return 200, getattr(hub, "demo_host", None) or {}
    if method != "POST" or not isinstance(body, dict):
        return 400, {"message": "POST the session"}
    key, port = body.get("public_key"), body.get("port")
    if not isinstance(key, str) or len(key) != 64 or not isinstance(port, int):
        return 400, {"message": "public_key and port"}
    hub.demo_host = {"public_key": key, "port": port}
    return 200, {"success": True}


def _demo_signal(hub, method, body):
    """GET: the join requests held for user 901 as texts "from ticket candidates" (the candidates joined with ";")."""
    with hub.lock:
        requests = _queue(hub).pop(901, [])
    return 200, ["%d %s %s" % (r["from"], r["ticket"], ";".join(r["candidates"]) or "-") for r in requests]


def register(hub):
    hub.add_route("GET", API + "signal", _signal)
    hub.add_route("POST", API + "signal", _signal)
    hub.add_control("demo_host", lambda method, body: _demo_host(hub, method, body))
    hub.add_control("demo_signal", lambda method, body: _demo_signal(hub, method, body))
