// Any job entry: the label never carries the password option, the output file always ends in
// the version's extension, a 7.7 parameter file always names that file, ibcmd always gets it
// as its last argument, and opening its protected passwords changes nothing but the passwords.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "form/Jobs.h"
#include "secret/Secret.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string entry(reinterpret_cast<const char*>(data), size);
  const JobCommand job = BuildJob(entry, "F\\", "STAMP");
  // (An ibcmd job's label is its --db-path or --db-name, where "/P" is part of a path.)
  if (!job.ibcmd &&
      (job.label.find("/P") != std::string::npos || job.label.find("/p") != std::string::npos))
    std::abort();
  if (job.comment) return 0;
  std::string revealed, before, after;
  const secret::Problem p = secret::RevealSpans(
      job.arguments, PasswordSpans(job.arguments, job.ibcmd),
      [](const std::string&, std::string& plain) {
        plain = "X";
        return secret::Problem::None;
      },
      revealed);
  if (p != secret::Problem::None ||
      WithoutPasswords(revealed, after) != WithoutPasswords(job.arguments, before))
    std::abort();
  const std::string ext = job.v77 ? ".zip" : ".dt";
  const std::string& out = job.outputFile;
  if (out.size() < ext.size() + 5 || out.compare(out.size() - ext.size(), ext.size(), ext) != 0)
    std::abort();
  if (out.compare(out.size() - ext.size() - 5, 5, "STAMP") != 0) std::abort();
  if (job.v77) {
    if (job.parameterLines.size() != 6 && job.parameterLines.size() != 8) std::abort();
    if (job.parameterLines[job.parameterLines.size() - 2] != "UnloadToFile=\"" + out + "\"")
      std::abort();
    const std::string tail = " /@\"F\\Dovrek.prm\"";
    if (job.arguments.size() < tail.size() ||
        job.arguments.compare(job.arguments.size() - tail.size(), tail.size(), tail) != 0)
      std::abort();
  } else if (job.ibcmd) {
    // The file is the last argument, quoted when it holds a blank and no quote of its own.
    const bool quote = out.find(' ') != std::string::npos && out.find('"') == std::string::npos;
    const std::string last = quote ? "\"" + out + "\"" : out;
    const std::string& a = job.arguments;
    if (a.size() < last.size() || a.compare(a.size() - last.size(), last.size(), last) != 0)
      std::abort();
  } else {
    if (job.arguments.find("DumpIB " ) == std::string::npos) std::abort();
    if (job.arguments.find(out) == std::string::npos) std::abort();
  }
  return 0;
}
