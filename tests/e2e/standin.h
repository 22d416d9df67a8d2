#pragma once
// The stand-in 1C programs of the tests: installed under a chosen name, told what to do, and
// read back for what they were given.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/harness.h"

struct StandInRun {
  std::string cmdline, cwd, prm, window;
  std::vector<std::string> args;
  long long started = 0, ended = 0;
  bool hasPrm = false;
};

inline std::string Unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    if (c == 'r') out += '\r';
    else if (c == 'n') out += '\n';
    else if (c == 'x' && i + 2 < s.size() + 1) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else out += c;
  }
  return out;
}

// Copies the stand-in to `path` (folders made as needed) with its orders, e.g. "sleep=300".
inline void InstallStandIn(const std::string& path, const std::string& orders = "") {
  for (std::size_t p = path.find(harness::Sep()); p != std::string::npos;
       p = path.find(harness::Sep(), p + 1))
    if (p > 0 && !harness::FolderExists(path.substr(0, p))) harness::MakeFolder(path.substr(0, p));
  harness::CopyFileTo(harness::ToolPath("standin"), path);
  harness::WriteBytes(path + ".cfg", orders);
}

inline std::vector<StandInRun> StandInRuns(const std::string& path) {
  std::vector<StandInRun> runs;
  std::string text = harness::ReadBytes(path + ".rec");
  std::size_t p = 0;
  while (p < text.size()) {
    std::size_t e = text.find('\n', p);
    if (e == std::string::npos) e = text.size();
    std::string line = text.substr(p, e - p);
    p = e + 1;
    std::size_t eq = line.find('=');
    std::string key = line.substr(0, eq), value = eq == std::string::npos ? "" : line.substr(eq + 1);
    if (key == "run") {
      runs.emplace_back();
      continue;
    }
    if (runs.empty()) continue;
    StandInRun& r = runs.back();
    if (key == "started") r.started = std::stoll(value);
    else if (key == "ended") r.ended = std::stoll(value);
    else if (key == "cmdline") r.cmdline = Unescape(value);
    else if (key == "arg") r.args.push_back(Unescape(value));
    else if (key == "cwd") r.cwd = Unescape(value);
    else if (key == "window") r.window = Unescape(value);
    else if (key == "prm") {
      r.hasPrm = value != "<missing>";
      r.prm = r.hasPrm ? Unescape(value) : "";
    }
  }
  return runs;
}

// The window's text as the stand-in of `programs` started last saw it (under Windows Dovrek's
// window is gone once the run ends); natively the whole of it, as the run wrote it.
inline std::string LastWindowOf(const std::set<std::string>& programs, harness::Process& p) {
  std::string window;
#ifdef _WIN32
  (void)p;
  long long last = 0;
  for (const std::string& program : programs)
    for (const StandInRun& r : StandInRuns(program))
      if (r.started >= last) {
        last = r.started;
        window = r.window;
      }
#else
  (void)programs;
  window = p.WindowText();
#endif
  return window;
}
