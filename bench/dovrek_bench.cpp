// Measures what Dovrek costs while it runs jobs, against a plain command script running the same
// jobs: the processor time it spends while a job runs, the pause between one job's end and the
// next one's start, the time to the first job, and the peak memory. Natively it runs
// build/native/Dovrek against `sh`; under Wine, Dovrek.exe against `cmd /c` with `start /wait`.
// The jobs are the stand-in of the tests, which records when it started and ended.
//
// Not a test: it asserts nothing and prints figures of this machine at this moment.

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <fstream>
#include <memory>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Options {
  std::string nativeDovrek, nativeStandin, wineDovrek, wineStandin, work;
  int jobs = 3;
  long sleepMs = 3000;
  int repeat = 3;
};

// One way of running the jobs: a backend and either Dovrek or a plain script.
struct Method {
  std::string name;
  bool wine = false;
  bool script = false;
  std::string dir;                // the program folder of this method's copy
  std::string rec;                // what the stand-in records
  std::string cfg;                // what the stand-in obeys
  std::vector<std::string> argv;  // how the run is started
};

// What the program was seen doing, every poll, while it ran.
struct Sample {
  long long ms;
  long long programTicks;
  long long serverTicks;
};

struct Job {
  long long started = 0, ended = 0;
};

struct Run {
  long sleepMs = 0;
  double cpuMs = 0;          // the program's own and its reaped children's, from wait4
  long maxRssKb = 0;         // from wait4, so it includes reaped children
  long hwmKb = 0;            // the program's own peak resident set, last seen in /proc
  double serverCpuMs = -1;   // the wineserver's over the whole run
  double waitedMs = 0;       // the jobs' own running time, as they recorded it
  double firstStartMs = 0;   // from the program's start to its first job's start
  std::vector<double> gapsMs;
  double sampledCpuMs = 0, sampledServerMs = 0, sampledWindowMs = 0;  // inside the jobs
  double wallMs = 0;
  int jobsSeen = 0;
};

long long NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

const double kTickMs = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
  if (!f) throw std::runtime_error("cannot write " + path);
}

void Copy(const std::string& from, const std::string& to) {
  WriteFile(to, ReadFile(from));
  if (chmod(to.c_str(), 0755) != 0) throw std::runtime_error("cannot chmod " + to);
}

void MakeDirs(const std::string& path) {
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      std::string part = path.substr(0, i);
      if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
        throw std::runtime_error("cannot make " + part);
    }
  }
}

std::string WindowsPath(const std::string& path) {
  std::string out = "Z:" + path;
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[4096];
  if (!getcwd(cwd, sizeof(cwd))) throw std::runtime_error("no working folder");
  return std::string(cwd) + "/" + path;
}

// utime + stime of a live process, in clock ticks; -1 once it is gone.
long long ProcessTicks(pid_t pid) {
  if (pid <= 0) return -1;
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream in(stat.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  // After the command name: state is field 3, utime 14, stime 15.
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i == 14) utime = std::atoll(field.c_str());
    if (i == 15) stime = std::atoll(field.c_str());
  }
  return utime + stime;
}

long HighWaterKb(pid_t pid) {
  std::istringstream in(ReadFile("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// The wineserver of a prefix works in a folder named after the prefix's device and inode.
pid_t FindWineServer(const std::string& prefix) {
  struct stat st {};
  if (prefix.empty() || stat(prefix.c_str(), &st) != 0) return 0;
  char suffix[64];
  std::snprintf(suffix, sizeof(suffix), "/server-%llx-%llx",
                static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  DIR* proc = opendir("/proc");
  if (!proc) return 0;
  pid_t found = 0;
  while (dirent* e = readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::string base = std::string("/proc/") + e->d_name;
    if (ReadFile(base + "/comm").rfind("wineserver", 0) != 0) continue;
    char cwd[4096];
    ssize_t n = readlink((base + "/cwd").c_str(), cwd, sizeof(cwd) - 1);
    if (n <= 0) continue;
    std::string dir(cwd, static_cast<std::size_t>(n));
    const std::size_t len = std::strlen(suffix);
    if (dir.size() >= len && dir.compare(dir.size() - len, len, suffix) == 0) {
      found = static_cast<pid_t>(std::atol(e->d_name));
      break;
    }
  }
  closedir(proc);
  return found;
}

std::vector<Job> ReadRecord(const std::string& path) {
  std::vector<Job> jobs;
  std::istringstream in(ReadFile(path));
  std::string line;
  while (std::getline(in, line)) {
    if (line == "run") jobs.emplace_back();
    else if (!jobs.empty() && line.rfind("started=", 0) == 0) jobs.back().started = std::atoll(line.c_str() + 8);
    else if (!jobs.empty() && line.rfind("ended=", 0) == 0) jobs.back().ended = std::atoll(line.c_str() + 6);
  }
  return jobs;
}

// The processor time a series of samples shows inside [from, to]: from the first sample at or
// after `from` to the last at or before `to`.
void AddWindow(const std::vector<Sample>& samples, long long from, long long to, Run& run) {
  const Sample* first = nullptr;
  const Sample* last = nullptr;
  for (const Sample& s : samples) {
    if (s.ms >= from && !first) first = &s;
    if (s.ms <= to) last = &s;
  }
  if (!first || !last || last->ms <= first->ms) return;
  run.sampledWindowMs += static_cast<double>(last->ms - first->ms);
  run.sampledCpuMs += static_cast<double>(last->programTicks - first->programTicks) * kTickMs;
  if (first->serverTicks >= 0 && last->serverTicks >= 0)
    run.sampledServerMs += static_cast<double>(last->serverTicks - first->serverTicks) * kTickMs;
}

// Starts a program in `dir` with no input and its output going to the file `out`.
pid_t Spawn(const std::vector<std::string>& args, const std::string& dir, const std::string& out) {
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Output to a file: Wine's helpers would hold a pipe open after the program ends.
    int in = open("/dev/null", O_RDONLY);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || o < 0 || chdir(dir.c_str()) != 0) _exit(126);
    dup2(in, 0);
    dup2(o, 1);
    dup2(o, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

Run RunOnce(const Method& m, long sleepMs, const std::string& winePrefix) {
  unlink(m.rec.c_str());
  WriteFile(m.cfg, "sleep=" + std::to_string(sleepMs) + "\n");
  const pid_t server = m.wine ? FindWineServer(winePrefix) : 0;
  if (m.wine && server <= 0) throw std::runtime_error("no wineserver found for " + winePrefix);

  const std::string out = m.dir + "/output.txt";
  const long long serverBefore = ProcessTicks(server);
  const long long t0 = NowMs();
  pid_t pid = Spawn(m.argv, m.dir, out);

  Run run;
  run.sleepMs = sleepMs;
  std::vector<Sample> samples;
  int status = 0;
  rusage ru {};
  for (;;) {
    pid_t done = wait4(pid, &status, WNOHANG, &ru);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) throw std::runtime_error("wait4 failed");
    long long ticks = ProcessTicks(pid);
    long hwm = HighWaterKb(pid);
    if (ticks >= 0) samples.push_back({NowMs(), ticks, ProcessTicks(server)});
    if (hwm > 0) run.hwmKb = hwm;
    // The poll is the bench's own cost, not the program's; 50 ms keeps it small.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const long long t1 = NowMs();
  if (!WIFEXITED(status)) throw std::runtime_error(m.name + " did not end normally");

  auto ms = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) * 1000.0 + static_cast<double>(tv.tv_usec) / 1000.0; };
  run.cpuMs = ms(ru.ru_utime) + ms(ru.ru_stime);
  run.maxRssKb = ru.ru_maxrss;
  run.wallMs = static_cast<double>(t1 - t0);
  if (m.wine) run.serverCpuMs = static_cast<double>(ProcessTicks(server) - serverBefore) * kTickMs;

  std::vector<Job> jobs = ReadRecord(m.rec);
  run.jobsSeen = static_cast<int>(jobs.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    run.waitedMs += static_cast<double>(jobs[i].ended - jobs[i].started);
    if (i > 0) run.gapsMs.push_back(static_cast<double>(jobs[i].started - jobs[i - 1].ended));
    // Away from the job's start and end, only the waiting is seen.
    AddWindow(samples, jobs[i].started + 200, jobs[i].ended - 200, run);
  }
  if (!jobs.empty()) run.firstStartMs = static_cast<double>(jobs[0].started - t0);
  return run;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

template <class F>
double MedianOf(const std::vector<Run>& runs, F f) {
  std::vector<double> v;
  for (const Run& r : runs) v.push_back(f(r));
  return Median(v);
}

// Wine's desktop process (explorer.exe) ends about a second after the last window closes, and
// the next program to make a window then waits about 0.1 s for a new one; on Windows the
// desktop is always there. A shell window held open for the whole bench keeps it so.
class WineDesktop {
 public:
  explicit WineDesktop(const std::string& dir) {
    pid_ = Spawn({"wine", "explorer.exe"}, dir, dir + "/desktop.txt");
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
  ~WineDesktop() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  WineDesktop(const WineDesktop&) = delete;
  WineDesktop& operator=(const WineDesktop&) = delete;

 private:
  pid_t pid_ = 0;
};

// Lays out a program folder for one method: the executable or the script, the stand-in as an
// 8.x program, and the jobs.
Method Prepare(const Options& o, bool wine, bool script) {
  Method m;
  m.wine = wine;
  m.script = script;
  m.name = std::string(wine ? "wine" : "native") + (script ? "-script" : "-dovrek");
  m.dir = o.work + "/" + m.name;
  const std::string bin = m.dir + "/1C/bin8";
  MakeDirs(bin);
  const std::string standin = bin + (wine ? "/1cv8.exe" : "/1cv8");
  Copy(wine ? o.wineStandin : o.nativeStandin, standin);
  m.rec = standin + ".rec";
  m.cfg = standin + ".cfg";

  auto path = [&](const std::string& p) { return wine ? WindowsPath(p) : p; };
  std::string lines;
  for (int i = 1; i <= o.jobs; ++i) {
    const std::string base = "Bench" + std::to_string(i);
    const std::string args = "DESIGNER /FC:\\Bases\\" + base + " /NAdmin";
    if (!script) {
      lines += base + "=" + path(standin) + ";" + args + ";" + path(bin) + ";D:\\Arc\\" + base + "_;N\r\n";
    } else if (wine) {
      // Dovrek adds the dump option and a stamped output file; the script names them itself.
      lines += "start /wait \"\" \"" + path(standin) + "\" " + args + " /DumpIB D:\\Arc\\" + base + "_.dt\r\n";
    } else {
      lines += "cd '" + bin + "' && '" + standin + "' DESIGNER '/FC:\\Bases\\" + base +
               "' /NAdmin /DumpIB 'D:\\Arc\\" + base + "_.dt'\n";
    }
  }
  if (!script) {
    const std::string exe = m.dir + (wine ? "/Dovrek.exe" : "/Dovrek");
    Copy(wine ? o.wineDovrek : o.nativeDovrek, exe);
    WriteFile(m.dir + "/Dovrek.ini", "[Params]\r\n" + lines);
    m.argv = wine ? std::vector<std::string>{"wine", exe} : std::vector<std::string>{exe};
  } else if (wine) {
    WriteFile(m.dir + "/jobs.bat", "@echo off\r\n" + lines);
    m.argv = {"wine", "cmd", "/c", WindowsPath(m.dir + "/jobs.bat")};
  } else {
    WriteFile(m.dir + "/jobs.sh", lines);
    m.argv = {"sh", m.dir + "/jobs.sh"};
  }
  return m;
}

std::string Fixed(double v, int decimals, const char* unit = "") {
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%.*f%s", decimals, v, unit);
  return buf;
}

bool StartsWith(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const std::string& key, std::string& into) {
      if (!StartsWith(a, key + "=")) return false;
      into = a.substr(key.size() + 1);
      return true;
    };
    std::string n;
    if (value("--native-dovrek", o.nativeDovrek) || value("--native-standin", o.nativeStandin) ||
        value("--wine-dovrek", o.wineDovrek) || value("--wine-standin", o.wineStandin) ||
        value("--work", o.work)) {
    } else if (value("--jobs", n)) o.jobs = std::max(2, std::atoi(n.c_str()));
    else if (value("--sleep-ms", n)) o.sleepMs = std::max(500L, std::atol(n.c_str()));
    else if (value("--repeat", n)) o.repeat = std::max(1, std::atoi(n.c_str()));
    else throw std::runtime_error("unknown option " + a);
  }
  if (o.work.empty()) throw std::runtime_error("--work=DIR is needed");
  o.work = Absolute(o.work);
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    Options o = Parse(argc, argv);
    MakeDirs(o.work);
    // The native single-instance lock of a folder of our own, away from anyone else's runs.
    MakeDirs(o.work + "/runtime");
    setenv("XDG_RUNTIME_DIR", (o.work + "/runtime").c_str(), 1);
    const char* prefixEnv = std::getenv("WINEPREFIX");
    const std::string prefix = prefixEnv ? prefixEnv : "";

    std::vector<Method> methods;
    if (!o.nativeDovrek.empty()) {
      methods.push_back(Prepare(o, false, false));
      methods.push_back(Prepare(o, false, true));
    }
    if (!o.wineDovrek.empty()) {
      if (prefix.empty()) throw std::runtime_error("WINEPREFIX is needed for the Wine runs");
      methods.push_back(Prepare(o, true, false));
      methods.push_back(Prepare(o, true, true));
    }
    if (methods.empty()) throw std::runtime_error("nothing to run");
    std::unique_ptr<WineDesktop> desktop;
    if (!o.wineDovrek.empty()) desktop = std::make_unique<WineDesktop>(o.work);

    std::printf("%d jobs of %.1f s and %d jobs of 0 s per run, each %d times, interleaved; "
                "medians; %ld clock ticks a second\n\n",
                o.jobs, static_cast<double>(o.sleepMs) / 1000, o.jobs, o.repeat,
                sysconf(_SC_CLK_TCK));
    std::fflush(stdout);

    std::vector<std::vector<Run>> longRuns(methods.size()), zeroRuns(methods.size());
    std::ostringstream raw;
    for (int rep = 1; rep <= o.repeat; ++rep) {
      for (std::size_t i = 0; i < methods.size(); ++i) {
        for (long sleep : {o.sleepMs, 0L}) {
          Run r = RunOnce(methods[i], sleep, prefix);
          if (r.jobsSeen != o.jobs)
            throw std::runtime_error(methods[i].name + " ran " + std::to_string(r.jobsSeen) +
                                     " jobs of " + std::to_string(o.jobs));
          (sleep ? longRuns : zeroRuns)[i].push_back(r);
          char line[512];
          std::snprintf(line, sizeof(line),
                        "  %-14s jobs %4.1f s  rep %d: wall %6.0f ms, cpu %6.1f ms, wineserver %6s ms, "
                        "first job at %5.0f ms, gaps",
                        methods[i].name.c_str(), static_cast<double>(sleep) / 1000, rep, r.wallMs,
                        r.cpuMs, r.serverCpuMs < 0 ? "-" : Fixed(r.serverCpuMs, 0).c_str(),
                        r.firstStartMs);
          raw << line;
          for (double g : r.gapsMs) raw << " " << Fixed(g, 0);
          raw << " ms\n";
        }
      }
    }

    // Columns, one per method; rows, one per figure.
    std::vector<std::string> header{""};
    for (const Method& m : methods)
      header.push_back(m.wine ? (m.script ? "Wine cmd /c .bat" : "Wine Dovrek.exe")
                              : (m.script ? "native sh" : "native Dovrek"));
    std::vector<std::vector<std::string>> rows;
    auto row = [&](const std::string& label, auto f) {
      std::vector<std::string> r{label};
      for (std::size_t i = 0; i < methods.size(); ++i) r.push_back(f(i));
      rows.push_back(r);
    };
    auto share = [](double cpu, double wait) { return wait > 0 ? Fixed(100 * cpu / wait, 2, " %") : "-"; };
    auto diffShare = [&](std::size_t i, auto get) {
      double cpu = MedianOf(longRuns[i], get) - MedianOf(zeroRuns[i], get);
      double wait = MedianOf(longRuns[i], [](const Run& r) { return r.waitedMs; }) -
                    MedianOf(zeroRuns[i], [](const Run& r) { return r.waitedMs; });
      return share(cpu, wait);
    };
    auto sampledShare = [&](std::size_t i, auto get) {
      std::vector<double> v;
      for (const Run& r : longRuns[i])
        if (r.sampledWindowMs > 0) v.push_back(100 * get(r) / r.sampledWindowMs);
      return v.empty() ? std::string("-") : Fixed(Median(v), 2, " %");
    };
    auto all = [&](std::size_t i) {
      std::vector<Run> v = longRuns[i];
      v.insert(v.end(), zeroRuns[i].begin(), zeroRuns[i].end());
      return v;
    };

    row("CPU while waiting, share of the wait", [&](std::size_t i) {
      return diffShare(i, [](const Run& r) { return r.cpuMs; });
    });
    row("  same, sampled inside the jobs", [&](std::size_t i) {
      return sampledShare(i, [](const Run& r) { return r.sampledCpuMs; });
    });
    row("wineserver CPU while waiting", [&](std::size_t i) {
      return methods[i].wine ? diffShare(i, [](const Run& r) { return r.serverCpuMs; }) : "-";
    });
    row("  same, sampled inside the jobs", [&](std::size_t i) {
      return methods[i].wine ? sampledShare(i, [](const Run& r) { return r.sampledServerMs; }) : "-";
    });
    row("job end to next job start", [&](std::size_t i) {
      std::vector<double> g;
      for (const Run& r : all(i)) g.insert(g.end(), r.gapsMs.begin(), r.gapsMs.end());
      return Fixed(Median(g), 0, " ms");
    });
    row("program start to first job start", [&](std::size_t i) {
      return Fixed(MedianOf(all(i), [](const Run& r) { return r.firstStartMs; }), 0, " ms");
    });
    row("peak memory, ru_maxrss (wait4)", [&](std::size_t i) {
      return Fixed(MedianOf(all(i), [](const Run& r) { return static_cast<double>(r.maxRssKb); }) / 1024, 1, " MiB");
    });
    row("  program alone (VmHWM)", [&](std::size_t i) {
      return Fixed(MedianOf(all(i), [](const Run& r) { return static_cast<double>(r.hwmKb); }) / 1024, 1, " MiB");
    });
    row("CPU of a whole run of 0 s jobs", [&](std::size_t i) {
      return Fixed(MedianOf(zeroRuns[i], [](const Run& r) { return r.cpuMs; }), 0, " ms");
    });
    row("wineserver CPU of that run", [&](std::size_t i) {
      return methods[i].wine ? Fixed(MedianOf(zeroRuns[i], [](const Run& r) { return r.serverCpuMs; }), 0, " ms") : "-";
    });

    std::vector<std::size_t> width(header.size(), 0);
    for (std::size_t c = 0; c < header.size(); ++c) {
      width[c] = header[c].size();
      for (const auto& r : rows) width[c] = std::max(width[c], r[c].size());
    }
    auto print = [&](const std::vector<std::string>& r) {
      std::printf("%-*s", static_cast<int>(width[0]), r[0].c_str());
      for (std::size_t c = 1; c < r.size(); ++c) std::printf("  %*s", static_cast<int>(width[c]), r[c].c_str());
      std::printf("\n");
    };
    print(header);
    for (const auto& r : rows) print(r);

    std::printf(
        "\nCPU while waiting: (CPU of the %.1f s runs - CPU of the 0 s runs) / (their difference in\n"
        "the jobs' recorded running time), from wait4, which also counts reaped children (the\n"
        "native jobs); \"sampled\": utime+stime in /proc of the program alone, from 0.2 s after\n"
        "each job's start to 0.2 s before its end. Under Wine the jobs are not children of the\n"
        "program, and the .bat's waiting is done by start.exe, which is not counted here. A Wine\n"
        "shell window stays open throughout, so that Wine's desktop process is up, as on Windows.\n"
        "Gaps and first job: stand-in records against the bench's clock. Peak memory: ru_maxrss\n"
        "includes reaped children (natively the largest job); VmHWM is the program's own.\n\n"
        "Each run:\n%s",
        static_cast<double>(o.sleepMs) / 1000, raw.str().c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dovrek_bench: %s\n", e.what());
    return 1;
  }
}
