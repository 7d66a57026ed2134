"""Pictures: covers/ID.png (and covers/term-ID.png), shots/NAME.png, avatars/NAME.png,
thumbs/vi/VIDEO/FILE (video thumbnails under the thumbnail base "{HUB}thumbs"; some videos have
only default.jpg), and sized/N.png, a picture of exactly N bytes. Anything else under these
folders is a 404."""
import re

import pictures

NAME = re.compile(r"^[A-Za-z0-9_-]{1,64}$")
# Videos whose thumbnails exist only in the "default" size.
DEFAULT_ONLY = ("Kv7OnlyDflt",)
# Screenshots per game in the file lists (NAME-1 .. NAME-N), term pictures by term id.
SHOTS = {101: 1, 102: 1, 103: 1, 201: 1, 202: 1, 104: 3, 105: 2, 106: 4, 107: 2, 108: 4, 109: 2, 110: 4,
         203: 2, 204: 2}
TERM_PICTURES = (11, 12, 21, 32)


def _made(hub):
    if not hasattr(hub, "pictures"):
        hub.pictures = {}
    return hub.pictures


def _picture(hub, folder, name):
    cache = _made(hub)
    key = (folder, name)
    if key not in cache:
        w, h = pictures.SIZES[folder]
        cache[key] = pictures.png(w, h, folder + "/" + name)
    return cache[key]


def _folder(folder):
    def serve(hub, req):
        rest = req.path[len("/" + folder + "/"):]
        if not rest.endswith(".png") or not NAME.match(rest[:-4]):
            return 404, {"code": "not_found", "message": "No such picture."}
        return 200, _picture(hub, folder, rest[:-4]), "image/png"
    return serve


def _thumb(hub, req):
    parts = req.path[len("/thumbs/vi/"):].split("/")
    sizes = ("default.jpg",) if parts[0] in DEFAULT_ONLY else ("mqdefault.jpg", "hqdefault.jpg", "default.jpg")
    if len(parts) != 2 or not NAME.match(parts[0]) or parts[1] not in sizes:
        return 404, {"code": "not_found", "message": "No such thumbnail."}
    return 200, _picture(hub, "vi", parts[0]), "image/png"


def _sized(hub, req):
    rest = req.path[len("/sized/"):]
    if not rest.endswith(".png") or not rest[:-4].isdigit() or not 1000 <= int(rest[:-4]) <= 16 << 20:
        return 404, {"code": "not_found", "message": "No such picture."}
    n = int(rest[:-4])
    cache = _made(hub)
    if ("sized", n) not in cache:
        cache[("sized", n)] = pictures.png(64, 48, "sized/%d" % n, pad_to=n)
    return 200, cache[("sized", n)], "image/png"


def register(hub):
    # Pictures named by the fixtures are made at start; others on first request.
    for gid, shots in SHOTS.items():
        _picture(hub, "covers", str(gid))
        for i in range(shots):
            _picture(hub, "shots", "%d-%d" % (gid, i + 1))
    for tid in TERM_PICTURES:
        _picture(hub, "covers", "term-%d" % tid)
    for folder in ("covers", "shots", "avatars"):
        hub.add_route("GET", "/%s/" % folder, _folder(folder))
    hub.add_route("GET", "/thumbs/vi/", _thumb)
    hub.add_route("GET", "/sized/", _sized)
