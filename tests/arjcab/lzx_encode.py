"""A small LZX compressor for test cabinets: greedy LZ77 with repeated offsets, verbatim,
aligned-offset and uncompressed blocks, 32,768-byte frames and the E8 call translation."""
import heapq
import struct

FRAME = 32768
SLOTS = {15: 30, 16: 32, 17: 34, 18: 36, 19: 38, 20: 42, 21: 50}
EXTRA = [0 if i < 4 else min((i - 2) // 2, 17) for i in range(50)]
BASE = []
_b = 0
for _e in EXTRA:
    BASE.append(_b)
    _b += 1 << _e


class Bits:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def put(self, value, count):
        for i in range(count - 1, -1, -1):
            self.acc = (self.acc << 1) | ((value >> i) & 1)
            self.n += 1
            if self.n == 16:
                self.out += struct.pack("<H", self.acc)
                self.acc = 0
                self.n = 0

    def align(self):  # 0 to 15 zero bits
        if self.n:
            self.put(0, 16 - self.n)

    def pad_stored(self):  # 1 to 16 zero bits
        self.put(0, 16 - self.n if self.n else 16)


def lengths(freq, limit):
    """Huffman code lengths (complete code over at least two symbols), at most 'limit' bits."""
    freq = list(freq)
    used = [i for i, f in enumerate(freq) if f]
    if not used:
        return [0] * len(freq)
    if len(used) == 1:
        freq[0 if used[0] else 1] = 1
    while True:
        heap = [(f, i, None) for i, f in enumerate(freq) if f]
        heapq.heapify(heap)
        uid = len(freq)
        nodes = {}
        while len(heap) > 1:
            a = heapq.heappop(heap)
            b = heapq.heappop(heap)
            nodes[uid] = (a, b)
            heapq.heappush(heap, (a[0] + b[0], uid, (a, b)))
            uid += 1
        out = [0] * len(freq)
        stack = [(heap[0], 0)]
        while stack:
            (f, i, kids), depth = stack.pop()
            if kids is None:
                out[i] = max(depth, 1)
            else:
                stack.append((kids[0], depth + 1))
                stack.append((kids[1], depth + 1))
        if max(out) <= limit:
            return out
        freq = [(f >> 1) | 1 if f else 0 for f in freq]


def codes(lens):
    code, table = 0, {}
    for ln in range(1, 17):
        for s, l in enumerate(lens):
            if l == ln:
                table[s] = (code, ln)
                code += 1
        code <<= 1
    return table


def write_tree(bits, prev, new, first, last):
    """Writes lengths [first, last) of 'new' as deltas from 'prev' through a pre-tree."""
    syms = []
    x = first
    while x < last:
        run = 1
        while x + run < last and new[x + run] == new[x]:
            run += 1
        if new[x] == 0 and run >= 20:
            r = min(run, 51)
            syms.append((18, r - 20))
            x += r
        elif new[x] == 0 and run >= 4:
            r = min(run, 19)
            syms.append((17, r - 4))
            x += r
        elif run >= 4:
            r = min(run, 5)
            syms.append((19, r - 4, (prev[x] - new[x]) % 17))
            x += r
        else:
            syms.append(((prev[x] - new[x]) % 17,))
            x += 1
    freq = [0] * 20
    for s in syms:
        freq[s[0]] += 1
        if s[0] == 19:
            freq[s[2]] += 1
    plen = lengths(freq, 15)
    for l in plen:
        bits.put(l, 4)
    pc = codes(plen)
    for s in syms:
        bits.put(*pc[s[0]])
        if s[0] == 17:
            bits.put(s[1], 4)
        elif s[0] == 18:
            bits.put(s[1], 5)
        elif s[0] == 19:
            bits.put(s[1], 1)
            bits.put(*pc[s[2]])


def e8_translate(data, size):
    out = bytearray(data)
    for start in range(0, len(out), FRAME):
        n = min(FRAME, len(out) - start)
        if n <= 10:
            continue
        i = 0
        while i < n - 10:
            if out[start + i] == 0xE8:
                p = start + i
                rel = struct.unpack_from("<i", out, p + 1)[0]
                if -p <= rel < size - p:
                    struct.pack_into("<i", out, p + 1, rel + p)
                elif size - p <= rel < size:
                    struct.pack_into("<i", out, p + 1, rel - size)
                i += 5
            else:
                i += 1
    return bytes(out)


def tokens(data, start, end, window):
    """Greedy matches inside [start, end): literal ints and (distance, length) pairs."""
    out, heads, i = [], {}, start
    maxd = (1 << window) - 3
    while i < end:
        best = (0, 0)
        if i + 3 <= end:
            key = data[i:i + 3]
            cands = heads.get(key, [])
            for j in reversed(cands[-8:]):
                d = i - j
                if d > maxd:
                    break
                ln = 0
                lim = min(257, end - i)
                while ln < lim and data[j + ln] == data[i + ln]:
                    ln += 1
                if ln > best[1]:
                    best = (d, ln)
            cands.append(i)
            heads[key] = cands
        if best[1] >= 3:
            out.append(best)
            for k in range(i + 1, min(i + best[1], end - 2)):
                heads.setdefault(data[k:k + 3], []).append(k)
            i += best[1]
        else:
            out.append(data[i])
            i += 1
    return out


class Encoder:
    def __init__(self, window, e8size=None):
        self.window = window
        self.nmain = 256 + 8 * SLOTS[window]
        self.main = [0] * self.nmain
        self.length = [0] * 249
        self.r = [1, 1, 1]
        self.bits = Bits()
        self.e8 = e8size
        self.pos = 0
        self.frame_ends = []

    def _match(self, dist, ln):
        r = self.r
        if dist == r[0]:
            slot, extra = 0, None
        elif dist == r[1]:
            slot, extra = 1, None
            r[0], r[1] = r[1], r[0]
        elif dist == r[2]:
            slot, extra = 2, None
            r[0], r[2] = r[2], r[0]
        else:
            off = dist + 2
            slot = max(s for s in range(SLOTS[self.window]) if BASE[s] <= off)
            extra = off - BASE[slot]
            r[2], r[1], r[0] = r[1], r[0], dist
        l = ln - 2
        head = min(l, 7)
        return 256 + slot * 8 + head, (l - 7 if head == 7 else None), slot, extra

    def _flush_frame_if_due(self):
        while self.pos and self.pos % FRAME == 0 and len(self.frame_ends) < self.pos // FRAME:
            self.bits.align()
            self.frame_ends.append(len(self.bits.out))

    def compressed_block(self, data, start, end, aligned):
        # Tokens per frame so that no match crosses a frame end.
        toks = []
        f = start
        while f < end:
            fe = min(end, (f // FRAME + 1) * FRAME)
            toks += tokens(data, f, fe, self.window)
            f = fe
        saved = list(self.r)
        coded = []
        for t in toks:
            if isinstance(t, int):
                coded.append((t, None, None, None, 1))
            else:
                sym, lsym, slot, extra = self._match(*t)
                coded.append((sym, lsym, slot, extra, t[1]))
        self.r = saved
        mf, lf, af = [0] * self.nmain, [0] * 249, [1] * 8
        for sym, lsym, slot, extra, _ in coded:
            mf[sym] += 1
            if lsym is not None:
                lf[lsym] += 1
            if aligned and extra is not None and EXTRA[slot] >= 3:
                af[extra & 7] += 1
        mlen, llen = lengths(mf, 16), lengths(lf, 16)
        b = self.bits
        b.put(2 if aligned else 1, 3)
        b.put(end - start, 24)
        if aligned:
            alen = lengths(af, 7)
            for l in alen:
                b.put(l, 3)
            ac = codes(alen)
        write_tree(b, self.main, mlen, 0, 256)
        write_tree(b, self.main, mlen, 256, self.nmain)
        write_tree(b, self.length, llen, 0, 249)
        self.main, self.length = mlen, llen
        mc, lc = codes(mlen), codes(llen)
        for t in toks:
            self._flush_frame_if_due()
            if isinstance(t, int):
                b.put(*mc[t])
                self.pos += 1
                continue
            sym, lsym, slot, extra = self._match(*t)
            b.put(*mc[sym])
            if lsym is not None:
                b.put(*lc[lsym])
            if extra is not None:
                e = EXTRA[slot]
                if aligned and e >= 3:
                    b.put(extra >> 3, e - 3)
                    b.put(*ac[extra & 7])
                else:
                    b.put(extra, e)
            self.pos += t[1]
        self._flush_frame_if_due()

    def stored_block(self, data, start, end):
        b = self.bits
        b.put(3, 3)
        b.put(end - start, 24)
        self.stored_aligned = getattr(self, "stored_aligned", False) or b.n == 0
        b.pad_stored()
        b.out += struct.pack("<III", *self.r)
        for i in range(start, end):
            b.out.append(data[i])
            self.pos += 1
            if self.pos % FRAME == 0:
                self.frame_ends.append(len(b.out))
        if (end - start) & 1:
            b.out.append(0)

    def encode(self, data, plan):
        """plan: (kind, byte count) pairs, kind 'v' verbatim, 'a' aligned, 'u' uncompressed."""
        if self.e8 is not None:
            self.bits.put(1, 1)
            self.bits.put(self.e8 >> 16, 16)
            self.bits.put(self.e8 & 0xFFFF, 16)
            data = e8_translate(data, self.e8)
        else:
            self.bits.put(0, 1)
        at = 0
        for kind, n in plan:
            n = min(n, len(data) - at)
            if kind == "u":
                self.stored_block(data, at, at + n)
            else:
                self.compressed_block(data, at, at + n, kind == "a")
            at += n
        assert at == len(data)
        self.bits.align()
        if len(self.frame_ends) < (len(data) + FRAME - 1) // FRAME:
            self.frame_ends.append(len(self.bits.out))
        out = bytes(self.bits.out)
        blocks, prev = [], 0
        for k, e in enumerate(self.frame_ends):
            usize = min(FRAME, len(data) - k * FRAME)
            blocks.append((out[prev:e], usize))
            prev = e
        return blocks
