#pragma once
// Shared between the Win32 backend's files only.
#include <windows.h>

#include <string>

namespace platform {
// The hidden application window: owner of the main window and of started programs.
HWND ApplicationWindow();
// Asks a WinHTTP session for TLS 1.2 and 1.3 beside 1.0 and 1.1, where the system has them.
void AskForSecureProtocols(void* session);
// Before a file of the program's own is made anew at `path`: a link, junction or second name
// someone made there goes, so that what it leads to is never written.
void RemoveForeignName(const std::string& path);
}  // namespace platform
