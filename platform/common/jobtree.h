#pragma once
// How a job's program is started into a job object of its own, and how its descendants are
// found in the process list when no job object can be had: the decisions, apart from the
// system calls, which come in as functions (the Windows backend gives the real ones, the tests
// a fake system).

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace platform {

// The calls the start is made of, in the order they are made.
struct JobStartOps {
  std::function<bool()> inJob;  // this process already runs inside a job object
  // Creates the program's process suspended, broken away from our own job when asked: 0, or
  // the system's error code.
  std::function<unsigned(bool breakaway)> createSuspended;
  std::function<bool()> makeJob;  // a job object of our own
  std::function<bool()> assign;   // the suspended process put into it
  std::function<void()> resume;
};

struct JobStart {
  unsigned error = 0;    // the creation failed with this; nothing was started
  bool held = false;     // the process and all it starts are in our job object
  bool brokeAway = false;
};

const unsigned kAccessDenied = 5;

// Inside the scheduler's job the program leaves it where that job allows (so that our own job
// can hold it on systems where jobs do not nest); where it does not, it stays, and our job may
// still hold it where jobs nest. It runs only once it is in the job, so nothing it starts can
// slip out; with no job to be had it runs all the same.
inline JobStart StartInJob(const JobStartOps& ops, bool wantJob) {
  JobStart r;
  const bool breakaway = wantJob && ops.inJob();
  r.error = ops.createSuspended(breakaway);
  r.brokeAway = breakaway && r.error == 0;
  if (r.error == kAccessDenied && breakaway) r.error = ops.createSuspended(false);
  if (r.error != 0) return r;
  r.held = wantJob && ops.makeJob() && ops.assign();
  ops.resume();
  return r;
}

// One process of the list, with its creation time (in the system's units).
struct TreeEntry {
  std::uint32_t pid = 0, parent = 0;
  std::uint64_t created = 0;
};

// The processes of a job's tree seen so far, with their creation times. A process joins when
// its parent is one of them, even one that has ended since (so a grandchild whose parent is gone
// is still found, once the parent was seen), and it was created after that parent; an
// identifier the system has given to a newer process is no longer followed.
class TreeWalk {
 public:
  TreeWalk(std::uint32_t rootPid, std::uint64_t rootCreated) { known_[rootPid] = rootCreated; }

  // Takes one list: the processes of the tree that are alive in it.
  std::vector<std::uint32_t> Take(const std::vector<TreeEntry>& list, std::uint32_t self) {
    // An identifier now worn by a process created later than the one we knew: from then on its
    // children are the newcomer's.
    for (const TreeEntry& e : list) {
      auto k = known_.find(e.pid);
      if (k != known_.end() && e.created != k->second && !reusedAt_.count(e.pid))
        reusedAt_[e.pid] = e.created;
    }
    for (bool grew = true; grew;) {
      grew = false;
      for (const TreeEntry& e : list) {
        if (e.pid == self || e.pid == e.parent || known_.count(e.pid)) continue;
        auto parent = known_.find(e.parent);
        if (parent == known_.end() || e.created < parent->second) continue;
        auto reused = reusedAt_.find(e.parent);
        if (reused != reusedAt_.end() && e.created >= reused->second) continue;
        known_[e.pid] = e.created;
        grew = true;
      }
    }
    std::vector<std::uint32_t> tree;
    for (const TreeEntry& e : list) {
      auto k = known_.find(e.pid);
      if (k != known_.end() && k->second == e.created) tree.push_back(e.pid);
    }
    return tree;
  }

 private:
  std::map<std::uint32_t, std::uint64_t> known_;
  std::map<std::uint32_t, std::uint64_t> reusedAt_;
};

// A process list the system may refuse for a moment (a snapshot failing with
// ERROR_BAD_LENGTH while processes come and go) is asked for again a few times.
const unsigned kBadLength = 24;
template <typename Attempt>
bool TakeWithRetries(Attempt attempt, unsigned& error, int tries = 5) {
  for (int i = 0; i < tries; ++i) {
    error = 0;
    if (attempt(error)) return true;
    if (error != kBadLength) return false;
  }
  return false;
}

}  // namespace platform
