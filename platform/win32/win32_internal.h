#pragma once
// Shared between the Win32 backend's files only.
#include <windows.h>

namespace platform {
// The hidden application window: owner of the main window and of started programs.
HWND ApplicationWindow();
}  // namespace platform
