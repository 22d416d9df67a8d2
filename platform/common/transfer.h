#pragma once
// Whether an exchange still moves: the decision both backends' transfers take from the counts
// of bytes sent and received as they go. Pure: the time and the counts are given.

#include <cstdint>
#include <string>

namespace platform {

// One exchange's pace. While a body is being sent or received, fewer than `leastRate` bytes a
// second over `windowMs` is a stall; once the request is sent whole and before the answer
// begins (the server works on what it has), the wait is limited by `answerMs` alone.
class Pace {
 public:
  Pace(std::uint64_t windowMs, std::uint64_t leastRate, std::uint64_t answerMs)
      : windowMs_(windowMs), leastBytes_(leastRate * windowMs / 1000), answerMs_(answerMs) {}

  // At `nowMs`, with `moved` bytes sent and received so far: true once the exchange stalled.
  // `sentWhole`: the request's body (if any) has gone whole; `answered`: the answer has begun.
  bool Stalled(std::uint64_t nowMs, std::uint64_t moved, bool sentWhole, bool answered) {
    const bool waiting = sentWhole && !answered;
    if (!started_ || waiting != waiting_ || moved < markBytes_) {
      started_ = true;
      waiting_ = waiting;
      markAt_ = nowMs;
      markBytes_ = moved;
    }
    const std::uint64_t spent = nowMs - markAt_;
    if (waiting) return answerMs_ > 0 && spent >= answerMs_;
    if (windowMs_ == 0) return false;
    if (moved - markBytes_ >= leastBytes_ && moved > markBytes_) {
      // Enough in this window: the next one begins.
      markAt_ = nowMs;
      markBytes_ = moved;
      return false;
    }
    return spent >= windowMs_;
  }

 private:
  std::uint64_t windowMs_, leastBytes_, answerMs_;
  bool started_ = false, waiting_ = false;
  std::uint64_t markAt_ = 0, markBytes_ = 0;
};

// Whether an http(s) URL points at this computer's loopback by name or address (localhost,
// 127.0.0.1, [::1]), which no proxy stands in front of.
inline bool IsLoopbackUrl(const std::string& url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string::npos) return false;
  const std::size_t begin = scheme + 3;
  std::size_t end = url.find_first_of("/?#", begin);
  if (end == std::string::npos) end = url.size();
  std::string host = url.substr(begin, end - begin);
  const std::size_t at = host.rfind('@');
  if (at != std::string::npos) host.erase(0, at + 1);
  if (!host.empty() && host[0] == '[') {
    host = host.substr(0, host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  for (char& c : host) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

}  // namespace platform
