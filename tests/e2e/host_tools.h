#pragma once
// Tools of this machine that we did not write (7-Zip, Python's zipfile) run on the files the
// tests made, from either backend: under Wine as the native programs they are, on the files'
// native paths.

#include <cstdlib>
#include <string>
#include <vector>

#include "support/harness.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace hosttools {

// A tool of this machine's own (7-Zip, Python) on a file of ours; under Wine it is started as
// the native program it is, with the file's native path.
inline std::string HostPath(const std::string& path) {
#ifdef _WIN32
  typedef char*(__cdecl * UnixName)(const wchar_t*);
  const auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  wchar_t wide[MAX_PATH];
  MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH);
  char* name = unixName ? unixName(wide) : nullptr;
  if (!name) return path;
  const std::string out = name;
  HeapFree(GetProcessHeap(), 0, name);
  return out;
#else
  return path;
#endif
}

// Under Wine a native program's end is not waited for, so the tool runs in a shell script
// that writes its output and then, last, its exit code: that file is what is waited for.
inline std::string ShellQuoted(const std::string& s) {
  std::string out = "'";
  for (const char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline int Host(const std::string& tool, const std::vector<std::string>& args, std::string& output) {
  const std::string dir = harness::MakeTempFolder();
  std::string command = "/usr/bin/" + tool;
  for (const std::string& a : args) command += " " + ShellQuoted(a);
  const std::string codeFile = ShellQuoted(HostPath(dir + "code"));
  // In the background, so that no limit of the console's start cuts a long test short.
  const std::string script = "(" + command + " >" + ShellQuoted(HostPath(dir + "out")) +
                             " 2>&1; echo $? >" + codeFile + ".tmp; mv " + codeFile + ".tmp " + codeFile +
                             ") </dev/null >/dev/null 2>&1 &\n";
  harness::WriteBytes(dir + "run.sh", script);
#ifdef _WIN32
  const std::string sh = "Z:\\bin\\sh";
  const std::string at = "\"" + HostPath(dir + "run.sh") + "\"";
#else
  const std::string sh = "/bin/sh";
  const std::string at = dir + "run.sh";
#endif
  std::string ignored, errors;
  harness::RunConsole(sh, {at}, "", ignored, errors);
  const bool ended = harness::WaitFor(600000, [&] { return harness::FileExists(dir + "code"); });
  output = harness::ReadBytes(dir + "out");
  const int code = ended ? std::atoi(harness::ReadBytes(dir + "code").c_str()) : -1;
  harness::RemoveTree(dir);
  return code;
}

// 7-Zip's test of the archive with a password: its output.
inline std::string SevenZipTest(const std::string& zip, const std::string& password) {
  std::string out;
  Host("7zz", {"t", "-p" + password, HostPath(zip)}, out);
  return out;
}

// The archive's one entry as 7-Zip extracts it with the password; "" when it does not.
inline std::string SevenZipExtract(const std::string& zip, const std::string& password) {
  std::string out;
  Host("7zz", {"x", "-so", "-p" + password, HostPath(zip)}, out);
  return out;
}

inline std::string ZipfileListing(const std::string& zip) {
  std::string out;
  Host("python3", {DOVREK_AEZIP_CHECK, HostPath(zip)}, out);
  return out;
}

}  // namespace hosttools
