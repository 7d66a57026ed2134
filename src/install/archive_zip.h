// Zip extractor of the installer: a single-disk ZIP archive held in memory (stored and deflate
// members), read in place, also behind a self-extracting program, written under a folder.
#pragma once
#include <stddef.h>

// ArchiveExtractFn: unpacks every member under destFolder; 1, or 0 with a sentence in err.
int archiveZipExtract(const unsigned char *data, size_t size, const char *destFolder, char *err, size_t errSize);
