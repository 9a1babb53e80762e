// Which passes of a batch run when: admission by memory, the retry of a
// pass that ran short beside others, and running alone. It keeps the books
// and decides; the batch opens the bitmaps, runs the passes and writes the
// reports. It starts no thread and allocates nothing once built.
//
// It keeps the books of a window of jobs only, from the first not released
// on, of at most `window` jobs: a job past it is not opened until the jobs
// before it are released, so that what a batch holds does not grow with the
// jobs already done (a stack of a million frames is a million jobs).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumeter {

class Scheduler {
 public:
  // `jobs` passes in command-line order, at most `window` of them open,
  // running or waiting to be released at once.
  explicit Scheduler(std::size_t jobs, std::size_t window = kWindow);

  // The window a batch takes: far more jobs than run at once, however many
  // workers, few enough that the jobs' books stay small.
  static constexpr std::size_t kWindow = 4096;

  // How many passes may run at once, the bytes they may hold together, and
  // what each is charged besides its pass's arrays.
  void set_limits(unsigned workers, std::uint64_t budget, std::uint64_t allowance);

  // Marks a pass that cannot be made again (its bitmap comes from standard
  // input): what it holds stays held, and it is never retried.
  void pin(std::size_t job);

  // What the batch does next: open a bitmap (then opened() or refused()),
  // start a pass, or wait for one to finish. Bitmaps are opened ahead of
  // their passes, at most as many as there are workers, so that a worker
  // may open one while the others measure: next() may ask for another
  // opening before the one it asked for last is answered.
  struct Step {
    enum class Kind { open, start, wait } kind = Kind::wait;
    std::size_t job = 0;
  };
  Step next();

  // The bitmap of `job` is open and its pass holds `pass_bytes` bytes.
  void opened(std::size_t job, std::uint64_t pass_bytes);
  // It cannot be measured: the job is finished, with nothing held.
  void refused(std::size_t job);

  // A started pass has ended: it ran short of memory, or it holds its result
  // (a report for standard output, a summary line) until it is released.
  enum class Verdict { done, out_of_memory, again_alone };
  Verdict settle(std::size_t job, bool out_of_memory, bool holding);

  // The results settle() took back: passes that held one after a pass that
  // must run alone, made again later. Their results are to be dropped.
  const std::vector<std::size_t>& dropped() const { return dropped_; }

  // The next finished job in command-line order whose result may go out,
  // or jobs() when it is not finished yet (or every job is released).
  std::size_t releasable() const;
  // Its result went out: the memory it held is given back.
  void released(std::size_t job);
  std::size_t released_count() const { return released_; }
  bool all_released() const { return released_ == count_; }

  // What `job`, once started, is charged in all.
  std::uint64_t cost(std::size_t job) const { return at(job).cost; }
  std::uint64_t in_flight() const { return in_flight_; }
  std::size_t jobs() const { return count_; }
  // The jobs the window holds: no job from released_count() + window() on
  // is opened yet.
  std::size_t window() const { return jobs_.size(); }

 private:
  enum class State { pending, running, finished };
  struct Job {
    State state = State::pending;
    bool opening = false;
    bool opened = false;
    bool pinned = false;
    bool holding = false;
    bool ran_alone = false;
    // Ran short beside others: runs again with nothing beside it.
    bool retry_alone = false;
    std::uint64_t pass_bytes = 0;
    std::uint64_t cost = 0;
  };

  // The books of a job in the window, kept in the slot job % window.
  Job& at(std::size_t job) { return jobs_[job % jobs_.size()]; }
  const Job& at(std::size_t job) const { return jobs_[job % jobs_.size()]; }
  // The end of the window: no job from here on is touched.
  std::size_t window_end() const { return std::min(count_, released_ + jobs_.size()); }

  void take_back(std::size_t job);
  // A job to open ahead of the next pass, if the look-ahead has room.
  Step open_ahead();

  std::size_t count_ = 0;
  std::vector<Job> jobs_;
  // The jobs that cannot be made again, a bit each.
  std::vector<bool> pinned_;
  std::vector<std::size_t> dropped_;
  std::uint64_t allowance_ = 0;
  unsigned workers_ = 1;
  std::uint64_t budget_ = 0;

  std::size_t next_ = 0;
  // Jobs being opened, or open and not started.
  unsigned ahead_ = 0;
  std::size_t released_ = 0;
  unsigned running_ = 0;
  // Results held, and of them those that cannot be made again.
  std::size_t held_ = 0;
  std::size_t pinned_held_ = 0;
  std::uint64_t in_flight_ = 0;
  bool retry_pending_ = false;
  bool solo_running_ = false;
};

}  // namespace lumeter
