// Entry: one copy per session, the main window, the message loop.

#include "form/UDovrek.h"
#include "platform/platform.h"

int main() {
  try {
    // A second copy ends at once, without a window or a message.
    if (!platform::AcquireInstanceLock("DovrekProgram")) return 0;
    platform::ApplicationInitialize(TitleFromExecutable(platform::ExecutablePath()));
    TForm1 form;
    Form1 = &form;
    platform::ApplicationRun();
    Form1 = nullptr;
  } catch (...) {
  }
  return ExitCode;
}
