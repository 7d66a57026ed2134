// Polled waits whose failure says what was awaited and for how long.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>

// Polls done() every everyMs until it comes true or ms of pauses have passed, then once more. step,
// when given, runs before each poll but the last (a message pump, a session's turn); more() is added
// to a time-out's message (the tail of a log). A time-out's message reads
// "timed out after 5000 ms waiting for: <what>".
::testing::AssertionResult testWaitFor(const std::string &what, int ms, const std::function<bool()> &done,
                                       int everyMs = 10, const std::function<void()> &step = nullptr,
                                       const std::function<std::string()> &more = nullptr);

// The last `lines` lines of a text (all of it when shorter).
std::string testTail(const std::string &text, int lines);
