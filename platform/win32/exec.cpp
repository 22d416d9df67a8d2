// Starting a job's program hidden and waiting for it without spending the processor.

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/win32_internal.h"

namespace platform {

namespace {

// The exit code the clean-up ends 1C programs with; a job past its limit gets the same.
const UINT kEndedExitCode = 4;

bool CreationTime(HANDLE process, ULONGLONG& when) {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return false;
  when = (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
  return true;
}

// Ends a job's program and everything it started. The job object holds what was started after
// the program was put in it; the process list finds the rest (and everything, where the system
// would not let us make a job, as when we run inside one ourselves). A process counts as the
// program's only when it was created after it, so a recycled identifier is never followed.
void EndProcessTree(HANDLE root, HANDLE job) {
  if (job) TerminateJobObject(job, kEndedExitCode);
  ULONGLONG rootCreated = 0;
  const bool known = CreationTime(root, rootCreated);
  std::vector<DWORD> tree{GetProcessId(root)};
  const std::vector<ProcessEntry> all = ProcessSnapshot();
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const ProcessEntry& e : all) {
      if (e.parentProcessId != tree[i] || e.processId == tree[i] ||
          e.processId == GetCurrentProcessId())
        continue;
      if (std::find(tree.begin(), tree.end(), e.processId) != tree.end()) continue;
      HANDLE h = OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION, FALSE, e.processId);
      if (!h) continue;
      ULONGLONG created = 0;
      if (known && CreationTime(h, created) && created >= rootCreated) {
        tree.push_back(e.processId);
        TerminateProcess(h, kEndedExitCode);
      }
      CloseHandle(h);
    }
  }
  TerminateProcess(root, kEndedExitCode);
  WaitForSingleObject(root, 10000);
}

}  // namespace

RunOutcome RunAndWaitLimited(const std::string& program, const std::string& parameters,
                             const std::string& folder, std::uint64_t limitMs) {
  RunOutcome out;
  // The shell overflows its own stack on a path past the system's limit: such a job cannot run
  // and is never handed to it.
  if (program.size() >= MAX_PATH || folder.size() >= MAX_PATH) return out;

  SHELLEXECUTEINFOA sei{};
  sei.cbSize = sizeof(sei);
  // No error box from the shell: nobody is there at night to dismiss it.
  sei.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  sei.hwnd = ApplicationWindow();
  sei.lpFile = program.c_str();
  sei.lpParameters = parameters.c_str();
  sei.lpDirectory = folder.c_str();
  sei.nShow = SW_HIDE;
  if (!ShellExecuteExA(&sei)) return out;
  out.started = true;
  // Handed over to a program that was already running: nothing to wait for.
  if (!sei.hProcess) {
    out.exitCode = 0;
    return out;
  }

  HANDLE process = sei.hProcess;
  HANDLE job = nullptr;
  if (limitMs > 0) {
    job = CreateJobObjectA(nullptr, nullptr);
    if (job && !AssignProcessToJobObject(job, process)) {
      CloseHandle(job);
      job = nullptr;
    }
  }
  // The wait's own limit counts down; the tick count wraps, which unsigned differences survive.
  const DWORD limit = limitMs >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(limitMs);
  const DWORD begun = GetTickCount();
  for (;;) {
    DWORD wait = INFINITE;
    if (limitMs > 0) {
      const DWORD spent = GetTickCount() - begun;
      wait = spent >= limit ? 0 : limit - spent;
    }
    DWORD r = MsgWaitForMultipleObjectsEx(1, &process, wait, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (r == WAIT_OBJECT_0) break;
    if (r == WAIT_TIMEOUT) {
      EndProcessTree(process, job);
      out.timedOut = true;
      break;
    }
    if (r == WAIT_OBJECT_0 + 1) {
      ApplicationProcessMessages();
      if (ApplicationTerminated()) {
        out.interrupted = true;
        break;
      }
      continue;
    }
    // The wait itself failed: fall back to waiting on the process alone, in slices, so the
    // window is still served.
    if (WaitForSingleObject(process, 100) == WAIT_OBJECT_0) break;
    ApplicationProcessMessages();
    if (ApplicationTerminated()) {
      out.interrupted = true;
      break;
    }
    if (limitMs > 0 && GetTickCount() - begun >= limit) {
      EndProcessTree(process, job);
      out.timedOut = true;
      break;
    }
  }
  if (!out.timedOut && !out.interrupted) {
    DWORD code = 0;
    out.exitCode = GetExitCodeProcess(process, &code) ? static_cast<int>(code) : -1;
  }
  if (job) CloseHandle(job);
  CloseHandle(process);
  return out;
}

int RunAndWait(const std::string& program, const std::string& parameters,
               const std::string& folder) {
  const RunOutcome r = RunAndWaitLimited(program, parameters, folder, 0);
  return r.started && !r.interrupted ? r.exitCode : -1;
}

}  // namespace platform
