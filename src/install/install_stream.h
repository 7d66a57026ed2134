// Installer: a download unpacked while it arrives. The HTTP client's sink copies each piece into
// one block of the file's stated size; the unpack worker and a SHA-256 thread follow the bytes
// that have arrived, and the pump ends the stream with the download's outcome.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct InstallStream;

// A stream for a file of `size` bytes (1 to 64 MiB), hashed with SHA-256 on a thread of its own
// when `hash`; null when out of memory or the thread cannot start.
InstallStream *installStreamOpen(uint64_t size, int hash);
// HttpRequest.bodySink: appends a piece; bytes past the block are counted, never kept.
void installStreamSink(void *stream, const unsigned char *bytes, size_t length);
// Bytes handed to the sink so far, those that did not fit included.
uint64_t installStreamReceived(InstallStream *stream);
// The pump's end of the download: code 0 when the whole file arrived, else its InstallFailCode
// and detail. Only the first end counts.
void installStreamEnd(InstallStream *stream, int32_t code, const char *detail);

// The unpack worker's side. Blocks until `need` bytes have arrived or the stream has ended;
// returns the bytes that may be read at installStreamData.
size_t installStreamWait(InstallStream *stream, size_t need);
const unsigned char *installStreamData(const InstallStream *stream);
size_t installStreamSize(const InstallStream *stream);
// Blocks until the end; its code, and its detail copied into detail.
int32_t installStreamWaitEnd(InstallStream *stream, char *detail, size_t detailSize);
// After an end with code 0: the SHA-256 of the whole block (waits for its thread); 0 unless hashed.
int installStreamDigest(InstallStream *stream, unsigned char digest[32]);

// Ends an open stream (code -1), joins its thread and frees it; null is ignored.
void installStreamFree(InstallStream *stream);
