#!/usr/bin/env python3
"""Build step: subsets a TrueType font to Latin-1 (U+0020-U+007E, U+00A0-U+00FF without U+00AD)
and writes it as a C++ byte array (kFontEmbedded) for the program's fallback font."""
import io, sys
from fontTools import subset
from fontTools.ttLib import TTFont

src, out = sys.argv[1], sys.argv[2]
codes = [c for c in list(range(0x20, 0x7F)) + list(range(0xA0, 0x100)) if c != 0xAD]
opts = subset.Options()
opts.hinting = False
opts.layout_features = []
opts.name_IDs = ['*']
opts.notdef_outline = True
font = TTFont(src)
sub = subset.Subsetter(opts)
sub.populate(unicodes=codes)
sub.subset(font)
buf = io.BytesIO()
font.save(buf)
data = buf.getvalue()
with open(out, 'w') as f:
    f.write('// Generated at build time from %s; Latin-1 subset.\n' % src.split('/')[-1])
    f.write('#include <stddef.h>\n\nextern const unsigned char kFontEmbedded[];\nextern const size_t kFontEmbeddedSize;\n')
    f.write('alignas(16) const unsigned char kFontEmbedded[] = {\n')
    for i in range(0, len(data), 24):
        f.write(''.join('%d,' % b for b in data[i:i + 24]) + '\n')
    f.write('};\nconst size_t kFontEmbeddedSize = %d;\n' % len(data))
