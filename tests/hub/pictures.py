"""Pictures the demo hub serves, made at hub start: covers, screenshots, avatars, video thumbnails.

Each picture is a PNG drawn from its name, so that tests can tell pictures apart by their
colours: the top-left pixel is colour_of(name), the bottom-right pixel its inverse.
"""
import hashlib
import struct
import zlib


def colour_of(name):
    d = hashlib.sha256(name.encode("utf-8")).digest()
    return d[0], d[1], d[2]


def _chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png(width, height, name, pad_to=0):
    """An RGBA PNG: a gradient over the name's colour; with pad_to, an ancillary chunk makes the
    file exactly pad_to bytes long."""
    r, g, b = colour_of(name)
    # Each row is the left half in the name's colour and the right half with green by row; the
    # rows are made from repeated pixels, not pixel by pixel.
    left = bytes([r, g, b, 255]) * (width // 2)
    rest = width - width // 2
    rows = [b"\0" + left + bytes([r, (g + y * 255 // max(1, height - 1)) & 255, b, 255]) * rest
            for y in range(height)]
    rows[-1] = rows[-1][:-4] + bytes([255 - r, 255 - g, 255 - b, 255])
    head = b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    body = _chunk(b"IDAT", zlib.compress(b"".join(rows), 1))
    end = _chunk(b"IEND", b"")
    data = head + body + end
    if pad_to:
        room = pad_to - len(data) - 12
        if room < 0:
            raise ValueError("picture too large to pad")
        data = head + _chunk(b"kvTp", b"\0" * room) + body + end
        assert len(data) == pad_to
    return data


SIZES = {"covers": (300, 420), "shots": (640, 400), "avatars": (200, 160), "vi": (320, 180)}


def make_all(names):
    """{(folder, name): png bytes} for every (folder, name) given."""
    return {(folder, name): png(*SIZES[folder], folder + "/" + name) for folder, name in names}
