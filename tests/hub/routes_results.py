"""Problem reports ("report", read back at /_control/reports) from signed-in users, in memory. The
administrator's edits of a game live in routes_admin."""
API = "/wp-json/kvt/v1/launcher/"


def _state(hub):
    if not hasattr(hub, "results"):
        hub.results = {"reports": []}
    return hub.results


def _report(hub, req):
    refused = hub.refusal(req, req.endpoint == "report")
    if refused:
        return refused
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
