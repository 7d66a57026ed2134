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
        return 200, {"requests": requests}
    body = req.body if isinstance(req.body, dict) else {}
    host, ticket, candidates = body.get("user_id"), body.get("ticket"), body.get("candidates")
    if not isinstance(host, int) or not isinstance(ticket, str) or not isinstance(candidates, list):
        return 400, {"code": "signal", "message": "A join signal needs user_id, ticket and candidates."}
    with hub.lock:
        _queue(hub).setdefault(host, []).append(
            {"from": req.user["user_id"], "ticket": ticket, "candidates": [c for c in candidates if isinstance(c, str)]})
    return 200, {"success": True}


def register(hub):
    hub.add_route("GET", API + "signal", _signal)
    hub.add_route("POST", API + "signal", _signal)
