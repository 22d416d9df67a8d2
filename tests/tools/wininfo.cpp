// Reports how Dovrek's window stands on the desktop this program runs on, for the screenshot
// check (tests/screenshot/check.sh). Run under Wine beside a running Dovrek:
//
//   wininfo [--lines=N] [--timeout=MS]
//   wininfo --gone [--timeout=MS]
//
// waits up to MS milliseconds (default 60000) for a window of class TForm1 whose text box
// holds at least N lines (default 1), then prints one "name=value" line per measure:
//
//   found=1|0             whether such a window came within the time
//   caption=TEXT          the window's caption
//   dpi=N                 the screen's logical dots per inch
//   client=WxH            the size of its client area
//   window=X,Y,WxH        its outer rectangle on the desktop
//   topmost=0|1           whether it is always on top
//   visible=0|1           whether it is shown
//   memo=X,Y,WxH          the text box's rectangle on the desktop
//   line_height=N         the height of a line of the text box's font
//   line=TEXT             each line of the text box, in order (empty last line left out)
//   tray_window=0|1       whether the desktop has a notification area (Shell_TrayWnd)
//   tray_icon=0|1         whether the notification area holds the window's icon (id 0)
//   tray_icon_other=0|1   the same for an id the program never uses (expected 0)
//
// With --gone it waits instead until no such window is left and prints gone=1 (or gone=0 when
// one is still there at the end of the time).
//
// The tray icon is looked for by asking the notification area to modify it with nothing to
// change: that succeeds only for an icon that is there. Exit code 0 when found, 1 otherwise.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include "tests/support/win32_text.h"
#endif

#ifdef _WIN32
namespace {

using harness::TextOf;

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::string cur;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(cur);
      cur.clear();
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

bool TrayHasIcon(HWND owner, UINT id) {
  NOTIFYICONDATAA nid{};
  nid.cbSize = sizeof(nid);
  nid.hWnd = owner;
  nid.uID = id;
  nid.uFlags = 0;  // nothing to change
  return Shell_NotifyIconA(NIM_MODIFY, &nid) != FALSE;
}

int ScreenDpi() {
  HDC dc = GetDC(nullptr);
  int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 0;
  if (dc) ReleaseDC(nullptr, dc);
  return dpi;
}

int LineHeight(HWND memo) {
  HDC dc = GetDC(memo);
  if (!dc) return 0;
  HFONT font = reinterpret_cast<HFONT>(SendMessageA(memo, WM_GETFONT, 0, 0));
  HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
  TEXTMETRICA tm{};
  GetTextMetricsA(dc, &tm);
  if (old) SelectObject(dc, old);
  ReleaseDC(memo, dc);
  return static_cast<int>(tm.tmHeight);
}

std::string RectText(const RECT& r, bool withPos) {
  std::string s;
  if (withPos) s = std::to_string(r.left) + "," + std::to_string(r.top) + ",";
  return s + std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t wantLines = 1;
  int timeoutMs = 60000;
  bool gone = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--gone") == 0) gone = true;
    else if (std::strncmp(argv[i], "--lines=", 8) == 0) wantLines = std::strtoul(argv[i] + 8, nullptr, 10);
    else if (std::strncmp(argv[i], "--timeout=", 10) == 0) timeoutMs = std::atoi(argv[i] + 10);
  }

  if (gone) {
    int waited = 0;
    while (FindWindowA("TForm1", nullptr) && waited < timeoutMs) {
      Sleep(100);
      waited += 100;
    }
    const bool closed = FindWindowA("TForm1", nullptr) == nullptr;
    std::printf("gone=%d\n", closed ? 1 : 0);
    return closed ? 0 : 1;
  }

  HWND form = nullptr, memo = nullptr;
  std::vector<std::string> lines;
  for (int waited = 0;; waited += 100) {
    form = FindWindowA("TForm1", nullptr);
    memo = form ? FindWindowExA(form, nullptr, "EDIT", nullptr) : nullptr;
    lines = memo ? LinesOf(TextOf(memo)) : std::vector<std::string>();
    if (memo && lines.size() >= wantLines) break;
    if (waited >= timeoutMs) {
      std::printf("found=0\n");
      for (const std::string& l : lines) std::printf("line=%s\n", l.c_str());
      return 1;
    }
    Sleep(100);
  }

  RECT client{}, outer{}, memoRect{};
  GetClientRect(form, &client);
  GetWindowRect(form, &outer);
  GetWindowRect(memo, &memoRect);
  LONG_PTR ex = GetWindowLongPtrA(form, GWL_EXSTYLE);

  std::printf("found=1\n");
  std::printf("caption=%s\n", TextOf(form).c_str());
  std::printf("dpi=%d\n", ScreenDpi());
  std::printf("client=%s\n", RectText(client, false).c_str());
  std::printf("window=%s\n", RectText(outer, true).c_str());
  std::printf("topmost=%d\n", (ex & WS_EX_TOPMOST) ? 1 : 0);
  std::printf("visible=%d\n", IsWindowVisible(form) ? 1 : 0);
  std::printf("memo=%s\n", RectText(memoRect, true).c_str());
  std::printf("line_height=%d\n", LineHeight(memo));
  for (const std::string& l : lines) std::printf("line=%s\n", l.c_str());
  std::printf("tray_window=%d\n", FindWindowA("Shell_TrayWnd", nullptr) ? 1 : 0);
  std::printf("tray_icon=%d\n", TrayHasIcon(form, 0) ? 1 : 0);
  std::printf("tray_icon_other=%d\n", TrayHasIcon(form, 77) ? 1 : 0);
  return 0;
}

#else

int main() {
  std::printf("wininfo: Windows only; nothing to report on this system\n");
  return 0;
}

#endif
