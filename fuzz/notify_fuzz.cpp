// The placeholders of the notifications: any bytes of the ANSI code page in a label come out
// of a URL as percent-encoding that decodes back to the summary, and out of a JSON body as a
// string's content that parses back to it; a URL's host never holds more than the host.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "check/Status.h"
#include "notify/Notify.h"
#include "notify/Summary.h"
#include "platform/platform.h"
#include "tests/support/json.h"

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  // A label and a detail (ANSI bytes), then a template, apart at NUL bytes.
  const std::size_t a = input.find('\0');
  const std::string label = input.substr(0, a);
  const std::size_t b = a == std::string::npos ? a : input.find('\0', a + 1);
  const std::string detail = a == std::string::npos ? "" : input.substr(a + 1, b - a - 1);
  const std::string text = b == std::string::npos ? "" : input.substr(b + 1);

  check::RunStatus status;
  status.state = "finished";
  check::JobStatus job;
  job.label = check::Utf8Of(platform::UnicodeOfAnsi(label));
  job.detail = check::Utf8Of(platform::UnicodeOfAnsi(detail));
  job.result = "exit";
  status.jobs.push_back(job);
  const notify::Values values = notify::ValuesOf("SRV1", status, 1);

  const std::string url = notify::Expand("{summary}", values, notify::Context::Url);
  std::string decoded;
  for (std::size_t i = 0; i < url.size(); ++i) {
    const char c = url[i];
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                       (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      decoded += c;
      continue;
    }
    if (c != '%' || i + 2 >= url.size() || HexDigit(url[i + 1]) < 0 || HexDigit(url[i + 2]) < 0)
      std::abort();
    decoded += static_cast<char>(HexDigit(url[i + 1]) * 16 + HexDigit(url[i + 2]));
    i += 2;
  }
  if (decoded != values.summary) std::abort();

  json::Value v;
  if (!json::Parse("\"" + notify::Expand("{summary}", values, notify::Context::Json) + "\"", v) ||
      v.text != values.summary)
    std::abort();

  // Any template: known names replaced, the rest as written, nothing lost.
  const std::string plain = notify::Expand(text, values, notify::Context::Plain);
  if (text.find('{') == std::string::npos && plain != text) std::abort();
  notify::Expand(text, values, notify::BodyContext(text));
  notify::Expand(text, values, notify::Context::Url);

  if (notify::ValidUrl(text)) {
    const std::string host = notify::HostOf(text);
    if (host.empty() || host.find_first_of("/?#@ ") != std::string::npos) std::abort();
  }
  return 0;
}
