// Shared helpers of the renderer tests: a software renderer drawing into its own buffer, pixel
// reads, and captures of the log file and of standard error.
#pragma once
#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include <string>

#include "core/log.h"
#include "gpu/renderer.h"
#include "gpu/soft_raster.h"
#include "testkit.h"

inline uint32_t pixelAt(const Renderer *r, int x, int y) {
  const SoftRaster *s = r->backend->soft;
  return s->target[(size_t)y * (size_t)s->width + (size_t)x];
}

// A software renderer; frame() begins a frame of w x h pixels at scale 1.
struct SoftFixture {
  Renderer *r = nullptr;
  SoftFixture() { r = rendererCreateSoftware(); }
  ~SoftFixture() { rendererDestroy(r); }
  void frame(int w, int h, Color clear = Color{0.0f, 0.0f, 0.0f, 1.0f}, float scale = 1.0f) {
    rendererBeginFrame(r, w, h, scale, &clear);
  }
  uint32_t at(int x, int y) const { return pixelAt(r, x, y); }
};

// Log lines written while the capture is open.
struct LogCapture {
  std::string dir;
  LogCapture() {
    dir = testMakeDir("log");
    logOpen(dir.c_str(), LOG_INFO);
  }
  ~LogCapture() { logClose(); }
  std::string text() {
    logClose();
    std::string raw = testReadFile(dir + "/bin/log.txt"), out;
    for (size_t i = 0; i < raw.size(); i++)
      if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')) out += raw[i];
    return out;
  }
  static int count(const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
    return n;
  }
};

// Standard error redirected into a file while the capture is open.
struct StderrCapture {
  std::string path;
  int saved = -1;
  StderrCapture() {
    path = testMakeDir("stderr") + "/err.txt";
    fflush(stderr);
    saved = _dup(_fileno(stderr));
    int fd = _open(path.c_str(), _O_CREAT | _O_TRUNC | _O_WRONLY | _O_BINARY, 0600);
    _dup2(fd, _fileno(stderr));
    _close(fd);
  }
  std::string text() {
    if (saved >= 0) {
      fflush(stderr);
      _dup2(saved, _fileno(stderr));
      _close(saved);
      saved = -1;
    }
    return testReadFile(path);
  }
  ~StderrCapture() { text(); }
};
