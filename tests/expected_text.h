// Texts of the program's own that more than one test expects, byte for byte,
// and the lines of its output in an order that does not hang on the disk's.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace kerv::testing {

inline const char* const UsageText =
    "\nKERV32 (Win32) 3.2 Jul 21 1999\n\nMulti-pattern file remover\n\n"
    "Usage: KERV [options] [d:][path]filename [&|!] [filename] [@filelist]...\n"
    "options:\n\n  -Q ask before delete file\n  -R recourse subdirectories\n  -S simulate\n\n";

// The summary of a run that deletes, its counts padded as the program pads
// them ("     5", "     150").
inline std::string Summary(bool Complete, const std::string& Files, const std::string& Bytes) {
  return std::string("\nAction ") + (Complete ? "" : "in") + "complete!\n\nTotal deleted : " + Files +
         " files " + Bytes + " bytes\n";
}

// The lines before the summary, sorted: the listing's order is the disk's.
// Rest, when given: what follows them.
inline std::vector<std::string> SortedLines(const std::string& Out, std::string* Rest = nullptr) {
  std::vector<std::string> Lines;
  std::size_t Start = 0;
  while (Start < Out.size() && Out.compare(Start, 5, "File ") == 0) {
    const std::size_t End = Out.find('\n', Start);
    if (End == std::string::npos) break;  // a torn line: left in Rest
    Lines.push_back(Out.substr(Start, End - Start));
    Start = End + 1;
  }
  if (Rest) *Rest = Out.substr(Start);
  std::sort(Lines.begin(), Lines.end());
  return Lines;
}

}  // namespace kerv::testing
