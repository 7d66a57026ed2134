// Raw deflate streams of a known unpacked size, inflated whole through libdeflate.
#include "core/inflate.h"

#include <libdeflate.h>

#include "core/log.h"

int inflateWhole(const void *in, size_t inSize, void *out, size_t outSize, size_t *written) {
  *written = 0;
  libdeflate_decompressor *d = libdeflate_alloc_decompressor();
  if (!d) {
    KVT_LOG(LOG_ERROR, "src/core/inflate", "inflate: out of memory for the decompressor");
    return 0;
  }
  size_t used = 0, got = 0;
  // libdeflate never reads past inSize: a stream that needs more is refused as damaged.
  libdeflate_result r = libdeflate_deflate_decompress_ex(d, in, inSize, out, outSize, &used, &got);
  libdeflate_free_decompressor(d);
  if (r != LIBDEFLATE_SUCCESS) return 0;
  *written = got;
  return 1;
}
