#include "check/Run.h"

#include <algorithm>

#include "check/ZipCheck.h"
#include "myfunct/MyFunct.h"

namespace check {

const char kStatusFileName[] = "LastRun.json";

namespace {

// What the end of its program says of a job, before anything of its files is looked at.
JobFacts FactsOf(const JobInfo& job, const platform::RunOutcome& outcome, std::uint64_t limitMs) {
  JobFacts f;
  f.v77 = job.v77;
  f.started = outcome.started;
  f.timedOut = outcome.timedOut;
  f.interrupted = outcome.interrupted;
  f.exitCode = outcome.exitCode;
  f.limitMs = limitMs;
  f.file = job.outputFile;
  return f;
}

// Log texts, Windows-1251 bytes.
// " выгрузка успешна: "
const char kLogOk[] = " \xe2\xfb\xe3\xf0\xf3\xe7\xea\xe0 \xf3\xf1\xef\xe5\xf8\xed\xe0: ";
// " байт"
const char kLogBytes[] = " \xe1\xe0\xe9\xf2";
// " ошибка выгрузки ("
const char kLogFailed[] = " \xee\xf8\xe8\xe1\xea\xe0 \xe2\xfb\xe3\xf0\xf3\xe7\xea\xe8 (";
// " выгрузка прервана по времени: "
const char kLogTimedOut[] =
    " \xe2\xfb\xe3\xf0\xf3\xe7\xea\xe0 \xef\xf0\xe5\xf0\xe2\xe0\xed\xe0 \xef\xee "
    "\xe2\xf0\xe5\xec\xe5\xed\xe8: ";
// " неверная настройка, не учитывается: "
const char kLogBadSetting[] =
    " \xed\xe5\xe2\xe5\xf0\xed\xe0\xff \xed\xe0\xf1\xf2\xf0\xee\xe9\xea\xe0, \xed\xe5 "
    "\xf3\xf7\xe8\xf2\xfb\xe2\xe0\xe5\xf2\xf1\xff: ";

}  // namespace

void RunCheck::Configure(
    const std::function<std::string(const std::string&, const std::string&)>& read,
    const std::string& programFolder, const ReportFn& report) {
  folder_ = programFolder;
  report_ = report;
  status_.started = NowIso();
  verify_ = read("Check", "Verify") == "Y";
  // A value that does not read is said aloud and counts as absent: a typo must never switch
  // the check off without a word.
  const std::string timeout = read("Check", "Timeout");
  if (!timeout.empty() && !ParseTimeout(timeout, limitMs_)) {
    limitMs_ = 0;
    pending_.push_back({" Setting ignored: [Check] Timeout=" + timeout + " is not a valid value",
                        std::string(kLogBadSetting) + "[Check] Timeout=" + timeout});
  }
  const std::string minSize = read("Check", "MinSize");
  if (!minSize.empty() && !ParseMinSize(minSize, minSize_)) {
    minSize_ = 1;
    pending_.push_back({" Setting ignored: [Check] MinSize=" + minSize + " is not a valid value",
                        std::string(kLogBadSetting) + "[Check] MinSize=" + minSize});
  }
}

std::string RunCheck::Utf8(const std::string& ansi) const {
  return Utf8Of(platform::UnicodeOfAnsi(ansi));
}

std::string RunCheck::NowIso() const {
  const platform::LocalTime t = platform::Now();
  return IsoTime(t.year, t.month, t.day, t.hour, t.minute, t.second);
}

void RunCheck::RunWarning(const std::string& text) {
  if (!text.empty()) status_.warnings.push_back(Utf8(text));
}

void RunCheck::Begin() {
  for (const auto& line : pending_) report_(line.first, line.second);
  pending_.clear();
  if (!verify_) return;
  WriteStatus();
}

void RunCheck::BeforeJob(const JobInfo& job) {
  jobStarted_ = NowIso();
  jobClock_ = std::chrono::steady_clock::now();
  if (!verify_ || job.v77) return;
  // A result file left by an earlier run must not speak for this one.
  const std::string resultFile = ResultFileOf(job.arguments, job.folder, platform::PathSeparator());
  if (!resultFile.empty() && platform::FileExists(resultFile)) platform::RemoveFile(resultFile);
}

void RunCheck::AfterJob(const JobInfo& job, const platform::RunOutcome& outcome,
                        const std::string& warning,
                        const std::function<std::vector<std::string>()>& onOk,
                        const std::function<CopyOutcome()>& copy,
                        const std::function<UploadOutcome()>& upload) {
  if (outcome.timedOut)
    report_(" Timed out, ended: " + job.label, std::string(kLogTimedOut) + job.label);
  if (!verify_) {
    RecordUnchecked(job, outcome);
    return;
  }

  JobFacts f = FactsOf(job, outcome, limitMs_);
  f.minSize = minSize_;
  if (!job.v77) {
    f.resultFile = ResultFileOf(job.arguments, job.folder, platform::PathSeparator());
    f.hasResultFile = !f.resultFile.empty();
    std::string bytes;
    bool whole = false;
    // The number is at the start of a small file: a few KB are enough.
    if (f.hasResultFile && MyFunct::ReadFileStart(f.resultFile, 4096, bytes, whole))
      f.resultFileRead = ReadResultNumber(bytes, f.resultValue);
  }
  platform::FileStat st;
  f.fileExists = platform::StatFile(job.outputFile, st);
  f.size = st.size;
  // Reading a large archive takes a while: the window is served between its pieces.
  const Verdict v = Judge(f, [&] {
    return ZipFileProblem(job.outputFile, [] { platform::ApplicationProcessMessages(); });
  });
  Announce(job, v, f);
  // The good unload is copied before its old ones go; without a copy the job has failed, but
  // the unload is good and local retention still runs for it.
  CopyOutcome copied;
  Verdict last = v;
  if (v.result == Result::Ok && copy) {
    copied = copy();
    if (!copied.ok) last = {Result::NoCopy, copied.reason};
  }
  // The off-site copy is made even when the second copy failed; the first failure names it.
  UploadOutcome uploaded;
  if (v.result == Result::Ok && upload) {
    uploaded = upload();
    if (!uploaded.ok && last.result == Result::Ok) last = {Result::NoUpload, uploaded.reason};
  }
  std::vector<std::string> deleted;
  if (v.result == Result::Ok && onOk) deleted = onOk();
  Record(job, last, f, warning, deleted, copied, uploaded);
}

void RunCheck::RecordUnchecked(const JobInfo& job, const platform::RunOutcome& outcome) {
  // Only how the program ended is known: its exit code and its file are not judged.
  const JobFacts f = FactsOf(job, outcome, limitMs_);
  Verdict v;
  if (!f.started || f.timedOut || f.interrupted) v = Judge(f, nullptr);
  Record(job, v, f);
}

void RunCheck::NotStarted(const JobInfo& job, const std::string& reason) {
  jobStarted_ = NowIso();
  jobClock_ = std::chrono::steady_clock::now();
  JobFacts f;
  f.v77 = job.v77;
  f.file = job.outputFile;
  const Verdict v{Result::NoStart, reason};
  if (!verify_) {
    Record(job, v, f);
    return;
  }
  Announce(job, v, f);
  Record(job, v, f);
}

void RunCheck::Announce(const JobInfo& job, const Verdict& v, const JobFacts& f) {
  if (v.result == Result::Ok) {
    report_(" Unloaded: " + job.label + ", " + std::to_string(f.size) + " bytes",
            std::string(kLogOk) + job.label + ", " + std::to_string(f.size) + kLogBytes);
  } else {
    const std::string name = ResultName(v.result);
    report_(" FAILED (" + name + "): " + job.label + ", " + v.detail,
            std::string(kLogFailed) + name + "): " + job.label + ", " + v.detail);
  }
}

void RunCheck::Record(const JobInfo& job, const Verdict& v, const JobFacts& f,
                      const std::string& warning, const std::vector<std::string>& deleted,
                      const CopyOutcome& copied, const UploadOutcome& uploaded) {
  JobStatus j;
  j.label = Utf8(job.label);
  j.version = job.v77 ? "7.7" : "8";
  j.file = Utf8(job.outputFile);
  j.started = jobStarted_;
  j.seconds = std::chrono::duration_cast<std::chrono::seconds>(
                  std::chrono::steady_clock::now() - jobClock_)
                  .count();
  // An exit code is only the program's own when it ended by itself.
  j.hasExitCode = f.started && !f.timedOut && !f.interrupted;
  j.exitCode = f.exitCode;
  j.hasSize = f.fileExists;
  j.size = f.size;
  j.result = ResultName(v.result);
  j.detail = Utf8(v.detail);
  j.warning = Utf8(warning);
  for (const std::string& d : deleted) j.deleted.push_back(Utf8(d));
  j.hasCopy = copies_;
  if (copied.ok) j.copy = Utf8(copied.path);
  for (const std::string& d : copied.deleted) j.copyDeleted.push_back(Utf8(d));
  j.hasUpload = uploads_;
  if (uploaded.ok) j.upload = Utf8(uploaded.name);
  for (const std::string& d : uploaded.deleted) j.uploadDeleted.push_back(Utf8(d));
  status_.jobs.push_back(j);
  if (verify_) WriteStatus();
}

void RunCheck::Finish(bool interrupted) {
  status_.state = interrupted ? "interrupted" : "finished";
  status_.ended = NowIso();
  if (!verify_) return;
  exitCode_ = std::min(status_.Failed(), 250);
  WriteStatus();
}

void RunCheck::Broken(const std::string& error) {
  status_.state = "broken";
  status_.error = Utf8(error);
  status_.ended = NowIso();
  if (!verify_) return;
  exitCode_ = 255;
  try {
    WriteStatus();
  } catch (const std::exception&) {
    // The status cannot be written either: the error box says what happened.
  }
}

void RunCheck::Notified(const check::Notified& n) {
  status_.notified.push_back(n);
  if (!verify_) return;
  try {
    WriteStatus();
  } catch (const std::exception&) {
    // Only the record of a notification is lost; the run's own writes report their failures.
  }
}

void RunCheck::WriteStatus() {
  platform::WriteFileAtomic(folder_ + kStatusFileName, StatusJson(status_));
}

}  // namespace check
