#pragma once
// An elevated window hears a message that lower processes send (Explorer's TaskbarCreated) only
// when it lets it through the system's filter: per window where the system has that call (7 and
// later), else for the whole process (Vista); XP has neither and filters nothing.

namespace platform {

// `perWindow` and `perProcess` are the system's calls, null where it lacks them. True when the
// message gets through.
template <typename PerWindow, typename PerProcess>
bool LetMessageThrough(PerWindow perWindow, PerProcess perProcess) {
  if (perWindow) return perWindow();
  if (perProcess) return perProcess();
  return true;
}

}  // namespace platform
