#include "check/Status.h"

#include "myfunct/MyFunct.h"


namespace check {

int RunStatus::Failed() const {
  int n = 0;
  for (const JobStatus& j : jobs)
    if (j.result != "ok") ++n;
  return n;
}

std::string Utf8Of(const std::u16string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // a lone surrogate is no character
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string JsonString(const std::string& utf8) {
  std::string out = "\"";
  for (unsigned char c : utf8) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u" + MyFunct::Hex(c, 4);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Formatted by hand, as everywhere: the C library's formatting would take a large part of the
// executable.
std::string IsoTime(int year, int month, int day, int hour, int minute, int second) {
  const auto two = [](int v) { return std::string(1, static_cast<char>('0' + v / 10 % 10)) +
                                      static_cast<char>('0' + v % 10); };
  std::string y = std::to_string(year);
  while (y.size() < 4) y.insert(y.begin(), '0');
  return y + "-" + two(month) + "-" + two(day) + "T" + two(hour) + ":" + two(minute) + ":" +
         two(second);
}

namespace {

std::string OrNull(const std::string& s) { return s.empty() ? "null" : JsonString(s); }

std::string JobJson(const JobStatus& j) {
  std::string s = "    {\"label\": " + JsonString(j.label) + ", \"version\": " +
                  JsonString(j.version) + ", \"file\": " + JsonString(j.file) + ",\n";
  s += "     \"started\": " + JsonString(j.started) + ", \"seconds\": " +
       std::to_string(j.seconds) +
       ", \"exitCode\": " + (j.hasExitCode ? std::to_string(j.exitCode) : "null") +
       ", \"size\": " + (j.hasSize ? std::to_string(j.size) : "null") + ",\n";
  s += "     \"result\": " + JsonString(j.result) + ", \"detail\": " + JsonString(j.detail);
  if (!j.warning.empty()) s += ", \"warning\": " + JsonString(j.warning);
  if (!j.deleted.empty()) {
    s += ", \"deleted\": [";
    for (std::size_t i = 0; i < j.deleted.size(); ++i)
      s += (i ? ", " : "") + JsonString(j.deleted[i]);
    s += "]";
  }
  if (j.hasCopy) s += ", \"copy\": " + OrNull(j.copy);
  if (!j.copyDeleted.empty()) {
    s += ", \"copyDeleted\": [";
    for (std::size_t i = 0; i < j.copyDeleted.size(); ++i)
      s += (i ? ", " : "") + JsonString(j.copyDeleted[i]);
    s += "]";
  }
  if (j.hasUpload) s += ", \"upload\": " + OrNull(j.upload);
  if (!j.uploadDeleted.empty()) {
    s += ", \"uploadDeleted\": [";
    for (std::size_t i = 0; i < j.uploadDeleted.size(); ++i)
      s += (i ? ", " : "") + JsonString(j.uploadDeleted[i]);
    s += "]";
  }
  return s + "}";
}

}  // namespace

bool LeftRunning(const std::string& json, std::string& started) {
  const std::string head = "{\n  \"state\": \"running\",\n  \"started\": \"";
  if (json.compare(0, head.size(), head) != 0) return false;
  const std::size_t end = json.find('"', head.size());
  if (end == std::string::npos) return false;
  started = json.substr(head.size(), end - head.size());
  return true;
}

std::string StatusJson(const RunStatus& st) {
  std::string s = "{\n";
  s += "  \"state\": " + JsonString(st.state) + ",\n";
  s += "  \"started\": " + OrNull(st.started) + ",\n";
  s += "  \"ended\": " + OrNull(st.ended) + ",\n";
  if (st.state == "broken") s += "  \"error\": " + JsonString(st.error) + ",\n";
  if (!st.warnings.empty()) {
    s += "  \"warnings\": [";
    for (std::size_t i = 0; i < st.warnings.size(); ++i)
      s += (i ? ", " : "") + JsonString(st.warnings[i]);
    s += "],\n";
  }
  s += "  \"failed\": " + std::to_string(st.Failed()) + ",\n";
  s += "  \"jobs\": [";
  for (std::size_t i = 0; i < st.jobs.size(); ++i) s += (i ? ",\n" : "\n") + JobJson(st.jobs[i]);
  s += st.jobs.empty() ? "]" : "\n  ]";
  if (!st.notified.empty()) {
    s += ",\n  \"notified\": [";
    for (std::size_t i = 0; i < st.notified.size(); ++i) {
      const Notified& n = st.notified[i];
      s += std::string(i ? ",\n" : "\n") + "    {\"event\": " + JsonString(n.event) +
           ", \"host\": " + JsonString(n.host) + ", \"result\": " + JsonString(n.result) +
           ", \"detail\": " + JsonString(n.detail) + "}";
    }
    s += "\n  ]";
  }
  return s + "\n}\n";
}

}  // namespace check
