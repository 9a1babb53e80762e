#include "engine/scheduler.h"

#include <algorithm>

namespace lumeter {

Scheduler::Scheduler(std::size_t jobs, std::size_t window)
    : count_(jobs), jobs_(std::max<std::size_t>(1, std::min(jobs, window))), pinned_(jobs) {
  dropped_.reserve(jobs_.size());
}

void Scheduler::set_limits(unsigned workers, std::uint64_t budget, std::uint64_t allowance) {
  workers_ = std::max(1u, workers);
  budget_ = budget;
  allowance_ = allowance;
}

void Scheduler::pin(std::size_t job) {
  pinned_[job] = true;
  if (job < window_end()) at(job).pinned = true;
}

// Passes start in command-line order while they fit the budget together; a
// pass that does not fit even then runs when nothing else is held.
Scheduler::Step Scheduler::next() {
  while (next_ < window_end()) {
    Job& job = at(next_);
    if (job.state != State::pending) {
      ++next_;
      continue;
    }
    if (!job.opened) break;
    if (running_ >= workers_) break;
    // A pass made again alone has nothing started beside it.
    if (solo_running_) break;
    // Results that cannot be made again stay held: beside them is alone.
    const bool alone = running_ == 0 && held_ == pinned_held_;
    if (retry_pending_ && !alone) break;
    const std::uint64_t need =
        job.pass_bytes > UINT64_MAX - allowance_ ? UINT64_MAX : job.pass_bytes + allowance_;
    if (!alone && (in_flight_ > budget_ || need > budget_ - in_flight_)) break;
    job.ran_alone = alone;
    job.state = State::running;
    // Its bitmap is read by this pass: a pass made again opens it again.
    job.opened = false;
    --ahead_;
    retry_pending_ = false;
    solo_running_ = job.retry_alone;
    in_flight_ += std::min(need, UINT64_MAX - in_flight_);
    job.cost = need;
    ++running_;
    return {Step::Kind::start, next_++};
  }
  return open_ahead();
}

// The first pending jobs from the next pass on are opened, as many as there
// are workers; the next pass's own bitmap first, and always: a pass made
// again, alone or after its result was taken back, is opened again even
// while the bitmaps after it that were opened meanwhile fill the
// look-ahead.
Scheduler::Step Scheduler::open_ahead() {
  for (std::size_t i = next_; i < window_end() && (ahead_ < workers_ || i == next_); ++i) {
    Job& job = at(i);
    if (job.state == State::pending && !job.opening && !job.opened) {
      job.opening = true;
      ++ahead_;
      return {Step::Kind::open, i};
    }
  }
  return {Step::Kind::wait, 0};
}

void Scheduler::opened(std::size_t job, std::uint64_t pass_bytes) {
  Job& opened = at(job);
  opened.opening = false;
  opened.opened = true;
  opened.pass_bytes = pass_bytes;
}

void Scheduler::refused(std::size_t job) {
  at(job).opening = false;
  at(job).state = State::finished;
  --ahead_;
}

Scheduler::Verdict Scheduler::settle(std::size_t index, bool out_of_memory, bool holding) {
  Job& job = at(index);
  dropped_.clear();
  --running_;
  if (job.retry_alone) solo_running_ = false;
  // Made alone once, it needs no more than its share if it runs again.
  job.retry_alone = false;
  if (out_of_memory && !job.ran_alone && !job.pinned) {
    // It may fit once the others are done: back in the queue, to run alone,
    // and the results held after it give their memory back for it.
    job.retry_alone = true;
    job.state = State::pending;
    in_flight_ -= job.cost;
    retry_pending_ = true;
    next_ = std::min(next_, index);
    for (std::size_t later = index + 1; later < window_end(); ++later) {
      const Job& after = at(later);
      if (after.state == State::finished && after.holding && !after.pinned) {
        take_back(later);
      }
    }
    return Verdict::again_alone;
  }
  job.state = State::finished;
  if (holding && !out_of_memory) {
    job.holding = true;
    ++held_;
    if (job.pinned) ++pinned_held_;
    // A result waiting behind a pass that must run alone gives its memory
    // back and is made again later.
    if (retry_pending_ && index > next_ && !job.pinned) take_back(index);
  } else {
    in_flight_ -= job.cost;
  }
  return out_of_memory ? Verdict::out_of_memory : Verdict::done;
}

void Scheduler::take_back(std::size_t index) {
  Job& job = at(index);
  job.holding = false;
  --held_;
  in_flight_ -= job.cost;
  job.state = State::pending;
  dropped_.push_back(index);
}

std::size_t Scheduler::releasable() const {
  if (released_ < count_ && at(released_).state == State::finished) return released_;
  return count_;
}

void Scheduler::released(std::size_t index) {
  Job& job = at(index);
  if (job.holding) {
    job.holding = false;
    --held_;
    if (job.pinned) --pinned_held_;
    in_flight_ -= job.cost;
  }
  ++released_;
  // Every job before released_ is finished: none is looked at again.
  next_ = std::max(next_, released_);
  // Its slot takes the job the window now reaches.
  job = Job{};
  const std::size_t reached = index + jobs_.size();
  if (reached < count_) job.pinned = pinned_[reached];
}

}  // namespace lumeter
