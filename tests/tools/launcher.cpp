// Keeps stand-ins for running programs alive under chosen names and records how each ended.
//
//   launcher              reads "launcher.plan" beside itself (one executable name a line),
//                         copies itself beside itself under each name and starts the copies;
//                         writes "ready" once all run, keeps "ended" up to date with
//                         "NAME<TAB>exit N" or "NAME<TAB>signal N" lines in plan order, and
//                         when a file "stop" appears ends the survivors, records them as
//                         "NAME<TAB>running" and exits.
//   NAME sleep MARKER     the stand-in: creates MARKER, then sleeps (two minutes at most).
//   anything else         exits 0 at once, as a program that was only started.
//
// Nothing here is killed by the launcher except its own stand-ins, and after two minutes
// without "stop" it gives up, so that a broken test leaves nothing running.

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

const int kGiveUpMs = 120000;

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

void WriteAll(const std::string& path, const std::string& text);

struct Child {
  std::string name;
  std::string state;  // "" while it runs
#ifdef _WIN32
  HANDLE process = nullptr;
#else
  pid_t pid = 0;
#endif
};

#ifdef _WIN32

const char kSep = '\\';

std::string SelfPath() {
  char buf[MAX_PATH * 4];
  DWORD n = GetModuleFileNameA(nullptr, buf, sizeof(buf));
  return std::string(buf, n);
}

void WriteAll(const std::string& path, const std::string& text) {
  std::string tmp = path + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << text;
  }
  MoveFileExA(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

void SleepMs(int ms) { Sleep(static_cast<DWORD>(ms)); }

bool CopySelf(const std::string& to) { return CopyFileA(SelfPath().c_str(), to.c_str(), FALSE); }

HANDLE g_job = nullptr;

bool StartChild(Child& c, const std::string& path, const std::string& marker) {
  if (!g_job) {
    // Should the launcher itself be ended, its stand-ins go with it.
    g_job = CreateJobObjectA(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION li{};
    li.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (g_job) SetInformationJobObject(g_job, JobObjectExtendedLimitInformation, &li, sizeof(li));
  }
  std::string cmd = "\"" + path + "\" sleep \"" + marker + "\"";
  STARTUPINFOA si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(path.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi))
    return false;
  if (g_job) AssignProcessToJobObject(g_job, pi.hProcess);
  CloseHandle(pi.hThread);
  c.process = pi.hProcess;
  return true;
}

// The child's end as "exit N", or "" while it runs.
std::string Poll(Child& c) {
  if (WaitForSingleObject(c.process, 0) != WAIT_OBJECT_0) return std::string();
  DWORD code = 0;
  GetExitCodeProcess(c.process, &code);
  CloseHandle(c.process);
  c.process = nullptr;
  return "exit " + std::to_string(code);
}

void EndChild(Child& c) {
  TerminateProcess(c.process, 99);
  WaitForSingleObject(c.process, 5000);
  CloseHandle(c.process);
  c.process = nullptr;
}

int Sleeper(const std::string& marker) {
  WriteAll(marker, "up");
  Sleep(kGiveUpMs);
  return 0;
}

#else

const char kSep = '/';

std::string SelfPath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf));
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

void WriteAll(const std::string& path, const std::string& text) {
  std::string tmp = path + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << text;
  }
  rename(tmp.c_str(), path.c_str());
}

void SleepMs(int ms) { usleep(static_cast<useconds_t>(ms) * 1000); }

bool CopySelf(const std::string& to) {
  std::ofstream f(to, std::ios::binary | std::ios::trunc);
  f << ReadAll(SelfPath());
  f.close();
  return f.good() && chmod(to.c_str(), 0755) == 0;
}

bool StartChild(Child& c, const std::string& path, const std::string& marker) {
  char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("sleep"),
                  const_cast<char*>(marker.c_str()), nullptr};
  // posix_spawn returns once the new program runs, so its name is already the stand-in's.
  return posix_spawn(&c.pid, path.c_str(), nullptr, nullptr, argv, environ) == 0;
}

std::string Poll(Child& c) {
  int status = 0;
  if (waitpid(c.pid, &status, WNOHANG) != c.pid) return std::string();
  c.pid = 0;
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "exit " + std::to_string(WEXITSTATUS(status));
}

void EndChild(Child& c) {
  kill(c.pid, SIGKILL);
  waitpid(c.pid, nullptr, 0);
  c.pid = 0;
}

int Sleeper(const std::string& marker) {
  // Should the launcher itself be ended, its stand-ins go with it.
  pid_t parent = getppid();
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) return 0;
  WriteAll(marker, "up");
  sleep(kGiveUpMs / 1000);
  return 0;
}

#endif

std::string Record(const std::vector<Child>& children, bool all) {
  std::string text;
  for (const Child& c : children)
    if (all || !c.state.empty()) text += c.name + "\t" + (c.state.empty() ? "running" : c.state) + "\n";
  return text;
}

int Launch() {
  const std::string self = SelfPath();
  const std::string dir = self.substr(0, self.find_last_of(kSep) + 1);
  std::vector<Child> children;
  std::istringstream plan(ReadAll(dir + "launcher.plan"));
  for (std::string line; std::getline(plan, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    Child c;
    c.name = line;
    const std::string path = dir + line;
    if (!CopySelf(path) || !StartChild(c, path, path + ".up")) {
      std::fprintf(stderr, "launcher: cannot start %s\n", path.c_str());
      c.state = "failed";
    }
    children.push_back(c);
  }

  int waited = 0;
  for (const Child& c : children)
    while (c.state.empty() && !Exists(dir + c.name + ".up") && waited < 20000) {
      SleepMs(20);
      waited += 20;
    }
  WriteAll(dir + "ready", Record(children, true));

  std::string last;
  for (int t = 0; t < kGiveUpMs && !Exists(dir + "stop"); t += 20) {
    for (Child& c : children)
      if (c.state.empty()) c.state = Poll(c);
    std::string now = Record(children, false);
    if (now != last) WriteAll(dir + "ended", last = now);
    SleepMs(20);
  }
  // A last look, so that an end that came with "stop" is not taken for a survivor.
  for (Child& c : children)
    if (c.state.empty()) c.state = Poll(c);
  std::string final = Record(children, true);
  for (Child& c : children)
    if (c.state.empty()) EndChild(c);
  WriteAll(dir + "ended", final);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 1) return Launch();
  if (argc == 3 && std::string(argv[1]) == "sleep") return Sleeper(argv[2]);
  return 0;
}
