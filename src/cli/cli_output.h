// Where the command line writes: progress and errors on standard error,
// results on standard output or, with --json, on a saved copy of it.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace vexa {

// Notes a standard output that was closed before we started and parks
// /dev/null on descriptor 1, so no file opened later takes its place.
void guardClosedStdout();

// --quiet: progress and summary lines are left out.
void setQuiet(bool quiet);
bool isQuiet();

// Keeps a duplicate of standard output for printJson and points descriptor 1
// at standard error for the rest of the process, so that nothing else can
// write into the JSON stream. Returns false when the duplicate failed.
bool reserveStdoutForJson();

// "<text>\n" on standard error, flushed.
void printLine(const std::string& text);

// " (42%)" for 0.42; "" for a negative or not-a-number fraction.
std::string percentText(float fraction);

// Pretty-printed with an indent of 2 and a newline, in one write to the
// reserved descriptor (or to standard output when none was reserved). Bytes
// that are not valid UTF-8 are written as U+FFFD. False, after an error line
// on standard error, when not all of it could be written.
[[nodiscard]] bool printJson(const nlohmann::json& value);

// `text` on standard output, flushed. False, after an error line on standard
// error, when the output is closed or full.
[[nodiscard]] bool writeStdout(const std::string& text);

}  // namespace vexa
