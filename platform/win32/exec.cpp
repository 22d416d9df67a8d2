// Starting a job's program hidden and waiting for it without spending the processor.

#include <windows.h>
#include <shellapi.h>

#include <string>

#include "platform/platform.h"
#include "platform/win32/win32_internal.h"

namespace platform {

int RunAndWait(const std::string& program, const std::string& parameters,
               const std::string& folder) {
  SHELLEXECUTEINFOA sei{};
  sei.cbSize = sizeof(sei);
  // No error box from the shell: nobody is there at night to dismiss it.
  sei.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  sei.hwnd = ApplicationWindow();
  sei.lpFile = program.c_str();
  sei.lpParameters = parameters.c_str();
  sei.lpDirectory = folder.c_str();
  sei.nShow = SW_HIDE;
  if (!ShellExecuteExA(&sei)) return -1;
  // Handed over to a program that was already running: nothing to wait for.
  if (!sei.hProcess) return 0;

  HANDLE process = sei.hProcess;
  for (;;) {
    DWORD r = MsgWaitForMultipleObjectsEx(1, &process, INFINITE, QS_ALLINPUT,
                                          MWMO_INPUTAVAILABLE);
    if (r == WAIT_OBJECT_0) break;
    if (r == WAIT_OBJECT_0 + 1) {
      ApplicationProcessMessages();
      if (ApplicationTerminated()) break;
      continue;
    }
    // The wait itself failed: fall back to waiting on the process alone, in slices, so the
    // window is still served.
    if (WaitForSingleObject(process, 100) == WAIT_OBJECT_0) break;
    ApplicationProcessMessages();
    if (ApplicationTerminated()) break;
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) code = static_cast<DWORD>(-1);
  CloseHandle(process);
  return static_cast<int>(code);
}

}  // namespace platform
