#pragma once
// Sending again: a transient failure (a network error, a time-out, a 5xx answer, a part that
// came back different) is tried again after 5 s and after 20 s, within the deadline, as the
// notifications are. The clock is passed in, so that the waits are driven in the tests.

#include <cstdint>
#include <functional>
#include <string>

namespace upload {

struct Clock {
  std::function<std::uint64_t()> nowMs;  // a steady count of milliseconds
  // Waits that long with the window served; false when the window was closed meanwhile.
  std::function<bool(std::uint64_t ms)> wait;
};

// The system's clock, the window served while it waits.
Clock SystemClock();

// One try: done, failed for good, or worth another.
struct Attempt {
  enum class Kind { Done, Again, Fail } kind = Kind::Done;
  std::string reason;  // why not, for Again and Fail
  static Attempt Done() { return Attempt(); }
  static Attempt Again(const std::string& why) { return {Kind::Again, why}; }
  static Attempt Fail(const std::string& why) { return {Kind::Fail, why}; }
};

// The waits before the second and the third try.
extern const std::uint64_t kRetryDelaysMs[2];

// The reason of an upload whose time ran out.
extern const char kTimedOut[];
// The reason of one cut short by the window being closed.
extern const char kInterrupted[];

// Runs `attempt` until it is done, fails for good, or its third try is not done either; a wait
// that would end past `deadlineMs` (0: none) is not begun, the result then "timed out".
// `interrupted` is set when the window was closed during a wait.
Attempt Retried(const std::function<Attempt()>& attempt, const Clock& clock,
                std::uint64_t deadlineMs, bool& interrupted);

}  // namespace upload
