// Starting a job's program and waiting for it without spending the processor: the end of the
// child and the closing signals are taken with sigwait.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <csignal>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/posix_internal.h"

extern char** environ;

namespace platform {

// The parameter text cut into arguments by the rules Windows programs read their command line
// with: blanks separate, double quotes group, 2n backslashes before a quote give n and the
// quote is special, 2n+1 give n and a literal quote, other backslashes stand as they are.
std::vector<std::string> SplitWindowsArguments(const std::string& text) {
  std::vector<std::string> args;
  std::size_t i = 0;
  const std::size_t n = text.size();
  for (;;) {
    while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n) {
      char c = text[i];
      if (!quoted && (c == ' ' || c == '\t')) break;
      if (c == '\\') {
        std::size_t slashes = 0;
        while (i < n && text[i] == '\\') {
          ++slashes;
          ++i;
        }
        if (i < n && text[i] == '"') {
          arg.append(slashes / 2, '\\');
          if (slashes % 2 == 1) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(slashes, '\\');
        }
        continue;
      }
      if (c == '"') {
        // Inside quotes, a doubled quote stands for one literal quote.
        if (quoted && i + 1 < n && text[i + 1] == '"') {
          arg += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg += c;
      ++i;
    }
    args.push_back(arg);
  }
  return args;
}

namespace {

std::string Absolute(const std::string& program) {
  if (program.empty() || program[0] == '/' || program.find('/') == std::string::npos)
    return program;
  char cwd[4096];
  if (!getcwd(cwd, sizeof(cwd))) return program;
  return std::string(cwd) + "/" + program;
}

int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

RunOutcome RunAndWaitLimited(const std::string& program, const std::string& parameters,
                             const std::string& folder, std::uint64_t limitMs) {
  RunOutcome out;
  if (program.empty() || program.size() >= PATH_MAX || folder.size() >= PATH_MAX) return out;
  const std::string path = Absolute(program);
  std::vector<std::string> args = SplitWindowsArguments(parameters);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());

  // The child starts with no blocked signals and default dispositions, whatever ours are.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  // A job that may have to be ended gets a process group of its own, so that whatever it
  // started ends with it.
  if (limitMs > 0) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);

  pid_t pid = 0;
  int err = posix_spawnp(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (err != 0) return out;
  out.started = true;

  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += static_cast<time_t>(limitMs / 1000);
  deadline.tv_nsec += static_cast<long>(limitMs % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }

  const sigset_t set = BlockedSignals();
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      out.exitCode = ExitCodeOf(status);
      return out;
    }
    if (done < 0 && errno != EINTR) {
      out.started = false;
      return out;
    }
    int sig;
    if (limitMs == 0) {
      sig = sigwaitinfo(&set, nullptr);
    } else {
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      timespec left{deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
      if (left.tv_nsec < 0) {
        left.tv_sec -= 1;
        left.tv_nsec += 1000000000L;
      }
      if (left.tv_sec < 0) {
        sig = -1;
        errno = EAGAIN;
      } else {
        sig = sigtimedwait(&set, nullptr, &left);
      }
      if (sig < 0 && errno == EAGAIN) {
        // Past the limit: the job and everything in its group end now.
        kill(-pid, SIGKILL);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        out.timedOut = true;
        return out;
      }
    }
    if (IsCloseSignal(sig)) {
      // The window was closed: stop waiting at once; the job goes on by itself.
      MarkTerminated();
      out.interrupted = true;
      return out;
    }
  }
}

int RunAndWait(const std::string& program, const std::string& parameters,
               const std::string& folder) {
  const RunOutcome r = RunAndWaitLimited(program, parameters, folder, 0);
  return r.started && !r.interrupted ? r.exitCode : -1;
}

}  // namespace platform
