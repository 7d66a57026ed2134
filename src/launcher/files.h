// Whole-file and folder-tree operations on '/'-separated UTF-8 paths.
#pragma once
#include <stddef.h>

// Whole file, NUL-terminated (length without the NUL); NULL for an empty, missing or >= 2 GiB file.
// The caller frees the buffer.
unsigned char *fileReadAll(const char *path, size_t *length);
// Writes "%s.tmp" beside the target, then replaces the target; a failure leaves the old file.
int fileWrite(const char *path, const void *bytes, size_t length);
// A path component that Windows aliases: a device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$,
// CONOUT$; any case, with or without an extension) or a name ending in a dot or a space ("." and
// ".." too). 0 for an empty component.
int fileComponentReserved(const char *component, size_t length);
// 1 when any '/'- or '\\'-separated component of the path is reserved as above; 0 for null.
int filePathReserved(const char *path);
// Writes folder/relative, creating the parent folders; unsafe relative paths are refused.
int fileWriteUnder(const char *folder, const char *relative, const void *bytes, size_t length);
// As fileWriteUnder, with every ':' of the relative part turned into '_'.
int fileWriteMember(const char *folder, const char *relative, const void *bytes, size_t length);
// The path fileWriteMember writes, into out, with its parent folders created; 0 when refused or too long.
int fileMemberPath(const char *folder, const char *relative, char *out, size_t size);

typedef void (*FileVisitFn)(const char *name, int isFolder, void *user);
// Calls the visitor for each entry but "." and ".."; 0 when the folder cannot be listed.
int fileWalk(const char *folder, FileVisitFn visitor, void *user);
// Deletes a file or a whole tree (never entering folder links); 0 when any part was left. An entry
// whose final path lies outside the tree (a link that looks like a plain file or folder, as a unix
// link does under Wine) is left, with a WARN line; so is a path that is itself such a link.
int fileRemoveTree(const char *path);
// 1 when the path and every entry below it resolve inside the tree, as fileRemoveTree requires; 0
// with the first entry refused in outside and why in *reason (null: not told): it leads outside
// (or is the path, which cannot be resolved), or it is a link whose target is missing, which no
// delete removes: listed but not to be looked at, or, where Wine leaves it out of the listing, a
// folder that lists nothing but is not empty (outside names the folder). Changes nothing.
enum { FILE_TREE_LEADS_OUT = 1, FILE_TREE_DANGLING = 2 };
int fileTreeInside(const char *path, char *outside, size_t size, int *reason);
// Copies a file over the target; 0 on failure (a partial target is deleted). Two names of one file
// (same volume and file index: other case, "./", "//") leave it alone and give 1.
int fileCopy(const char *source, const char *target);
// Copies a file, or a folder tree into the target folder; 0 when any part failed. A target that is
// the source folder or lies inside it is refused (0, one ERROR line) before anything is made.
int fileCopyTree(const char *source, const char *target);
