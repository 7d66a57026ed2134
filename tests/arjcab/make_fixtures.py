#!/usr/bin/env python3
"""Source files and hand-built edge-case archives for the archive reader tests.

make_fixtures.py sources DIR   writes the files the archivers pack
make_fixtures.py edge DIR      writes the hand-built archives
"""
import os
import random
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))


def sources(d):
    rnd = random.Random(7)
    os.makedirs(os.path.join(d, "sub"), exist_ok=True)
    words = ["alpha", "beta", "gamma", "delta", "sound", "blaster", "vga", "mode", "x"]
    text = "".join("line %d: %s\n" % (i, " ".join(rnd.choice(words) for _ in range(rnd.randint(2, 12))))
                   for i in range(6000))
    open(os.path.join(d, "text.txt"), "w").write(text)
    open(os.path.join(d, "repeat.txt"), "wb").write(b"ABCD" * 20000 + b"Z" * 5000)
    open(os.path.join(d, "sub", "rand.bin"), "wb").write(bytes(rnd.getrandbits(8) for _ in range(40000)))
    open(os.path.join(d, "empty.dat"), "wb").write(b"")
    # Machine-code-like bytes: calls (0xE8 and a relative target) among other bytes.
    code = bytearray()
    while len(code) < 70000:
        if rnd.random() < 0.3:
            code += b"\xe8" + struct.pack("<i", rnd.randint(-len(code), 70000 - len(code)))
        else:
            code += bytes(rnd.choice(b"\x8b\x45\x08\x89\xc3\x55\x5d\xc3\x90") for _ in range(rnd.randint(1, 6)))
    open(os.path.join(d, "code.bin"), "wb").write(bytes(code[:70000]))
    # A self-extracting program stand-in with stray archive signatures in it.
    stub = bytearray(rnd.getrandbits(8) for _ in range(200 * 1024))
    stub[1000:1004] = b"\x60\xea\x20\x00"
    stub[5000:5004] = b"PK\x05\x06"
    stub[9000:9004] = b"MSCF"
    open(os.path.join(d, "stub.bin"), "wb").write(bytes(stub))


# ---- ARJ ----------------------------------------------------------------------------------

def arj_header(basic):
    return b"\x60\xea" + struct.pack("<H", len(basic)) + basic + struct.pack("<I", zlib.crc32(basic)) + b"\0\0"


def arj_main():
    basic = bytes([30, 11, 1, 0, 0, 0, 2, 0]) + b"\0" * 22 + b"TEST.ARJ\0\0"
    return arj_header(basic)


def arj_file(name, data, method=0, ftype=0, flags=0, packed=None, orig=None, crc=None):
    packed = len(data) if packed is None else packed
    orig = len(data) if orig is None else orig
    crc = zlib.crc32(data) if crc is None else crc
    basic = bytes([30, 11, 1, 0, flags, method, ftype, 0]) + struct.pack("<IIII", 0, packed, orig, crc)
    basic += b"\0" * 6 + name + b"\0\0"
    return arj_header(basic) + data


ARJ_END = b"\x60\xea\0\0"


def edge_arj(d):
    def put(name, *parts):
        open(os.path.join(d, name), "wb").write(arj_main() + b"".join(parts) + ARJ_END)

    put("dirs.arj", arj_file(b"GAME", b"", ftype=3), arj_file(b"GAME\\SAVE", b"", ftype=3),
        arj_file(b"..\\UP", b"", ftype=3))
    put("limit.arj", arj_file(b"BIG.DAT", b"", method=7, orig=268435456))
    put("over.arj", arj_file(b"BIG.DAT", b"", method=7, orig=268435457))
    put("storedsize.arj", arj_file(b"A.TXT", b"hello", packed=5, orig=4))
    put("unsafe.arj", arj_file(b"OK.TXT", b"fine"), arj_file(b"..\\EVIL.TXT", b"evil"))
    put("oem.arj", arj_file(b"M\x81SIC\\\x94.TXT", b"music"), arj_file(b"LABEL", b"", ftype=4))
    put("badcrc.arj", arj_file(b"A.TXT", b"hello", crc=1))
    put("garbled0.arj", arj_file(b"SECRET.TXT", b"plain", flags=1))
    put("empty.arj")


# ---- zip ----------------------------------------------------------------------------------

def zip_build(members, prefix=b"", suffix=b"", count=None):
    """members: (name bytes, stored data, method, flags, crc, usize[, csize]) tuples."""
    body = bytearray(prefix)
    central = bytearray()
    base = len(prefix)
    for m in members:
        name, data, method, flags, crc, usize = m[:6]
        csize = m[6] if len(m) > 6 else len(data)
        off = len(body) - base
        body += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, method, 0, 0, crc, csize, usize,
                            len(name), 0) + name + data
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, flags, method, 0, 0, crc, csize,
                               usize, len(name), 0, 0, 0, 0, 0, off) + name
    n = len(members) if count is None else count
    doff = len(body) - base
    return bytes(body + central + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, n & 0xFFFF, n & 0xFFFF,
                                              len(central), doff, 0) + suffix)


def stored(name, data, flags=0):
    return (name, data, 0, flags, zlib.crc32(data), len(data))


def deflated(name, data, usize=None):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    raw = c.compress(data) + c.flush()
    return (name, raw, 8, 0, zlib.crc32(data), len(data) if usize is None else usize)


def edge_zip(d):
    def put(name, blob):
        open(os.path.join(d, name), "wb").write(blob)

    text = b"".join(b"row %d of the deflated member\n" % i for i in range(2000))
    put("names.zip", zip_build([stored(b"M\x81SIC.TXT", b"cp437"), stored(b"FLAG\x81.TXT", b"bad utf8", 0x800),
                                stored("ÄÖ/utf8.txt".encode(), b"utf8", 0x800),
                                stored(b"GAME\\DATA.DAT", b"back"), stored(b"C:/x/", b""),
                                stored(b"../up/", b"")]))
    put("drive.zip", zip_build([stored(b"ok.txt", b"ok"), stored(b"C:/x", b"x")]))
    put("empty.zip", zip_build([]))
    put("comment70k.zip", zip_build([deflated(b"a.txt", text)], suffix=b"c" * (70 * 1024)))
    put("comment1m5.zip", zip_build([deflated(b"a.txt", text)], suffix=b"c" * (1536 * 1024)))
    put("short.zip", zip_build([deflated(b"short.txt", text, usize=len(text) + 1)]))
    put("crc.zip", zip_build([(b"crc.txt", b"data", 0, 0, 12345, 4)]))
    put("method.zip", zip_build([(b"bz.txt", b"data", 12, 0, zlib.crc32(b"data"), 4)]))
    put("gb.zip", zip_build([(b"gb.bin", b"", 0, 0, 0, 1073741824, 1073741824)]))
    put("gbplus.zip", zip_build([(b"gb.bin", b"", 0, 0, 0, 1073741825)]))
    put("zip64.zip", zip_build([stored(b"a.txt", b"a")], count=0xFFFF))
    many = [stored(b"f%05d" % i, b"") for i in range(20001)]
    put("many.zip", zip_build(many))
    put("count.zip", zip_build([stored(b"a.txt", b"a")], count=2))


# ---- cabinets -----------------------------------------------------------------------------

def cab_build(folders, files, flags=0, prefix=b"", minor=3, reserve=None):
    """folders: (type, [(payload, usize)...]); files: (name, folder, offset, size)."""
    hdr_len = 36 + (4 + reserve[0] if reserve else 0)
    fold_len = 8 + (reserve[1] if reserve else 0)
    data_hdr = 8 + (reserve[2] if reserve else 0)
    files_off = hdr_len + fold_len * len(folders)
    ftable = b"".join(struct.pack("<IIHHHH", size, off, fi, 0, 0, 0x20) + name + b"\0"
                      for name, fi, off, size in files)
    data_off = files_off + len(ftable)
    ftab = bytearray()
    blocks = bytearray()
    for ctype, blist in folders:
        ftab += struct.pack("<IHH", data_off + len(blocks), len(blist), ctype) + b"\0" * (fold_len - 8)
        for payload, usize in blist:
            blocks += struct.pack("<IHH", 0, len(payload), usize) + b"\0" * (data_hdr - 8) + payload
    total = data_off + len(blocks)
    head = b"MSCF" + struct.pack("<IIIIIBBHHHHH", 0, total, 0, files_off, 0, minor, 1, len(folders), len(files),
                                 flags | (4 if reserve else 0), 0, 0)
    if reserve:
        head += struct.pack("<HBB", reserve[0], reserve[1], reserve[2]) + b"\0" * reserve[0]
    return prefix + head + bytes(ftab) + ftable + bytes(blocks)


def edge_cab(d):
    def put(name, blob):
        open(os.path.join(d, name), "wb").write(blob)

    a, b = b"first member\n" * 10, b"second member\n" * 7
    two = [(0, [(a + b, len(a + b))])]
    members = [(b"A.TXT", 0, 0, len(a)), (b"dir\\B.TXT", 0, len(a), len(b))]
    put("prefix.cab", cab_build(two, members, prefix=bytes(range(256)) * 3 + b"MSCF" + b"x" * 228))
    put("reserve.cab", cab_build(two, members, reserve=(20, 4, 2)))
    put("set.cab", cab_build(two, members, flags=2))
    put("none.cab", cab_build([(0, [(b"", 0)])], []))
    put("quantum.cab", cab_build([(2, [(b"xx", 2)])], [(b"Q.TXT", 0, 0, 2)]))
    put("window22.cab", cab_build([(0x1603, [(b"xx", 2)])], [(b"W.TXT", 0, 0, 2)]))
    put("window14.cab", cab_build([(0x0E03, [(b"xx", 2)])], [(b"W.TXT", 0, 0, 2)]))
    put("shortmid.cab", cab_build([(0x0F03, [(b"x" * 10, 32768), (b"y" * 10, 100), (b"z" * 10, 50)])],
                                  [(b"S.TXT", 0, 0, 10)]))
    put("bigblock.cab", cab_build([(0, [(b"x" * 10, 32769)])], [(b"S.TXT", 0, 0, 10)]))
    put("storedsize.cab", cab_build([(0, [(b"x" * 10, 11)])], [(b"S.TXT", 0, 0, 10)]))
    put("outside.cab", cab_build(two, [(b"A.TXT", 0, 0, len(a)), (b"LONG.TXT", 0, 10, len(a + b))]))
    put("across.cab", cab_build(two, [(b"A.TXT", 0, 0, len(a)), (b"NEXT.TXT", 0xFFFE, 0, 5)]))
    # Two folders: the first member function stop must leave the second (damaged) one undecoded.
    put("twofolders.cab", cab_build([(0, [(a, len(a))]), (0, [(b"short", 99)])],
                                    [(b"A.TXT", 0, 0, len(a)), (b"B.TXT", 1, 0, 5)]))
    lzx_cabs(d)
    put("upper.cab", cab_build(two, [(b"SETUP.EXE", 0, 0, len(a)), (b"OTHER.DLL", 0, len(a), len(b))]))


def lzx_cabs(d):
    import lzx_encode

    def src(name):
        return open(os.path.join(d, "src", name), "rb").read()

    def lzx_cab(name, window, e8, plan, names):
        datas = [src(n) for n in names]
        blob = b"".join(datas)
        blocks = lzx_encode.Encoder(window, e8).encode(blob, plan)
        files, off = [], 0
        for n, data in zip(names, datas):
            files.append((n.replace("/", "\\").encode(), 0, off, len(data)))
            off += len(data)
        open(os.path.join(d, name), "wb").write(cab_build([(0x0003 | (window << 8), blocks)], files))

    lzx_cab("lzx.cab", 16, 12000000, [("v", 50000), ("a", 70000), ("u", 40001), ("v", 1 << 30)],
            ["code.bin", "text.txt", "sub/rand.bin", "repeat.txt"])
    lzx_cab("lzx21.cab", 21, None, [("a", 1 << 30)], ["repeat.txt", "text.txt", "empty.dat"])
    lzx_cab("lzxsmall.cab", 15, 30000, [("u", 5), ("v", 1 << 30)], ["code.bin"])
    # A stored block whose header ends on a word boundary (16 bits of padding follow it).
    text = src("text.txt")[:3000]
    for n in range(1, 400):
        enc = lzx_encode.Encoder(15)
        blocks = enc.encode(text, [("v", n), ("u", 1 << 30)])
        if enc.stored_aligned:
            break
    else:
        raise SystemExit("no aligned stored block found")
    open(os.path.join(d, "lzxalign.cab"), "wb").write(
        cab_build([(0x0003 | (15 << 8), blocks)], [(b"align.txt", 0, 0, len(text))]))


if __name__ == "__main__":
    mode, d = sys.argv[1], sys.argv[2]
    os.makedirs(d, exist_ok=True)
    if mode == "sources":
        sources(d)
    else:
        edge_arj(d)
        edge_zip(d)
        edge_cab(d)
