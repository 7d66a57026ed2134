// The process log: one call, stamped lines to standard error and, once opened, to "bin/log.txt".
#pragma once

enum LogLevel { LOG_TRACE = 0, LOG_DEBUG = 1, LOG_INFO = 2, LOG_WARN = 3, LOG_ERROR = 4, LOG_FATAL = 5 };

// Writes "%s [%s] %s:%d %s  %s\n" (time, tag, source, line, function, message). Thread-safe. The
// message loses trailing CR and LF and every other control byte (below 0x20, and 0x7F) becomes '?',
// so that no text from outside can start a line of its own.
void logWrite(int level, const char *source, int line, const char *func, const char *fmt, ...)
    __attribute__((format(gnu_printf, 5, 6)));
// As logWrite, but never waits for the lock: when it is held (a fault inside logWrite on the
// way to a crash handler) the line is written without it.
void logWriteTry(int level, const char *source, int line, const char *func, const char *fmt, ...)
    __attribute__((format(gnu_printf, 5, 6)));
// Opens folder/bin/log.txt for appending (folder at most 1,011 bytes) and sets the minimum level.
void logOpen(const char *folder, int minLevel);
// Closes the file; later lines go to standard error only.
void logClose(void);
// The minimum level written; lines below it are dropped.
void logSetLevel(int level);
int logGetLevel(void);

// Shorthand for a module's log call: KVT_LOG(LOG_INFO, "src/catalog", "catalog: %s", text).
#define KVT_LOG(level, source, ...) logWrite((level), (source), __LINE__, __func__, __VA_ARGS__)
