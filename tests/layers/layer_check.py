#!/usr/bin/env python3
"""Layer check: maps every source under src/ to its layer library by evaluating the rules of
cmake/layers.cmake (folder globs, removed and added files, kvt_layer DEPS; the
program of cmake/program.cmake sits above them all) and fails on an include that the including
layer's dependencies do not allow, on a source that belongs to no layer, on an include circle
between modules that no group of ALLOWED_CIRCLES holds whole, on a thread, lock or atomic call
outside core/thread (the one way the program starts threads, locks and uses atomics), or on a Finnish
string literal outside the UI text table (launcher/ui_texts.cpp) that ALLOWED_FINNISH does not hold.

Usage: layer_check.py ROOT        check ROOT/src against ROOT/cmake/layers.cmake
       layer_check.py --self-test check the checker on small generated trees
"""
import glob
import os
import re
import sys
import tempfile

INCLUDE_RE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
# The system's and the compiler's thread, lock and atomic vocabulary; only core/thread may use it.
RAW_THREAD_RE = re.compile(
    r'\b(__atomic_\w+|__sync_\w+|Interlocked\w+|std::(?:atomic|thread|jthread|mutex|condition_variable)\w*|'
    r'_beginthreadex|CreateThread|pthread_\w+|SRWLOCK|\w+SRWLock\w*|CONDITION_VARIABLE|\w+ConditionVariable\w*|'
    r'CRITICAL_SECTION|\w+CriticalSection\w*|volatile)\b')
THREAD_MODULE = "src/core/thread"
COMMENT_RE = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"', re.S)

# Accepted circles: one module split into several files inside one library. A circle passes when
# one group holds all of its modules; a circle that reaches a module outside its group fails.
ALLOWED_CIRCLES = [
    ({"src/core/platform_win32", "src/core/string_util"},
     "the clipboard helpers of string_util use the window's clipboard; the platform layer uses utf8Encode"),
    ({"src/gpu/gpu_backend", "src/gpu/renderer", "src/gpu/shapes", "src/gpu/soft_raster", "src/gpu/texture"},
     "the renderer: its backend table, shapes, software rasteriser and textures share one record"),
    ({"src/vk/vk_gpu", "src/vk/vk_swapchain"}, "the Vulkan backend: device and swapchain halves of one backend state"),
    ({"src/ui/default_skins", "src/ui/skin", "src/ui/theme"}, "the theme: skins are parsed, defaulted and looked up as one"),
    ({"src/controls/button", "src/controls/colorpicker", "src/controls/contextmenu", "src/controls/control",
      "src/controls/popup", "src/controls/slider", "src/controls/textbox", "src/nelvo", "src/ui/context",
      "src/ui/context_internal", "src/ui/formfactor", "src/ui/layout"},
     "the UI context: the controls keep their state in the context, which owns popups, menus and layout"),
    ({"src/controls/dock_drag", "src/controls/dock_view"},
     "the docking's views hand tab presses to the drag, which lays out the pressed strip's tabs"),
    ({"src/launcher/account", "src/launcher/api"}, "the account signs in through api; api requests carry the account"),
    ({"src/launcher/drafts", "src/launcher/forum_data"}, "the forum state and its reply drafts clear each other"),
    ({"src/launcher/sync", "src/launcher/sync_sections"}, "the sync reply read in one file per section"),
    ({"src/launcher/launcher", "src/launcher/results"}, "the request outcomes are a record of the launcher and set its status"),
    ({"src/install/install", "src/install/install_extract", "src/install/install_finish", "src/install/install_plan",
      "src/install/wine_setup"},
     "one install job's steps (plan, extract, finish, the Windows setup step) over the job record"),
    ({"src/install/sevenzip", "src/install/sevenzip_decode"},
     "the 7z reader's threaded folder decoding reads the reader's folder records; the reader calls it"),
    ({"src/runner/game_window", "src/runner/play_hooks"}, "the game window stops net play when it closes; play opens the window"),
    ({"src/pages/history", "src/pages/pages", "src/pages/top_bar"},
     "the main window's shell: its history and top bar read and change the page state the shell owns and draws"),
]

# Finnish outside the UI text table: a string literal with a Finnish letter, or with a word of the
# table's Finnish rows that no English row uses. The words that must stay, per file, with the reason.
UI_TEXT_TABLE = "src/launcher/ui_texts.cpp"
ALLOWED_FINNISH = [
    ("src/launcher/catalog.cpp", {"Moninpeli", "Yksinpeli"}, "the hub's game-mode values that the catalogue matches"),
    ("src/launcher/api.cpp", {"pelit"}, "the hub's forum path"),
    ("src/launcher/forum_data.cpp", {"pelit"}, "the hub's forum board name and path"),
    ("src/launcher/sync_sections.cpp", {"pelit"}, "the sync reply's forum board key"),
    ("src/launcher/files_list.cpp", {"pelit"}, "the hub's file-list path"),
    ("src/launcher/endpoints.cpp", {"tiedostot", "peili"}, "the file servers' host names and paths"),
    ("src/pages/selaa.cpp", {"selaa"}, "the browse module's word in its log source and messages"),
    ("src/pages/selaa_page.cpp", {"selaa"}, "the browse page's scroll-area id"),
]
# Raw strings, comments, strings and character literals, in one pass so that quotes inside each are skipped.
TOKEN_RE = re.compile(r'R"([^(\s]*)\((.*?)\)\1"|//[^\n]*|/\*.*?\*/|"((?:\\.|[^"\\\n])*)"|\'(?:\\.|[^\'\\\n])*\'', re.S)
ROW_RE = re.compile(r'/\* UI_\w+ \*/\s*((?:"(?:\\.|[^"\\\n])*"\s*)+)')
STRING_RE = re.compile(r'"((?:\\.|[^"\\\n])*)"')
WORD_RE = re.compile(r"[A-Za-z\u00c0-\u00ff]{2,}")
FINNISH_LETTERS = set("\u00e4\u00f6\u00e5\u00c4\u00d6\u00c5")


def literal_text(body):
    """A literal's text with its \\xHH escapes decoded as UTF-8 bytes and other escapes as spaces."""
    raw = bytearray()
    for m in re.finditer(r"\\x([0-9A-Fa-f]{2})|\\.|[^\\]+", body, re.S):
        if m.group(1):
            raw.append(int(m.group(1), 16))
        elif m.group(0).startswith("\\"):
            raw.extend(b" ")
        else:
            raw.extend(m.group(0).encode("utf-8"))
    return raw.decode("utf-8", errors="replace")


def finnish_words(root):
    """Lower-case words of the table's Finnish rows that its English rows do not use; empty without a table."""
    path = os.path.join(root, UI_TEXT_TABLE)
    if not os.path.isfile(path):
        return set()
    with open(path, encoding="utf-8") as f:
        text = f.read()
    cut = text.find("uiTextsEnglish[]")
    cut = len(text) if cut < 0 else cut

    def words(part):
        return {w.lower() for row in ROW_RE.finditer(part) for s in STRING_RE.findall(row.group(1))
                for w in WORD_RE.findall(re.sub(r"\\.", " ", s))}
    return words(text[:cut]) - words(text[cut:])


def finnish_literals(rel_path, text, vocabulary, allowed):
    """Problem lines for the Finnish literals of one source."""
    keep = set().union(*[words for path, words, _ in allowed if path == rel_path])
    keep = {w.lower() for w in keep}
    found = []
    for m in TOKEN_RE.finditer(text):
        if m.group(3) is None and m.group(2) is None:
            continue  # a comment or a character
        line_start = text.rfind("\n", 0, m.start()) + 1
        if re.match(r"\s*#\s*include\b", text[line_start:m.start()]):
            continue
        body = m.group(3) if m.group(3) is not None else m.group(2)
        words = WORD_RE.findall(literal_text(body) if m.group(3) is not None else body)
        if any((w.lower() in vocabulary or FINNISH_LETTERS & set(w)) and w.lower() not in keep for w in words):
            line = text.count("\n", 0, m.start()) + 1
            shown = body if len(body) <= 60 else body[:57] + "..."
            found.append('%s:%d: "%s" (UI texts go into %s)' % (rel_path, line, shown, UI_TEXT_TABLE))
    return found


# ---- A small evaluator for the CMake commands that layers.cmake uses ----------------------

def strip_comments(text):
    out = []
    for line in text.split("\n"):
        cut, quoted = len(line), False
        for i, ch in enumerate(line):
            if ch == '"':
                quoted = not quoted
            elif ch == "#" and not quoted:
                cut = i
                break
        out.append(line[:cut])
    return "\n".join(out)


def commands(text):
    """(name, [raw arguments]) for every command of the file, in order."""
    text = strip_comments(text)
    result, i, n = [], 0, len(text)
    name_re = re.compile(r"\s*([A-Za-z_][A-Za-z0-9_]*)\s*\(")
    while i < n:
        m = name_re.match(text, i)
        if not m:
            i += 1
            continue
        depth, j = 1, m.end()
        while j < n and depth:
            if text[j] == "(":
                depth += 1
            elif text[j] == ")":
                depth -= 1
            j += 1
        body = text[m.end():j - 1]
        result.append((m.group(1).lower(), re.findall(r'"[^"]*"|[^\s()"]+', body)))
        i = j
    return result


class Evaluator:
    def __init__(self, root):
        self.root = root
        self.vars = {"CMAKE_SOURCE_DIR": root}
        self.layers = {}  # name -> (set of module paths, [deps])

    def expand(self, word):
        word = word.strip('"')
        for _ in range(8):
            new = re.sub(r"\$\{([A-Za-z0-9_]+)\}", lambda m: self.vars.get(m.group(1), ""), word)
            if new == word:
                break
            word = new
        return word

    def expand_list(self, args):
        out = []
        for a in args:
            out.extend(x for x in self.expand(a).split(";") if x)
        return out

    def condition(self, args):
        words = self.expand_list(args)
        if len(words) == 2 and words[0] == "EXISTS":
            return os.path.exists(words[1])
        if len(words) == 1:
            return words[0] not in ("", "0", "OFF", "FALSE", "NO")
        return False  # conditions this file does not use for layer membership

    def run(self, cmds):
        i = 0
        while i < len(cmds):
            name, args = cmds[i]
            if name in ("function", "macro"):
                fname = args[0].lower() if args else ""
                j = self.block_end(cmds, i, name, "end" + name)
                i = j + 1
                continue
            if name == "foreach":
                j = self.block_end(cmds, i, "foreach", "endforeach")
                var, items = args[0], self.expand_list(args[1:])
                for item in items:
                    self.vars[var] = item
                    self.run(cmds[i + 1:j])
                i = j + 1
                continue
            if name == "if":
                j = self.block_end(cmds, i, "if", "endif")
                if self.condition(args):
                    self.run(self.until_else(cmds[i + 1:j]))
                i = j + 1
                continue
            self.command(name, args)
            i += 1

    @staticmethod
    def block_end(cmds, start, opener, closer):
        depth = 0
        for k in range(start, len(cmds)):
            if cmds[k][0] == opener:
                depth += 1
            elif cmds[k][0] == closer:
                depth -= 1
                if depth == 0:
                    return k
        raise ValueError("%s without %s" % (opener, closer))

    @staticmethod
    def until_else(body):
        depth = 0
        for k, (name, _) in enumerate(body):
            if name == "if":
                depth += 1
            elif name == "endif":
                depth -= 1
            elif name in ("else", "elseif") and depth == 0:
                return body[:k]
        return body

    def command(self, name, args):
        if name == "set" and args:
            self.vars[args[0]] = ";".join(self.expand_list(args[1:]))
        elif name == "file" and args and args[0] == "GLOB":
            var, patterns = args[1], [a for a in self.expand_list(args[2:]) if a != "CONFIGURE_DEPENDS"]
            self.vars[var] = ";".join(sorted(module_glob(patterns)))
        elif name == "list" and len(args) >= 2 and args[0] in ("APPEND", "REMOVE_ITEM"):
            var = args[1]
            current = [x for x in self.vars.get(var, "").split(";") if x]
            items = [module_of(x) for x in self.expand_list(args[2:])]
            if args[0] == "APPEND":
                current += [x for x in items if x not in current]
            else:
                current = [x for x in current if module_of(x) not in items]
            self.vars[var] = ";".join(current)
        elif name == "add_executable" and args:
            # A program sits above every layer library it can link.
            mods = {module_of(x) for x in self.expand_list(args[1:]) if x.endswith(".cpp")}
            self.layers["program " + args[0]] = (mods, ["*"])
        elif name == "kvt_layer" and args:
            sources, deps, mode = [], [], None
            for a in args[1:]:
                if a in ("SOURCES", "DEPS"):
                    mode = a
                    continue
                for x in self.expand_list([a]):
                    (sources if mode == "SOURCES" else deps).append(x)
            self.layers[args[0]] = ({module_of(x) for x in sources}, [d for d in deps if d.startswith("kvt_")])


def module_of(path):
    base, ext = os.path.splitext(path)
    return base if ext in (".cpp", ".h", ".c", ".hpp") else path


def module_glob(patterns):
    """Modules matched by source globs; a folder's headers go with its sources."""
    found = set()
    for p in patterns:
        variants = {p}
        if p.endswith(".cpp"):
            variants.add(p[:-4] + ".h")
        for v in variants:
            found.update(module_of(f) for f in glob.glob(v))
    return found


# ---- The check ------------------------------------------------------------------------------

def closure(layers):
    allowed = {}
    for name in layers:
        deps = layers[name][1]
        seen, todo = {name}, list(set(layers) if "*" in deps else deps)
        while todo:
            d = todo.pop()
            if d in seen:
                continue
            seen.add(d)
            todo.extend(layers.get(d, (set(), []))[1])
        allowed[name] = seen
    return allowed


def strongly_connected(graph):
    index, low, stack, on, result, counter = {}, {}, [], set(), [], [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        for w in sorted(graph.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            comp = []
            while True:
                w = stack.pop()
                on.discard(w)
                comp.append(w)
                if w == v:
                    break
            if len(comp) > 1:
                result.append(sorted(comp))

    sys.setrecursionlimit(10000)
    for v in sorted(graph):
        if v not in index:
            visit(v)
    return result


def allowed_reason(comp, allowed):
    for group, reason in allowed:
        if set(comp) <= group:
            return reason
    return None


def check(root, out=sys.stdout, allowed_circles=None, allowed_finnish=None):
    """Number of problems (also printed): violations, sources without a layer, circles outside the
    allow-list, raw thread calls, Finnish literals outside the UI text table."""
    allowed_circles = ALLOWED_CIRCLES if allowed_circles is None else allowed_circles
    allowed_finnish = ALLOWED_FINNISH if allowed_finnish is None else allowed_finnish
    vocabulary = finnish_words(root)
    src = os.path.join(root, "src")
    ev = Evaluator(root)
    for unit in ("layers.cmake", "program.cmake"):
        path = os.path.join(root, "cmake", unit)
        if os.path.isfile(path):
            with open(path) as f:
                ev.run(commands(f.read()))
    layer_of = {}
    for name, (mods, _) in ev.layers.items():
        for m in mods:
            layer_of.setdefault(m, name)
    allowed = closure(ev.layers)
    files = sorted(glob.glob(os.path.join(src, "**", "*.cpp"), recursive=True) +
                   glob.glob(os.path.join(src, "**", "*.h"), recursive=True))
    rel = lambda p: os.path.relpath(p, root).replace(os.sep, "/")
    unmapped, violations, graph, raw, finnish = set(), [], {}, [], []
    for path in files:
        mod = module_of(path)
        if mod not in layer_of:
            unmapped.add(rel(mod))
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        if rel(mod) != THREAD_MODULE:
            # comments and strings blanked, line breaks kept
            code = COMMENT_RE.sub(lambda c: re.sub(r'[^\n]', ' ', c.group(0)), text)
            for m in RAW_THREAD_RE.finditer(code):
                line = code.count("\n", 0, m.start()) + 1
                raw.append("%s:%d: %s (threads, locks and atomics go through core/thread.h)" % (rel(path), line, m.group(1)))
        if rel(path) != UI_TEXT_TABLE:
            finnish.extend(finnish_literals(rel(path), text, vocabulary, allowed_finnish))
        for m in INCLUDE_RE.finditer(text):
            inc = m.group(1)
            target = None
            for base in (src, os.path.dirname(path)):
                cand = os.path.normpath(os.path.join(base, inc))
                if os.path.isfile(cand) and cand.startswith(src + os.sep):
                    target = cand
                    break
            if not target:
                continue  # a dependency's header or a generated file
            tmod = module_of(target)
            if tmod != mod:
                graph.setdefault(rel(mod), set()).add(rel(tmod))
            tl = layer_of.get(tmod)
            if tl and tl not in allowed[layer_of[mod]]:
                line = text.count("\n", 0, m.start()) + 1
                violations.append("%s:%d: %s (%s) includes %s (%s)" %
                                  (rel(path), line, rel(mod), layer_of[mod], inc, tl))
    for v in violations:
        print("layer violation: " + v, file=out)
    for m in sorted(unmapped):
        print("layer check: %s belongs to no layer" % m, file=out)
    for r in raw:
        print("raw thread call: " + r, file=out)
    for r in finnish:
        print("Finnish literal: " + r, file=out)
    circles = 0
    for comp in strongly_connected(graph):
        reason = allowed_reason(comp, allowed_circles)
        if reason:
            print("include circle (allowed: %s): %s" % (reason, " <-> ".join(comp)), file=out)
        else:
            circles += 1
            print("include circle: " + " <-> ".join(comp), file=out)
    print("layer check: %d sources in %d layers, %d violations, %d include circles outside the allow-list, "
          "%d raw thread calls, %d Finnish literals" % (len(files) - len(unmapped), len(ev.layers), len(violations),
                                                       circles, len(raw), len(finnish)), file=out)
    return len(violations) + len(unmapped) + circles + len(raw) + len(finnish)


# ---- Self-test on generated trees -------------------------------------------------------------

SELF_LAYERS = """
set(KVT_SRC ${CMAKE_SOURCE_DIR}/src)
function(kvt_layer name)
endfunction()
file(GLOB _core CONFIGURE_DEPENDS ${KVT_SRC}/core/*.cpp)
list(REMOVE_ITEM _core ${KVT_SRC}/core/moved.cpp)
kvt_layer(kvt_core SOURCES ${_core} DEPS kvt_dep_x gdi32)
file(GLOB _codec CONFIGURE_DEPENDS ${KVT_SRC}/codec/*.cpp)
kvt_layer(kvt_codec SOURCES ${_codec} DEPS kvt_core)
file(GLOB _ui CONFIGURE_DEPENDS ${KVT_SRC}/ui/*.cpp)
foreach(f ${KVT_SRC}/core/moved.cpp ${KVT_SRC}/core/absent.cpp)
  if(EXISTS ${f})
    list(APPEND _ui ${f})
  endif()
endforeach()
kvt_layer(kvt_ui SOURCES ${_ui} DEPS kvt_core)
file(GLOB _low CONFIGURE_DEPENDS ${KVT_SRC}/low/*.cpp)
kvt_layer(kvt_low SOURCES ${_low} DEPS kvt_ui kvt_codec)
file(GLOB _launcher CONFIGURE_DEPENDS ${KVT_SRC}/launcher/*.cpp)
kvt_layer(kvt_launcher SOURCES ${_launcher} DEPS kvt_core)
add_executable(prog ${CMAKE_SOURCE_DIR}/src/main.cpp $<TARGET_OBJECTS:x>)
"""


SELF_ALLOWED = [({"src/core/a", "src/core/b", "src/core/c"}, "one split module")]
SELF_FINNISH = [("src/core/a.cpp", {"Sulje"}, "a kept word")]
# A table whose Finnish rows hold "Sulje" and "Pelaa" ("OK" is in both languages).
SELF_TABLE = ('const char *const uiTexts[] = {\n    /* UI_CLOSE */ "Sulje",\n    /* UI_OK */ "OK",\n'
              '    /* UI_PLAY */ "Pelaa %s",\n};\nconst char *const uiTextsEnglish[] = {\n    /* UI_CLOSE */ "Close",\n'
              '    /* UI_OK */ "OK",\n    /* UI_PLAY */ "Play %s",\n};\n')


def self_test():
    cases = [
        # (files {path: text}, expected problems, expected text in the output)
        ({"src/core/a.h": "", "src/core/a.cpp": '#include "core/a.h"\n', "src/ui/w.cpp": '#include "core/a.h"\n',
          "src/low/alpha.cpp": '#include "ui/w.h"\n#include "codec/z.h"\n', "src/ui/w.h": "", "src/codec/z.h": "",
          "src/codec/z.cpp": ""}, 0, "0 violations"),
        ({"src/core/a.cpp": '#include "ui/w.h"\n', "src/ui/w.h": "", "src/ui/w.cpp": ""}, 1,
         "src/core/a.cpp:1: src/core/a (kvt_core) includes ui/w.h (kvt_ui)"),
        # a file moved out of its folder's layer by REMOVE_ITEM and APPEND
        ({"src/core/moved.cpp": '#include "ui/w.h"\n', "src/ui/w.h": "", "src/ui/w.cpp": ""}, 0, "0 violations"),
        # siblings: codec may not use ui, and ui may not use codec (and the two make a circle)
        ({"src/codec/z.cpp": '#include "ui/w.h"\n', "src/ui/w.cpp": '#include "codec/z.h"\n',
          "src/ui/w.h": "", "src/codec/z.h": ""}, 3, "include circle: src/codec/z <-> src/ui/w"),
        # a new circle inside one layer fails; an allowed one passes, also when only part of its group
        ({"src/ui/w.cpp": '#include "ui/v.h"\n', "src/ui/v.cpp": '#include "ui/w.h"\n', "src/ui/v.h": "", "src/ui/w.h": ""}, 1,
         "include circle: src/ui/v <-> src/ui/w"),
        ({"src/core/a.cpp": '#include "core/b.h"\n', "src/core/b.cpp": '#include "core/a.h"\n', "src/core/a.h": "",
          "src/core/b.h": ""}, 0,
         "include circle (allowed: one split module): src/core/a <-> src/core/b"),
        # an allowed circle that takes in a module outside its group fails
        ({"src/core/a.cpp": '#include "core/b.h"\n', "src/core/b.cpp": '#include "core/a.h"\n#include "core/d.h"\n',
          "src/core/d.cpp": '#include "core/a.h"\n', "src/core/a.h": "", "src/core/b.h": "", "src/core/d.h": ""}, 1, "include circle: src/core/a <-> src/core/b <-> src/core/d"),
        # the program may include any layer
        ({"src/main.cpp": '#include "low/alpha.h"\n#include "core/a.h"\n', "src/low/alpha.h": "", "src/core/a.h": ""}, 0,
         "0 violations"),
        # threads, locks and atomics only through core/thread; comments and strings do not count
        ({"src/core/thread.cpp": "void f() { pthread_create(0, 0, 0, 0); }\n", "src/core/thread.h": "",
          "src/ui/w.cpp": "// the old pthread_mutex_lock\nconst char *t = \"std::atomic\";\n"}, 0, "0 raw thread calls"),
        ({"src/ui/w.cpp": "int f() {\n  return __atomic_load_n(&x, 2) + InterlockedIncrement(&y);\n}\nvolatile int z;\n",
          "src/codec/z.h": "#include <atomic>\nstd::atomic<int> a;\n"}, 4,
         "src/ui/w.cpp:2: __atomic_load_n (threads, locks and atomics go through core/thread.h)"),
        # Finnish literals: a word of the table's Finnish rows, a Finnish letter (also as a UTF-8 escape);
        # comments, character literals, includes and the table itself do not count
        ({"src/launcher/ui_texts.cpp": SELF_TABLE,
          "src/ui/w.cpp": '#include "ui/pelaa.h"\nconst char *a = "ok"; // "Sulje"\nchar q = \'"\';\n'
                          'void f() { button("Pelaa nyt"); label("OK"); }\n'}, 1,
         'src/ui/w.cpp:4: "Pelaa nyt"'),
        ({"src/launcher/ui_texts.cpp": SELF_TABLE,
          "src/ui/w.cpp": 'const char *a = "Pid\u00e4 auki";\nconst char *b = "Pid\\xC3\\xA4";\nconst char *c = "Valmis";\n'}, 2,
         "2 Finnish literals"),
        # a raw string is a literal too; the allow-list keeps a word in its own file only
        ({"src/launcher/ui_texts.cpp": SELF_TABLE, "src/core/a.cpp": 'const char *k = "Sulje";\n',
          "src/core/b.cpp": 'const char *k = R"x(Sulje)x";\n'}, 1,
         'src/core/b.cpp:1: "Sulje"'),
        # relative include beside the file, and a header without a layer
        ({"src/core/b.cpp": '#include "../low/alpha.h"\n', "src/low/alpha.h": "", "src/stray/x.h": ""}, 2,
         "src/stray/x belongs to no layer"),
    ]
    failures = 0
    for n, (files, expected, text) in enumerate(cases):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "cmake"))
            with open(os.path.join(root, "cmake", "layers.cmake"), "w") as f:
                f.write(SELF_LAYERS)
            for p, body in files.items():
                full = os.path.join(root, p)
                os.makedirs(os.path.dirname(full), exist_ok=True)
                with open(full, "w") as f:
                    f.write(body)
            import io
            buf = io.StringIO()
            got = check(root, buf, SELF_ALLOWED, SELF_FINNISH)
            if got != expected or text not in buf.getvalue():
                failures += 1
                print("self-test case %d: %d problems (expected %d)\n%s" % (n, got, expected, buf.getvalue()))
    print("layer check self-test: %d of %d cases failed" % (failures, len(cases)))
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) == 2 and sys.argv[1] == "--self-test":
        sys.exit(self_test())
    if len(sys.argv) != 2:
        print(__doc__)
        sys.exit(2)
    sys.exit(1 if check(os.path.abspath(sys.argv[1])) else 0)
