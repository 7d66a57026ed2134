// The runner's pure steps: command-line quoting, start-up lines, cycles, the configuration
// refresh, sound conversion, the local ring and feeder through a fake speaker, capture scaling
// and the screenshot scaler.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>

#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/platform_win32.h"
#include "install/install_extract.h"
#include "log_capture.h"
#include "runner/play.h"
#include "runner/play_capture.h"
#include "runner/play_dos.h"
#include "runner/play_sound.h"
#include "runner/screenshot.h"
#include "runner/game_start.h"
#include "runner/game_window.h"
#include "runner/overlay.h"
#include "runner/play_input.h"
#include "testkit.h"

// Declared by hand for the cross-check in the first test. The array it returns is one block that
// the caller frees with a single LocalFree.
extern "C" __declspec(dllimport) wchar_t **__stdcall CommandLineToArgvW(const wchar_t *, int *);

namespace {

// How the C runtime splits a command line (the rules CommandLineToArgvW follows for arguments).
std::vector<std::string> splitArgs(const std::string &line) {
  // The outer loop runs once per argument and the inner one ends at a space or tab outside quotes.
  // Two quotes with nothing between them still enter the inner loop, so an empty argument is kept
  // as an empty string.
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
    if (i >= line.size()) break;
    std::string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      // Backslashes are counted before being written, because their meaning depends on whether a
      // quote follows the run.
      size_t slashes = 0;
      while (i < line.size() && line[i] == '\\') {
        slashes++;
        i++;
      }
      if (i < line.size() && line[i] == '"') {
        // Before a quote, two backslashes stand for one. An odd one left over makes the quote
        // literal, an even run leaves it to open or close quoting. So a quoted folder ending in
        // \\" gives one backslash and ends the quoting, while \" adds a quote character.
        arg.append(slashes / 2, '\\');
        if (slashes % 2) {
          arg += '"';
        } else {
          quoted = !quoted;
        }
        i++;
      } else {
        // Without a quote after it the run is literal. The next character is then tested again,
        // since the run may have ended at a separator or at the end of the line.
        arg.append(slashes, '\\');
        if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) arg += line[i++];
      }
    }
    out.push_back(arg);
  }
  return out;
}

TEST(RunnerCommandLine, EveryArgumentSurvivesTheSplit) {
  // The hard cases are those where quoting and backslashes meet: a backslash last in an argument
  // with spaces, quotes already preceded by backslashes, and the empty string.
  const char *cases[] = {"set PATH=%PATH%;R:\\",  "mount c \"C:\\games\\151\\\"", "say \"hi\" there",
                         "C:\\a b\\",             "plain",                       "",
                         "trailing\\\\",           "\\\"quoted\\\"",              "mapperfile=C:\\tmp\\kvt.map"};
  PlayCmdLine *c = new PlayCmdLine();
  for (const char *a : cases) ASSERT_TRUE(playCmdArg(c, a, 1)) << a;
  // The last argument passes 0 where the others pass 1, and has to come back just as plain.
  ASSERT_TRUE(playCmdArg(c, "-c", 0));
  std::vector<std::string> got = splitArgs(c->text);
  // An assertion, not an expectation, because the loop below indexes got by the position in cases.
  ASSERT_EQ(got.size(), sizeof cases / sizeof *cases + 1);
  for (size_t i = 0; i < sizeof cases / sizeof *cases; i++) EXPECT_EQ(got[i], cases[i]);
  EXPECT_EQ(got.back(), "-c");
  // The system's own split agrees.
  std::wstring wide(c->text, c->text + strlen(c->text));
  int n = 0;
  // A program name goes in front because the system splits the first word by other rules. It is
  // joined without a space, so the text must begin with its own separator or the first argument
  // would merge into x.exe. That name is also the extra one in the count.
  wchar_t **argv = CommandLineToArgvW((L"x.exe" + wide).c_str(), &n);
  ASSERT_EQ(n, (int)got.size() + 1);
  // Widening byte by byte is enough here because the arguments are plain ASCII.
  for (int i = 1; i < n; i++) EXPECT_EQ(std::wstring(got[i - 1].begin(), got[i - 1].end()), argv[i]);
  LocalFree(argv);
  delete c;
}

TEST(RunnerCommandLine, TooLongIsRefusedNotCut) {
  PlayCmdLine *c = new PlayCmdLine();
  // One argument of 20000 characters has to fit and a second one has to exceed the room, so a
  // changed buffer size must stay between those two.
  std::string big(20000, 'x');
  ASSERT_TRUE(playCmdArg(c, big.c_str(), 1));
  size_t before = c->length;
  EXPECT_FALSE(playCmdArg(c, big.c_str(), 1));
  // A refused argument leaves the length as it was, so no half argument can reach the command
  // line, and overflow records that something was left out.
  EXPECT_EQ(c->length, before);
  EXPECT_TRUE(c->overflow);
  delete c;
}

// The mounts come before CONFIG.COM -securemode because DOSBox takes no more mounts after it.
// Without a workdir the lines enter the program's folder and run the bare name; with one they
// enter the workdir and run the program by its full C: path.
TEST(RunnerStartLines, MountsFoldersAndProgram) {
  struct Case {
    // Without cFolder the current folder is C: and mount becomes D:. With cFolder that folder is
    // C:, the current one moves to D: and mount to E:. Forward slashes come out as backslashes.
    const char *command, *workdir, *mount, *cFolder;
    std::vector<std::string> want;
  } cases[] = {
      {"BIN/GAME.EXE -x", nullptr, nullptr, nullptr, {"mount c .", "c:", "Z:\\CONFIG.COM -securemode", "cd BIN", "GAME.EXE -x", "exit"}},
      {"BIN/GAME.EXE -x", "BIN", nullptr, nullptr, {"mount c .", "c:", "Z:\\CONFIG.COM -securemode", "cd BIN", "C:\\BIN\\GAME.EXE -x", "exit"}},
      {"GAME.EXE", nullptr, "CD", nullptr, {"mount d \"CD\"", "mount c .", "c:", "Z:\\CONFIG.COM -securemode", "GAME.EXE", "exit"}},
      {"GAME.EXE", nullptr, "CD/DISK 1", "C:/games/7/Long Name",
       {"mount c \"C:\\games\\7\\Long Name\"", "mount d .", "mount e \"CD\\DISK 1\"", "c:", "Z:\\CONFIG.COM -securemode", "GAME.EXE", "exit"}},
      // Without a program DOSBox stays at its prompt: no exit.
      {"", nullptr, nullptr, nullptr, {"mount c .", "c:", "Z:\\CONFIG.COM -securemode"}},
      {"", nullptr, nullptr, "C:/games/7/Long Name", {"mount c \"C:\\games\\7\\Long Name\"", "mount d .", "c:", "Z:\\CONFIG.COM -securemode"}},
      {"GAMES/TETRIS.EXE -fast", nullptr, nullptr, nullptr,
       {"mount c .", "c:", "Z:\\CONFIG.COM -securemode", "cd GAMES", "TETRIS.EXE -fast", "exit"}},
  };
  playExeDirSet("Z:/nowhere");  // no runtime folder: no runtime lines
  for (const Case &k : cases) {
    PlayDosRequest req = {};
    req.command = k.command;
    req.workdir = k.workdir;
    req.mount = k.mount;
    if (k.cFolder) {
      // The flag goes with the text: cases without a cFolder leave both zero.
      strcpy(req.cFolder, k.cFolder);
      req.cFolderUsed = 1;
    }
    char lines[PLAY_LINES_MAX][PLAY_LINE_MAX + 1];
    char err[256] = "";
    int n = playStartLines(&req, lines, err, sizeof err);
    // The count is asserted first, since the loop below reads k.want at each index up to n.
    ASSERT_EQ(n, (int)k.want.size()) << k.command << " " << err;
    for (int i = 0; i < n; i++) EXPECT_EQ(lines[i], k.want[i]) << k.command;
  }
  // A null command differs from an empty one: null gives no lines at all, while the empty string
  // above still gives the mounts and the drive change.
  PlayDosRequest none = {};
  char lines[PLAY_LINES_MAX][PLAY_LINE_MAX + 1], err[256];
  EXPECT_EQ(playStartLines(&none, lines, err, sizeof err), 0);
  // The folder is set for the whole process, not per request, so it is put back for the tests that
  // follow.
  playExeDirSet(nullptr);
}

TEST(RunnerStartLines, ALineThatDoesNotFitIsRefused) {
  // The 400 letters make the program line too long. The result is -1 and a message for the whole
  // request, not a shortened line that would start the game with other arguments.
  std::string longCommand = "GAME.EXE " + std::string(400, 'a');
  PlayDosRequest req = {};
  req.command = longCommand.c_str();
  char lines[PLAY_LINES_MAX][PLAY_LINE_MAX + 1], err[256] = "";
  EXPECT_EQ(playStartLines(&req, lines, err, sizeof err), -1);
  EXPECT_STREQ(err, "the DOSBox command line is too long");
}

// Each field ends up inside a DOS line, so each is checked. A quote in mount would close the
// quoted folder and let "-t floppy" through as an option, and a line break in workdir would add a
// line of its own. A mount that names a drive is refused as well.
TEST(RunnerStartLines, ShellCharactersInAnyFieldAreRefused) {
  struct Case {
    const char *command, *workdir, *mount;
  } cases[] = {
      {"GAME.EXE > NUL", nullptr, nullptr},   {"GAME.EXE", "BIN & DEL *.*", nullptr},
      {"GAME.EXE", "BIN|X", nullptr},         {"GAME.EXE", nullptr, "CD\" -t floppy"},
      {"GAME.EXE", nullptr, "C:\\WINDOWS"}, {"GAME.EXE", nullptr, "CD<IN"},
      {"GAME.EXE", "BIN\nexit", nullptr},
  };
  playExeDirSet("Z:/nowhere");
  for (const Case &k : cases) {
    PlayDosRequest req = {};
    req.command = k.command;
    req.workdir = k.workdir;
    req.mount = k.mount;
    char lines[PLAY_LINES_MAX][PLAY_LINE_MAX + 1], err[256] = "";
    EXPECT_EQ(playStartLines(&req, lines, err, sizeof err), -1) << k.command << " " << (k.workdir ? k.workdir : "")
                                                               << " " << (k.mount ? k.mount : "");
    // Just the common part of the message is compared, which leaves the rest of its wording free.
    EXPECT_NE(strstr(err, "the start line is refused"), nullptr) << err;
  }
  playExeDirSet(nullptr);
}

// Years of zero or below give "auto". A year outside 1981 to 2000 takes the value of the nearer
// end and logs a warning: 1980 gets the 300 of 1981, and 2001 the 400000 of 2000.
TEST(RunnerCycles, YearsAndValidity) {
  TestLogCapture log;
  struct {
    int year;
    const char *cycles;
    const char *warning;
  } years[] = {{0, "auto", nullptr},      {-3, "auto", nullptr},  {1980, "300", "before 1981"}, {1981, "300", nullptr},
               {1984, "1000", nullptr},   {1993, "25000", nullptr}, {2000, "400000", nullptr},
               {2001, "400000", "after 2000"}};
  for (const auto &y : years) {
    // The mark limits the search to what this year logged, so an earlier row's warning cannot
    // satisfy a later one.
    size_t mark = log.text().size();
    EXPECT_STREQ(playCyclesForYear(y.year), y.cycles) << y.year;
    if (y.warning) {
      EXPECT_NE(log.since(mark).find(y.warning), std::string::npos) << y.year;
    }
  }
  struct {
    const char *text;
    int valid;
  } texts[] = {{"auto", 1}, {"max", 1}, {"123456789", 1}, {"1234567890", 0}, {"fixed 3000", 0}, {"", 0}, {"30 00", 0}};
  for (const auto &t : texts) EXPECT_EQ(playCyclesValid(t.text), t.valid) << t.text;
}

TEST(RunnerConfig, CpuSectionAndOlderTemplate) {
  std::string dir = testMakeDir("conf");
  std::string path = dir + "/dosbox.conf";
  // Only the cpu section counts, so the values 1 and 5 under sdl and mixer must not show up.
  // Section and key match in either letter case, and the blanks, the tab and the trailing remark
  // are stripped from 12000.
  testWriteText(path, "[sdl]\ncpu_cycles = 1\n[CPU]\n  CPU_Cycles\t= 12000   # tuned\ncpu_cycles_protected=max\n[mixer]\ncpu_cycles=5\n");
  char c[48], cp[48];
  playConfCycles(path.c_str(), c, cp);
  EXPECT_STREQ(c, "12000");
  EXPECT_STREQ(cp, "max");
  // The 254-byte older template becomes the current one.
  std::string t = kInstallDosboxTemplate;
  std::string older = t;
  // The older text is rebuilt from the current one: "normal" is 2 characters longer than "auto"
  // and the two inserted lines add 17 + 27. The size check of 254 therefore holds only while the
  // current template has 208 characters; editing the template means revising this step.
  older.replace(older.find("core = auto\n"), 12, "core = normal\n");
  older.insert(older.find("cputype = pentium\n") + 18, "cpu_cycles = max\ncpu_cycles_protected = max\n");
  ASSERT_EQ(older.size(), 254u);
  testWriteText(path, older);
  // The result is 1 when the file was replaced, 0 when it was left alone and -1 when replacing
  // failed. The second call finds the current template and has nothing to do.
  EXPECT_EQ(installConfigRefresh(path.c_str()), 1);
  EXPECT_EQ(testReadFile(path), t);
  EXPECT_EQ(installConfigRefresh(path.c_str()), 0);
  // One added line makes the text a player's own, and such a file is left alone.
  testWriteText(path, t + "# mine\n");
  EXPECT_EQ(installConfigRefresh(path.c_str()), 0);
  // An older template that cannot be replaced (its ".tmp" is taken by a folder) is not read as
  // the game's own cycles: the year decides.
  testWriteText(path, older);
  ASSERT_TRUE(CreateDirectoryA((path + ".tmp").c_str(), NULL));
  EXPECT_EQ(installConfigRefresh(path.c_str()), -1);
  // A failed refresh must leave the old file whole, since the game still starts from it.
  EXPECT_EQ(testReadFile(path), older);
  PlayState *p = new PlayState();
  playInit(p);
  PlayDosRequest req = {};
  req.year = 1993;
  // The older template holds cpu_cycles = max, so reading it as the game's own choice would give
  // "max" here instead of the 25000 for 1993.
  playCyclesSettle(p, path.c_str(), &req);
  EXPECT_STREQ(p->cycles, "25000");
  EXPECT_STREQ(p->cyclesSource, "year 1993");
  // A game's own cpu section still counts.
  RemoveDirectoryA((path + ".tmp").c_str());
  // The same key in a file that is not the older template is a real choice and wins over the year
  // in the request.
  testWriteText(path, "[cpu]\ncpu_cycles = max\n");
  playCyclesSettle(p, path.c_str(), &req);
  EXPECT_STREQ(p->cycles, "max");
  EXPECT_STREQ(p->cyclesSource, "game config");
  delete p;
}

TEST(RunnerSound, ConversionTable) {
  const float in[] = {1.0f, -1.0f, 1.5f, -1.5f, -0.00001f, 0.5f, NAN, INFINITY, -INFINITY};
  // The scale is 32767 both ways, so -32768 does not occur. Values beyond 1 are held at the ends,
  // infinities too, and NaN becomes silence. The fraction is cut, not rounded: 0.5 x 32767 =
  // 16383.5 gives 16383.
  const int16_t want[] = {32767, -32767, 32767, -32767, 0, 16383, 0, 32767, -32767};
  int16_t out[9];
  playSoundConvert(in, 9, out);
  for (int i = 0; i < 9; i++) EXPECT_EQ(out[i], want[i]) << i;
}

TEST(RunnerSound, RatioTable) {
  struct {
    int64_t reserve;
    double ratio;
  } rows[] = {{882, 1.0}, {1764, 1.01}, {5000, 1.01}, {0, 0.99}, {441, 0.995}, {1323, 1.005}};
  for (const auto &r : rows) EXPECT_NEAR(soundOutRatio(r.reserve), r.ratio, 1e-12) << r.reserve;
}

// A speaker whose buffers finish only when the test says so; each look at a buffer takes doneMs
// (a slow driver, or a busy machine).
struct FakeSink {
  int submitted = 0;
  // The answer sinkDone gives for each buffer; 0 keeps them all busy, so a writer runs out of free
  // ones.
  int finishAll = 1;
  int doneMs = 0;
  // Every sample handed over, in order, with both channels interleaved.
  std::vector<int16_t> played;
};
// One record serves as the device of every speaker opened in a test, so a test can read it and
// change it while the speaker is in use.
FakeSink g_sink;
void *sinkOpen(void *) { return &g_sink; }
int sinkSubmit(void *d, int, const void *bytes, int n) {
  FakeSink *s = (FakeSink *)d;
  s->submitted++;
  const int16_t *v = (const int16_t *)bytes;
  // n counts bytes, hence n / 2 samples of 16 bits.
  s->played.insert(s->played.end(), v, v + n / 2);
  return 1;
}
int sinkDone(void *d, int) {
  FakeSink *s = (FakeSink *)d;
  // The delay comes before the answer, so each poll costs the waiting code real time.
  if (s->doneMs) Sleep((DWORD)s->doneMs);
  return s->finishAll;
}
// Nothing to release: the device is the global record, and tests still read it later.
void sinkClose(void *) {}
const SpeakerBackend kSink = {sinkOpen, sinkSubmit, sinkDone, sinkClose, nullptr};

// Declared first in a test so that it goes last: the fake backend stays in place until the speaker
// is closed, and it is taken out again even when an assertion leaves the test early.
struct SinkScope {
  SinkScope() {
    // The record is cleared before the backend is set, so counts and samples of an earlier test do
    // not carry over.
    g_sink = FakeSink();
    speakerBackendSet(&kSink);
  }
  ~SinkScope() { speakerBackendSet(nullptr); }
};

TEST(RunnerSound, OverflowDropsTheOldestFrames) {
  SoundOut *o = new SoundOut();
  std::vector<int16_t> frames(70000 * 2);
  // The mask keeps the frame number within the positive range of a 16-bit sample.
  for (size_t i = 0; i < 70000; i++) frames[2 * i] = frames[2 * i + 1] = (int16_t)(i & 0x7FFF);
  soundOutPush(o, frames.data(), 70000);
  // The ring holds 65536 frames, so 70000 - 65536 = 4464 are lost. The read position moves on to
  // the oldest frame still held, while produced goes on counting all that were pushed.
  EXPECT_EQ(o->dropped, 4464u);
  EXPECT_DOUBLE_EQ(o->readPos, 4464.0);
  EXPECT_EQ(o->produced, 70000u);
  delete o;
}

TEST(RunnerSound, FeederPlaysAtTheReserveRunsDryAndReports) {
  SinkScope sink;
  TestLogCapture log;
  SoundOut *o = new SoundOut();
  o->speaker = speakerOpen();
  ASSERT_TRUE(o->speaker);
  // A constant level makes the output predictable: blending between equal frames at any ratio
  // gives 1000 again. 881 is one frame short of the reserve at which playing begins.
  std::vector<int16_t> frames(881 * 2, 1000);
  uint64_t t = 1000000000ull;
  soundOutPush(o, frames.data(), 881);
  EXPECT_EQ(soundOutStep(o, t), 0);  // below the reserve: waits
  int16_t one[2] = {1000, 1000};
  soundOutPush(o, one, 1);
  EXPECT_EQ(soundOutStep(o, t), 1);  // 882 frames: plays at ratio 1
  EXPECT_DOUBLE_EQ(o->readPos, 441.0);
  // This step uses 441 x 0.995 = 438.795 frames, and with the 2 spare ones it needs 440.795, just
  // under the 441 there are.
  EXPECT_EQ(soundOutStep(o, t), 1);  // 441 left: ratio 0.995 needs 440.8
  EXPECT_NEAR(o->readPos, 441 + 441 * 0.995, 1e-9);
  // The reader stands at 879.795 of 882 frames. Too little for a chunk, so the step counts a dry
  // run and clears playing, and the feeder waits for a full reserve again instead of stuttering on
  // scraps.
  EXPECT_EQ(soundOutStep(o, t), 0);  // about 2 left, below one chunk + 2: a dry run
  EXPECT_EQ(o->dryRuns, 1u);
  EXPECT_EQ(o->playing, 0);
  // The fourth buffer completes the first speaker buffer of 441 frames.
  for (int i = 0; i < 4; i++) {
    soundOutPush(o, frames.data(), 881);
    // A step returns 1 as long as it played a chunk, so this empties the ring as far as it goes.
    while (soundOutStep(o, t)) {
    }
  }
  // Without at least one submitted buffer the loop over the samples below would pass with nothing
  // checked.
  EXPECT_GE(g_sink.submitted, 1);
  for (int16_t v : g_sink.played) EXPECT_EQ(v, 1000);
  size_t mark = log.text().size();
  // The clock passed in is a plain number, so the report can be tried five and ten units of
  // 1000000000 later without waiting.
  EXPECT_EQ(soundOutReport(o, t + 5000000000ull), 1);
  EXPECT_NE(log.since(mark).find("play: sound ran dry"), std::string::npos);
  EXPECT_EQ(soundOutReport(o, t + 10000000000ull), 0);  // nothing new
  // Closed by hand before the sink scope ends, so that the close still goes to the fake backend.
  speakerClose(o->speaker);
  delete o;
}

TEST(RunnerSound, SpeakerWaitEndsAfterASecondOrOnStop) {
  // Run with an instant look and with one of 4 ms. A wait that counted its looks instead of
  // reading the clock would stretch in the second round.
  for (int doneMs : {0, 4}) {
    SCOPED_TRACE(doneMs);
    SinkScope sink;
    g_sink.finishAll = 0;
    g_sink.doneMs = doneMs;
    SpeakerDevice *s = speakerOpen();
    ASSERT_TRUE(s);
    std::vector<unsigned char> bytes(SPEAKER_BUFFER_BYTES * 4, 0);
    // Nothing is ever reported finished, so this write takes up all the buffers and the next one
    // has to wait.
    ASSERT_EQ(speakerWrite(s, bytes.data(), bytes.size()), 1);  // four free buffers
    DWORD t0 = GetTickCount();
    EXPECT_EQ(speakerWrite(s, bytes.data(), 8), 0);  // none comes free
    DWORD waited = GetTickCount() - t0;
    // The lower bound sits below a second because GetTickCount moves in coarse steps; the upper
    // one leaves room for a busy machine.
    EXPECT_GE(waited, 900u);
    EXPECT_LT(waited, 3000u) << "a second by the clock, however long each look takes";
    int32_t stop = 1;
    // The speaker keeps a pointer to the flag, so the variable has to outlive the speaker's last
    // use. It is already 1 here, and the write must give up at once instead of after the second.
    s->stop = &stop;
    t0 = GetTickCount();
    EXPECT_EQ(speakerWrite(s, bytes.data(), 8), 0);
    EXPECT_LT(GetTickCount() - t0, 200u);
    speakerClose(s);
  }
}

// The captured picture's size: the centred box of the non-black content, grown at once, shrunk
// only after PLAY_BOX_CALM pictures fit a smaller one (to the largest of them).
TEST(RunnerCapture, PictureBoxFollowsTheContent) {
  std::vector<unsigned char> frame(PLAY_FRAME_BYTES, 0);
  int w = -1, h = -1;
  // An all-black frame has no content and returns 0.
  EXPECT_EQ(playCaptureContent(frame.data(), &w, &h), 0);
  struct Case {
    int x, y, w, h;
  };
  // The box is centred, so one pixel fixes both sides through its distance from the nearer edge.
  // Column 100 gives 720 - 2 x 100 = 520; row 300 has 179 rows below it, so 480 - 2 x 179 = 122.
  const Case cases[] = {{40, 40, 640, 400}, {359, 239, 2, 2}, {0, 479, 720, 480}, {100, 300, 520, 122}};
  for (const Case &c : cases) {
    std::fill(frame.begin(), frame.end(), 0);
    frame[((size_t)c.y * PLAY_FRAME_W + c.x) * 4 + 2] = 1;  // one dim blue pixel
    ASSERT_EQ(playCaptureContent(frame.data(), &w, &h), 1) << c.x << "," << c.y;
    EXPECT_EQ(w, c.w) << c.x << "," << c.y;
    EXPECT_EQ(h, c.h) << c.x << "," << c.y;
  }
  PlayCaptureBox b;
  // All zero means no size yet, so the first picture counts as growth and returns 1.
  memset(&b, 0, sizeof b);
  EXPECT_EQ(playCaptureBoxStep(&b, 720, 400), 1);  // the DOS prompt
  EXPECT_EQ(playCaptureBoxStep(&b, 720, 400), 0);
  EXPECT_EQ(playCaptureBoxStep(&b, 0, 0), 0);  // a black picture says nothing
  // One picture fewer than a full calm run, so nothing may change yet. The fifth is 640 wide and
  // the odd ones are 400 high, and these largest sides are what the box takes when the next
  // picture completes the run.
  for (int i = 1; i < PLAY_BOX_CALM; i++) ASSERT_EQ(playCaptureBoxStep(&b, i == 5 ? 640 : 600, 380 + i % 2 * 20), 0) << i;
  EXPECT_EQ(b.width, 720);
  EXPECT_EQ(playCaptureBoxStep(&b, 600, 380), 1);
  EXPECT_EQ(b.width, 640);
  EXPECT_EQ(b.height, 400);
  EXPECT_EQ(playCaptureBoxStep(&b, 600, 380), 0);  // a new calm run starts
  EXPECT_EQ(playCaptureBoxStep(&b, 640, 400), 0);  // back at the box: the run ends
  // With the picture two lines up these would make a full run. The box stays at 640 only because
  // the 640 x 400 picture in between set the count back.
  for (int i = 1; i < PLAY_BOX_CALM; i++) playCaptureBoxStep(&b, 600, 380);
  EXPECT_EQ(b.width, 640);
  EXPECT_EQ(playCaptureBoxStep(&b, 642, 380), 1);  // grows at once, in either side
  EXPECT_EQ(b.width, 642);
  // The width grew while the height stayed at 400: growing in one side does not shrink the other
  // to the 380 of this picture.
  EXPECT_EQ(b.height, 400);
}

TEST(RunnerCapture, ColumnsAndRowsOfTwoSizes) {
  for (int scale : {1, 2}) {
    int w = 720 * scale, h = 480 * scale;
    std::vector<uint32_t> src((size_t)w * h);
    // Red follows the column, green the row and blue mixes both, so a swapped axis or channel
    // shows. The low 8 bits repeat every 256 pixels.
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) src[(size_t)y * w + x] = 0xFF000000u | (uint32_t)(x & 0xFF) << 16 | (uint32_t)(y & 0xFF) << 8 | (uint32_t)((x ^ y) & 0xFF);
    int32_t cols[720];
    // The source column for each of the 720 output columns is worked out once per width and then
    // used for every row.
    playCaptureColumns(w, cols);
    std::vector<unsigned char> out(PLAY_FRAME_BYTES);
    playCaptureScale((const unsigned char *)src.data(), w, h, w * 4, cols, out.data());
    for (int y : {0, 1, 239, 479})
      for (int x : {0, 1, 359, 719}) {
        // At scale 2 the output takes the upper left pixel of each 2 x 2 block, with no averaging:
        // output (359, 239) is source (718, 478).
        uint32_t s = src[(size_t)(y * scale) * w + x * scale];
        const unsigned char *o = &out[((size_t)y * 720 + x) * 4];
        EXPECT_EQ(o[0], (s >> 16) & 0xFF);  // red from the bitmap's third byte
        EXPECT_EQ(o[1], (s >> 8) & 0xFF);
        EXPECT_EQ(o[2], s & 0xFF);
        EXPECT_EQ(o[3], 255);
      }
  }
}

// The size a game window opens at in the room its screen leaves: the largest whole multiple of the
// picture up to the cap, else the picture's shape cut to the room.
TEST(RunnerGameWindow, OpenFitOnScreensOfEachSize) {
  // The smaller of the two whole quotients decides: 1264 / 320 gives 3 and 921 / 240 gives 3. A
  // result of 0 means not even one multiple fits; the size then follows the tighter side, 200 x
  // 320 / 240 = 266 cut down.
  struct {
    int pw, ph, availW, availH, maxTimes;
    int times, w, h;
  } rows[] = {
      {320, 240, 1904, 1001, 4, 4, 1280, 960},   // 1920 x 1080 less the frame
      {320, 240, 1264, 921, 4, 3, 960, 720},     // 1280 x 1000 with a task bar
      {320, 240, 1008, 689, 4, 2, 640, 480},     // 1024 x 768
      {320, 240, 3824, 2121, 4, 4, 1280, 960},   // 4K: never above the cap
      {320, 240, 300, 200, 4, 0, 266, 200},      // not even once: the shape within the room
      {320, 240, 200, 400, 4, 0, 200, 150},
      {640, 400, 1904, 1001, 4, 2, 1280, 800},   // a 16:10 picture
      {720, 480, 1264, 921, 4, 1, 720, 480},
      {0, 240, 1904, 1001, 4, 0, 0, 0},
      {320, 240, 0, 1001, 4, 0, 0, 0},
  };
  for (const auto &r : rows) {
    // Starting at -1 shows that the sizes are written even when the answer is 0 x 0 for an empty
    // picture or no room.
    int w = -1, h = -1;
    EXPECT_EQ(gameWindowOpenFit(r.pw, r.ph, r.availW, r.availH, r.maxTimes, &w, &h), r.times)
        << r.pw << "x" << r.ph << " in " << r.availW << "x" << r.availH;
    EXPECT_EQ(w, r.w) << r.pw << "x" << r.ph << " in " << r.availW << "x" << r.availH;
    EXPECT_EQ(h, r.h) << r.pw << "x" << r.ph << " in " << r.availW << "x" << r.availH;
  }
}

// The game window's size for a Windows game's picture: the largest whole multiple within 70% of the
// work area and the preferred height (4/3 of it wide), at least once.
TEST(RunnerGameWindow, OwnSizeFitOfAWindowsPicture) {
  // A preferred height of 0 sets no limit of its own. For 2560 x 1440 the room is 1792 x 1008, and
  // 1008 / 400 = 2.52 gives twice. With 480 at scale 1.5 it is 960 x 720, and 960 / 320 = 3 is the
  // tighter side.
  struct {
    int pw, ph, workW, workH, gameHeight;
    float scale;
    int times, w, h;
  } rows[] = {
      {640, 400, 1920, 1080, 0, 1, 1, 640, 400},      // 756 high: once
      {640, 400, 2560, 1440, 0, 1, 2, 1280, 800},     // 1792 x 1008
      {640, 400, 2560, 1440, 600, 1, 1, 640, 400},    // the preferred height wins
      {320, 200, 1920, 1080, 480, 1.5f, 3, 960, 600}, // 720 high at scale 1.5, 960 wide
      {320, 200, 1920, 1080, 480, 0, 2, 640, 400},    // a scale below 0.01 counts as 1
      {720, 405, 800, 600, 0, 1, 1, 720, 405},        // larger than the room: still once
      {0, 400, 1920, 1080, 0, 1, 0, 0, 0},
  };
  for (const auto &r : rows) {
    int w = 0, h = 0;
    EXPECT_EQ(gameWindowOwnFit(r.pw, r.ph, r.workW, r.workH, r.gameHeight, r.scale, &w, &h), r.times)
        << r.pw << "x" << r.ph << " in " << r.workW << "x" << r.workH << " / " << r.gameHeight;
    // For an empty picture only the count is checked, not the sizes.
    if (!r.times) continue;
    EXPECT_EQ(w, r.w) << r.pw << "x" << r.ph << " / " << r.gameHeight;
    EXPECT_EQ(h, r.h) << r.pw << "x" << r.ph << " / " << r.gameHeight;
  }
  // The picture rectangle keeps a Windows picture's aspect: 16:9 in a 4:3 window.
  float x, y, w, h;
  // The aspect is height over width: 1280 x 0.5625 = 720 high, which leaves (960 - 720) / 2 = 120
  // above.
  gameWindowFitAspect(1280, 960, 405.0f / 720.0f, &x, &y, &w, &h);
  EXPECT_FLOAT_EQ(w, 1280);
  EXPECT_FLOAT_EQ(h, 720);
  EXPECT_FLOAT_EQ(y, 120);

  // The pointer's motion scale: a DOS picture's 320 per drawn width; a Windows picture's own width
  // in the 720-wide frame.
  struct {
    int pictureW;
    float drawnW, scale;
  } motion[] = {{0, 960, 320.0f / 960}, {640, 1280, 320.0f * 640 / (720.0f * 1280)},
                {720, 720, 320.0f / 720}, {320, 960, 320.0f * 320 / (720.0f * 960)}, {640, 0, 0}};
  for (const auto &m : motion)
    EXPECT_FLOAT_EQ(gameWindowMotionScale(m.pictureW, m.drawnW), m.scale) << m.pictureW << " drawn " << m.drawnW;
}

TEST(RunnerCapture, WindowsPictureFitAndCopy) {
  // A picture too large for the 720 x 480 frame is shrunk with its shape kept, and a smaller one
  // is centred without enlarging. 1280 x 720 becomes 720 x 405 with (480 - 405) / 2 = 37 above. A
  // side below 16 is refused.
  struct {
    int w, h, ok, x, y, width, height;
  } fits[] = {{1280, 720, 1, 0, 37, 720, 405}, {640, 400, 1, 40, 40, 640, 400}, {400, 600, 1, 200, 0, 320, 480},
              {720, 480, 1, 0, 0, 720, 480},   {1440, 480, 1, 0, 120, 720, 240}, {15, 200, 0, 0, 0, 0, 0},
              {200, 15, 0, 0, 0, 0, 0},        {16, 16, 1, 352, 232, 16, 16}};
  for (const auto &f : fits) {
    PlayWineFit fit = {};
    ASSERT_EQ(playWineFit(f.w, f.h, &fit), f.ok) << f.w << "x" << f.h;
    if (!f.ok) continue;
    EXPECT_EQ(fit.x, f.x) << f.w << "x" << f.h;
    EXPECT_EQ(fit.y, f.y) << f.w << "x" << f.h;
    EXPECT_EQ(fit.width, f.width) << f.w << "x" << f.h;
    EXPECT_EQ(fit.height, f.height) << f.w << "x" << f.h;
  }
  // 400x600: each source pixel's colour lands in its fitted place; the bars are cleared.
  int w = 400, h = 600;
  std::vector<uint32_t> src((size_t)w * h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) src[(size_t)y * w + x] = 0xFF000000u | (uint32_t)(x & 0xFF) << 16 | (uint32_t)(y & 0xFF) << 8 | 7;
  PlayWineFit fit = {};
  ASSERT_TRUE(playWineFit(w, h, &fit));
  // The filler shows any byte that is not written: the bars have to come out as zero, alpha
  // included.
  std::vector<unsigned char> out(PLAY_FRAME_BYTES, 0xAB);
  playWineScale((const unsigned char *)src.data(), w, h, w * 4, &fit, out.data());
  for (int y : {0, 100, 479})
    for (int x : {0, 199, 200, 300, 519, 520, 719}) {
      const unsigned char *o = &out[((size_t)y * 720 + x) * 4];
      if (x < fit.x || x >= fit.x + fit.width) {
        EXPECT_EQ(o[0] | o[1] | o[2] | o[3], 0) << x << "," << y;
        continue;
      }
      // The nearest source pixel by whole division: the scale is 480 / 600, so output row 100
      // reads row 125, and column 300, which is 100 into the picture, reads column 125.
      uint32_t s = src[(size_t)(y * h / fit.height) * w + (x - fit.x) * w / fit.width];
      EXPECT_EQ(o[0], (s >> 16) & 0xFF) << x << "," << y;
      EXPECT_EQ(o[1], (s >> 8) & 0xFF) << x << "," << y;
      EXPECT_EQ(o[2], s & 0xFF);
      EXPECT_EQ(o[3], 255);
    }
}

TEST(RunnerShots, DisplaySizesNamesAndScaling) {
  // With own at 0 the result is 1600 x 1200 whatever the pixel size, the 4:3 shape of a DOS
  // screen. With own at 1 the picture's shape is kept, here four times its size.
  struct {
    int w, h, own, dw, dh;
  } sizes[] = {{720, 480, 0, 1600, 1200}, {640, 400, 0, 1600, 1200}, {320, 200, 1, 1280, 800}, {200, 320, 1, 800, 1280}};
  for (const auto &s : sizes) {
    int dw, dh;
    playShotDisplaySize(s.w, s.h, s.own, &dw, &dh);
    EXPECT_EQ(dw, s.dw);
    EXPECT_EQ(dh, s.dh);
  }
  std::string dir = testMakeDir("shots");
  char name[64];
  playShotName(dir.c_str(), "20260101-120000", 1600, 1200, name, sizeof name);
  EXPECT_STREQ(name, "20260101-120000");
  // A name counts as taken when the file with its size and ending exists, although the returned
  // name holds neither. The second picture of the same moment then gets "-2".
  testWriteText(dir + "/20260101-120000-1600x1200.png", "x");
  playShotName(dir.c_str(), "20260101-120000", 1600, 1200, name, sizeof name);
  EXPECT_STREQ(name, "20260101-120000-2");
  // Enlarging keeps a flat picture flat and a 2 x 2 checker's corners; shrinking averages.
  std::vector<unsigned char> src(4 * 4 * 4);
  for (int i = 0; i < 16; i++) {
    // A checker of 0 and 200, starting with 0 in the corner.
    unsigned char v = ((i % 4) + (i / 4)) % 2 ? 200 : 0;
    src[i * 4] = src[i * 4 + 1] = src[i * 4 + 2] = v;
    src[i * 4 + 3] = 255;
  }
  // The source has 4 bytes a pixel and the result 3, hence the factor of 3 in the sizes and
  // indexes.
  std::vector<unsigned char> big(16 * 16 * 3), small(2 * 2 * 3);
  playShotScale(src.data(), 4, 4, big.data(), 16, 16);
  EXPECT_EQ(big[0], 0);
  // Each source pixel covers 4 output columns, so column 4 is the first of the second pixel and
  // already has its full 200.
  EXPECT_EQ(big[(0 * 16 + 4) * 3], 200);
  playShotScale(src.data(), 4, 4, small.data(), 2, 2);
  // Every output pixel covers two dark and two light ones: (0 + 200 + 200 + 0) / 4 = 100.
  for (unsigned char v : small) EXPECT_EQ(v, 100);
}

TEST(RunnerShots, PictureRectangleInTheFrame) {
  // A known picture inside the frame is centred; unknown or out-of-range sizes give the whole frame.
  struct {
    int known, width, height, left, top, w, h;
  } rows[] = {{1, 640, 400, 40, 40, 640, 400},
              {1, PLAY_FRAME_W, PLAY_FRAME_H, 0, 0, PLAY_FRAME_W, PLAY_FRAME_H},
              {1, 1, 1, (PLAY_FRAME_W - 1) / 2, (PLAY_FRAME_H - 1) / 2, 1, 1},
              {0, 640, 400, 0, 0, PLAY_FRAME_W, PLAY_FRAME_H},
              {1, 0, 400, 0, 0, PLAY_FRAME_W, PLAY_FRAME_H},
              {1, 640, PLAY_FRAME_H + 1, 0, 0, PLAY_FRAME_W, PLAY_FRAME_H},
              {1, PLAY_FRAME_W + 1, 400, 0, 0, PLAY_FRAME_W, PLAY_FRAME_H}};
  for (const auto &r : rows) {
    PlayState p = {};
    p.pictureKnown = r.known;
    p.pictureWidth = r.width;
    p.pictureHeight = r.height;
    int left = -1, top = -1, w = -1, h = -1;
    playPictureRect(&p, &left, &top, &w, &h);
    EXPECT_EQ(left, r.left) << r.width << "x" << r.height;
    EXPECT_EQ(top, r.top) << r.width << "x" << r.height;
    EXPECT_EQ(w, r.w) << r.width << "x" << r.height;
    EXPECT_EQ(h, r.h) << r.width << "x" << r.height;
  }
}

TEST(RunnerKeys, UsagesOfScanCodes) {
  // The scan code alone is ambiguous, so the key decides: 0x48 is the up arrow with KEY_UP but the
  // keypad's 8 with '8'. The 0x100 bit marks the extended twin, such as the right Ctrl or the
  // keypad's Enter. An unknown code gives 0.
  struct {
    int scan, key, usage;
  } rows[] = {{0x148, KEY_UP, 82},  {0x48, KEY_UP, 82}, {0x48, '8', 96},   {0x11D, KEY_CTRL, 228}, {0x1D, KEY_CTRL, 224},
              {0x11C, KEY_ENTER, 88}, {0x1C, KEY_ENTER, 40}, {0x135, '/', 84}, {0x35, '/', 56},      {0x58, KEY_F12, 69},
              {0x36, KEY_SHIFT, 229}, {0x45, 0, 83}, {0x7F, 0, 0}};
  for (const auto &r : rows) EXPECT_EQ(gameKeyUsage(r.scan, r.key), r.usage) << std::hex << r.scan;
  int count = 0;
  // The sum works as a count because the flag is 0 or 1. Adding or removing an extended key in the
  // table means changing the 16.
  for (int i = 0; i < KEY_ROWS; i++) count += kKeyRows[i].extended;
  EXPECT_EQ(count, 16);
}

TEST(RunnerState, StopOnAnIdleRecordTwice) {
  WSADATA wsa;
  // Winsock has to be started before the socket pair further down can be made.
  WSAStartup(MAKEWORD(2, 2), &wsa);
  PlayState *p = new PlayState();
  playInit(p);
  playStop(p);
  // Stopping again must do no harm: the closed ends are marked -1, so there is nothing left to
  // close twice.
  playStop(p);
  EXPECT_EQ(p->kind, 0);
  EXPECT_EQ(p->frameWake[0], -1);
  EXPECT_EQ(p->soundWake[1], -1);
  EXPECT_FALSE(playAlive(p));
  ASSERT_TRUE(playSocketPair(p->frameWake));
  // A wake is one byte of value 1 sent into the pair; it is read back from end 0.
  playWake(p->frameWake);
  Sleep(20);
  char b = 0;
  EXPECT_EQ(recv((SOCKET)p->frameWake[0], &b, 1, 0), 1);
  EXPECT_EQ(b, 1);
  // Stopping closes the wake sockets even in this state but leaves the kind as it was.
  p->kind = PLAY_STARTING;
  playStop(p);
  EXPECT_EQ(p->kind, PLAY_STARTING);
  EXPECT_EQ(p->frameWake[0], -1);
  delete p;
}

TEST(RunnerGameStart, UrlFileNames) {
  // The name is decoded first and judged afterwards, so an escaped slash, colon or dot is refused
  // just like a plain one. Slashes at the end are dropped before the last part is taken, and an
  // address without a slash has no name.
  struct {
    const char *url, *name;
    int ok;
  } rows[] = {{"http://h/files/Kaivos%20Peli.zip", "Kaivos Peli.zip", 1},
              {"http://h/files/game.zip///", "game.zip", 1},
              {"http://h/files/a%2Fb.zip", "a/b.zip", 0},
              {"http://h/files/..", "..", 0},
              {"http://h/files/%2e", ".", 0},
              {"http://h/files/c%3Aboot", "c:boot", 0},
              {"nofolder", "", 0},
              {"http://h/files/bad%01", "bad\x01", 0}};
  for (const auto &r : rows) {
    char out[200];
    EXPECT_EQ(gameUrlFileName(r.url, out), r.ok) << r.url;
    // The text is compared only for accepted names; what a refusal leaves in out is not relied on.
    if (r.ok) EXPECT_STREQ(out, r.name) << r.url;
  }
}

TEST(RunnerGameStart, GuessScoresNamesDepthsAndTies) {
  // The highest score wins. A name like the title leads, setup and install programs fall far back
  // but can still be chosen when nothing better exists, and a score below -49 gives the empty
  // string. One folder level is searched, two are too deep.
  struct Case {
    std::vector<std::string> files;
    const char *title, *want;
  } cases[] = {
      {{"SETUP.EXE", "KAIVOS.EXE", "README.COM"}, "Kaivos", "KAIVOS.EXE"},
      {{"SETUP.EXE", "INSTALL.EXE"}, "Peli", "INSTALL.EXE"},            // both -45: the first ignoring case
      {{"SETUP.BAT", "HELP.BAT"}, "Peli", ""},                          // -50 is below -49
      {{"BIN/GAME.EXE", "PLAY.BAT"}, "Muu", "PLAY.BAT"},                // 0 beats -20 + 5 + 10
      {{"BIN/GAME.EXE", "SETUP.EXE"}, "Muu", "BIN/GAME.EXE"},          // a sub-folder is entered
      {{"B.EXE", "a.exe"}, "x", "a.exe"},                               // tie: first ignoring case
      {{"GAME.COM", "GAME.EXE"}, "y", "GAME.EXE"},
      {{"DEEP/ER/GAME.EXE"}, "z", ""},                                  // below the depth limit
  };
  for (const Case &c : cases) {
    std::string dir = testMakeDir("guess");
    for (const std::string &f : c.files) {
      size_t slash = f.rfind('/');
      if (slash != std::string::npos) {
        std::string sub = dir;
        size_t p = 0, q;
        // CreateDirectoryA makes one level at a time, so each parent is made in turn: for
        // DEEP/ER/GAME.EXE first DEEP, then DEEP/ER.
        while ((q = f.find('/', p)) != std::string::npos) {
          sub = dir + "/" + f.substr(0, q);
          CreateDirectoryA(sub.c_str(), NULL);
          p = q + 1;
        }
      }
      // Every file gets the same two bytes, so only names, folders and the title can make the
      // difference.
      testWriteText(dir + "/" + f, "MZ");
    }
    char out[240];
    gameStartGuess(dir.c_str(), c.title, out);
    EXPECT_STREQ(out, c.want) << c.files[0];
  }
}

TEST(Overlay, PanelSizeWithinItsBounds) {
  // The panel is centred and stays between 360 x 300 and 900 x 660. A height of 700 leaves 32
  // above and below, so 636; a window 1600 wide gives the full 900 with (1600 - 900) / 2 = 350 at
  // each side.
  struct Case {
    float w, h, x, y, pw, ph;
  } cases[] = {
      {1000, 700, 50, 32, 900, 636},
      {400, 300, 20, 0, 360, 300},  // the minimum
      {1600, 1000, 350, 170, 900, 660},
      {300, 200, 0, 0, 300, 200},  // a window smaller than the minimum: the whole window
      {420, 350, 30, 25, 360, 300},
  };
  for (const Case &c : cases) {
    float x, y, pw, ph;
    overlayPanelRect(c.w, c.h, &x, &y, &pw, &ph);
    EXPECT_EQ(pw, c.pw) << c.w << "x" << c.h;
    EXPECT_EQ(ph, c.ph) << c.w << "x" << c.h;
    EXPECT_EQ(x, c.x) << c.w << "x" << c.h;
    EXPECT_EQ(y, c.y) << c.w << "x" << c.h;
  }
}

TEST(Overlay, ToastsDropTheOldestUntilTheRestFit) {
  // The heights run from oldest to newest and the result is the index of the first toast kept. The
  // room is a quarter of the window, 200 of 800: three of 90 make 270, and without the oldest 180
  // fits.
  struct Case {
    std::vector<float> heights;
    float window;
    int first;
  } cases[] = {
      {{40, 40, 40}, 800, 0},   // 120 within 200
      {{90, 90, 90}, 800, 1},   // 270: the oldest goes
      {{150, 150, 150}, 800, 2},
      {{300}, 800, 0},          // the newest always stays
      {{300, 10}, 800, 1},
  };
  for (const Case &c : cases)
    EXPECT_EQ(overlayToastsFirst(c.heights.data(), (int)c.heights.size(), c.window), c.first) << c.heights[0];
}

}  // namespace
