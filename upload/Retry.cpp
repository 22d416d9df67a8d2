#include "upload/Retry.h"

#include <chrono>

#include "platform/platform.h"

namespace upload {

const std::uint64_t kRetryDelaysMs[2] = {5000, 20000};
const char kTimedOut[] = "timed out";
const char kInterrupted[] = "the window was closed while it ran";

Clock SystemClock() {
  Clock c;
  c.nowMs = [] {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
  };
  c.wait = platform::WaitServing;
  return c;
}

Attempt Retried(const std::function<Attempt()>& attempt, const Clock& clock,
                std::uint64_t deadlineMs, bool& interrupted) {
  interrupted = false;
  Attempt a = attempt();
  for (std::uint64_t delay : kRetryDelaysMs) {
    if (a.kind != Attempt::Kind::Again) return a;
    if (deadlineMs != 0 && clock.nowMs() + delay >= deadlineMs) return Attempt::Fail(kTimedOut);
    if (!clock.wait(delay)) {
      interrupted = true;
      return Attempt::Fail(kInterrupted);
    }
    a = attempt();
  }
  if (a.kind == Attempt::Kind::Again) a.kind = Attempt::Kind::Fail;
  return a;
}

}  // namespace upload
