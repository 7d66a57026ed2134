// Installer: decoding one folder of a 7z archive (its coders joined by bind pairs) into its bytes.
#pragma once
#include <stddef.h>

#include "codec/lzma.h"
#include "install/sevenzip.h"

// Outputs from this size on report their progress (and are written) on threads of their own.
enum { SEVENZIP_THREAD_MIN = 4194304 };

// The folder's unpacked bytes (heap, the caller frees) or NULL with a sentence in *message.
// progress (may be NULL) hears of final bytes while the coder that makes them (LZMA, LZMA2, BCJ2)
// runs, possibly from another thread; they are checked against the folder's CRC only at the end.
// On failure it is called once more with out NULL, and must be done with those bytes on return.
unsigned char *sevenZipDecodeFolder(const SevenZipArchive *a, const SevenZipFolder *f, const unsigned char *data,
                                    size_t size, size_t *length, const char **message,
                                    const LzmaProgress *progress = NULL);
// Frees p (NULL is ignored); a block of SEVENZIP_THREAD_MIN bytes or more on a thread of its own,
// since returning its pages takes milliseconds.
void sevenZipDecodeFree(void *p, size_t size);
