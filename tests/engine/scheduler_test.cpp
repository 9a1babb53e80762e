// The batch's scheduling, without a bitmap or a thread: which pass starts
// when, as the memory they hold together, a retry alone and the results
// waiting for standard output allow.
#include "engine/scheduler.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace lumeter {
namespace {

using Kind = Scheduler::Step::Kind;
using Verdict = Scheduler::Verdict;

// Opens what the scheduler asks for, each pass holding bytes[job], and
// returns the passes it starts until it waits.
std::vector<std::size_t> start(Scheduler& s, const std::vector<std::uint64_t>& bytes) {
  std::vector<std::size_t> started;
  for (Scheduler::Step step = s.next(); step.kind != Kind::wait; step = s.next()) {
    if (step.kind == Kind::open) {
      s.opened(step.job, bytes[step.job]);
    } else {
      started.push_back(step.job);
    }
  }
  return started;
}

using Started = std::vector<std::size_t>;

TEST(Scheduler, StartsPassesInOrderWhileTheyFitTogether) {
  const std::vector<std::uint64_t> bytes = {30, 30, 30, 5};
  Scheduler s(bytes.size());
  s.set_limits(8, 100, 10);
  EXPECT_EQ(start(s, bytes), (Started{0, 1}));
  // The third needs 40 of the 20 left; the fourth, which would fit, keeps
  // its place behind it.
  EXPECT_EQ(s.in_flight(), 80u);
  EXPECT_EQ(s.settle(0, false, false), Verdict::done);
  EXPECT_EQ(start(s, bytes), (Started{2, 3}));
  EXPECT_EQ(s.in_flight(), 95u);
  for (std::size_t job : {1, 2, 3}) s.settle(job, false, false);
  EXPECT_EQ(s.in_flight(), 0u);
  for (std::size_t job = 0; job < bytes.size(); ++job) {
    ASSERT_EQ(s.releasable(), job);
    s.released(job);
  }
  EXPECT_TRUE(s.all_released());
}

TEST(Scheduler, NoMorePassesThanWorkers) {
  const std::vector<std::uint64_t> bytes = {1, 1, 1};
  Scheduler s(bytes.size());
  s.set_limits(2, 1000, 0);
  EXPECT_EQ(start(s, bytes), (Started{0, 1}));
  s.settle(1, false, false);
  EXPECT_EQ(start(s, bytes), (Started{2}));
}

TEST(Scheduler, OpensAsManyBitmapsAheadAsThereAreWorkers) {
  Scheduler s(5);
  s.set_limits(2, 1000, 0);
  const auto step = [&s] {
    const Scheduler::Step next = s.next();
    return std::pair{next.kind, next.kind == Kind::wait ? 0 : next.job};
  };
  using Step = std::pair<Kind, std::size_t>;
  // Two at once, neither answered yet.
  EXPECT_EQ(step(), (Step{Kind::open, 0}));
  EXPECT_EQ(step(), (Step{Kind::open, 1}));
  EXPECT_EQ(step(), (Step{Kind::wait, 0}));
  // The second open first: it does not start before the first.
  s.opened(1, 10);
  EXPECT_EQ(step(), (Step{Kind::wait, 0}));
  s.opened(0, 10);
  EXPECT_EQ(step(), (Step{Kind::start, 0}));
  EXPECT_EQ(step(), (Step{Kind::start, 1}));
  // Both workers busy: the next two are opened meanwhile.
  EXPECT_EQ(step(), (Step{Kind::open, 2}));
  EXPECT_EQ(step(), (Step{Kind::open, 3}));
  EXPECT_EQ(step(), (Step{Kind::wait, 0}));
  s.refused(2);
  EXPECT_EQ(step(), (Step{Kind::open, 4}));
  s.opened(3, 10);
  s.opened(4, 10);
  EXPECT_EQ(step(), (Step{Kind::wait, 0}));
  s.settle(0, false, false);
  EXPECT_EQ(step(), (Step{Kind::start, 3}));
  EXPECT_EQ(step(), (Step{Kind::wait, 0}));
  for (std::size_t job : {1, 3}) s.settle(job, false, false);
  EXPECT_EQ(step(), (Step{Kind::start, 4}));
}

TEST(Scheduler, NoJobPastTheWindowIsOpenedBeforeTheFirstIsReleased) {
  const std::vector<std::uint64_t> bytes(7, 1);
  Scheduler s(bytes.size(), 3);
  s.set_limits(8, 1000, 0);
  // The last job's bitmap is standard input: it stays pinned when its slot
  // is taken up.
  s.pin(6);
  EXPECT_EQ(start(s, bytes), (Started{0, 1, 2}));
  // Done but not released, the first holds the window shut.
  for (std::size_t job : {2, 1}) s.settle(job, false, false);
  EXPECT_EQ(start(s, bytes), Started{});
  s.settle(0, false, false);
  EXPECT_EQ(start(s, bytes), Started{});
  ASSERT_EQ(s.releasable(), 0u);
  s.released(0);
  EXPECT_EQ(start(s, bytes), (Started{3}));
  for (std::size_t job : {1, 2}) {
    ASSERT_EQ(s.releasable(), job);
    s.released(job);
  }
  EXPECT_EQ(start(s, bytes), (Started{4, 5}));
  for (std::size_t job : {3, 4, 5}) s.settle(job, false, true);
  for (std::size_t job : {3, 4}) {
    ASSERT_EQ(s.releasable(), job);
    s.released(job);
  }
  EXPECT_EQ(start(s, bytes), (Started{6}));
  // Pinned, a short pass beside the held result is not made again.
  EXPECT_EQ(s.settle(6, true, false), Verdict::out_of_memory);
  for (std::size_t job : {5, 6}) {
    ASSERT_EQ(s.releasable(), job);
    s.released(job);
  }
  EXPECT_TRUE(s.all_released());
  EXPECT_EQ(s.in_flight(), 0u);

  // A job refused and released before any pass started is not opened again
  // in its slot.
  Scheduler refusing(3, 2);
  refusing.set_limits(1, 1000, 0);
  ASSERT_EQ(refusing.next().job, 0u);
  refusing.refused(0);
  ASSERT_EQ(refusing.releasable(), 0u);
  refusing.released(0);
  const Scheduler::Step step = refusing.next();
  EXPECT_EQ(step.kind, Kind::open);
  EXPECT_EQ(step.job, 1u);
}

TEST(Scheduler, APassMadeAgainIsOpenedWhileTheLookAheadIsFull) {
  const std::vector<std::uint64_t> bytes = {40, 40, 10, 10, 10, 10};
  Scheduler s(bytes.size());
  s.set_limits(2, 100, 0);
  // The third and fourth are opened ahead while the first two run.
  EXPECT_EQ(start(s, bytes), (Started{0, 1}));
  EXPECT_EQ(s.settle(1, true, false), Verdict::again_alone);
  s.settle(0, false, false);
  // The second is opened again, beyond the look-ahead, and runs alone.
  EXPECT_EQ(start(s, bytes), (Started{1}));
  s.settle(1, false, false);
  EXPECT_EQ(start(s, bytes), (Started{2, 3}));
}

TEST(Scheduler, APassOverTheBudgetRunsWhenNothingElseIsHeld) {
  const std::vector<std::uint64_t> bytes = {50, 500, 10};
  Scheduler s(bytes.size());
  s.set_limits(8, 100, 0);
  EXPECT_EQ(start(s, bytes), (Started{0}));
  // The first one's report waits for standard output: still not alone.
  s.settle(0, false, true);
  EXPECT_EQ(start(s, bytes), Started{});
  ASSERT_EQ(s.releasable(), 0u);
  s.released(0);
  EXPECT_EQ(start(s, bytes), (Started{1}));
  // Nothing starts beside it.
  EXPECT_EQ(start(s, bytes), Started{});
  s.settle(1, false, false);
  EXPECT_EQ(start(s, bytes), (Started{2}));
}

TEST(Scheduler, APassShortOfMemoryBesideOthersRunsAgainAlone) {
  const std::vector<std::uint64_t> bytes = {40, 40, 10, 15};
  Scheduler s(bytes.size());
  s.set_limits(8, 100, 0);
  EXPECT_EQ(start(s, bytes), (Started{0, 1, 2}));
  // The third has finished beside the second and holds its report: it gives
  // the memory back and is made again after.
  EXPECT_EQ(s.settle(2, false, true), Verdict::done);
  EXPECT_EQ(s.settle(1, true, false), Verdict::again_alone);
  EXPECT_EQ(s.dropped(), (Started{2}));
  EXPECT_EQ(start(s, bytes), Started{});
  // The one before it keeps its report, which must go out first.
  s.settle(0, false, true);
  EXPECT_TRUE(s.dropped().empty());
  EXPECT_EQ(start(s, bytes), Started{});
  s.released(s.releasable());
  EXPECT_EQ(start(s, bytes), (Started{1}));
  EXPECT_EQ(start(s, bytes), Started{});
  // Alone it failed for good; the passes after it run as before.
  EXPECT_EQ(s.settle(1, true, false), Verdict::out_of_memory);
  EXPECT_EQ(start(s, bytes), (Started{2, 3}));
  EXPECT_EQ(s.releasable(), 1u);
}

TEST(Scheduler, APassStartedAgainOpensItsBitmapAgain) {
  Scheduler s(2);
  s.set_limits(8, 100, 0);
  EXPECT_EQ(s.next().kind, Kind::open);
  s.opened(0, 60);
  EXPECT_EQ(s.next().kind, Kind::start);
  EXPECT_EQ(s.next().kind, Kind::open);
  s.opened(1, 30);
  EXPECT_EQ(s.next().kind, Kind::start);
  // The second started beside the first: short of memory, it runs again.
  EXPECT_EQ(s.settle(1, true, false), Verdict::again_alone);
  s.settle(0, false, false);
  const Scheduler::Step again = s.next();
  EXPECT_EQ(again.kind, Kind::open);
  EXPECT_EQ(again.job, 1u);
  // The file may have changed between: its new size counts.
  s.opened(1, 90);
  EXPECT_EQ(s.next().kind, Kind::start);
  EXPECT_EQ(s.cost(1), 90u);
}

TEST(Scheduler, ABitmapThatCannotBeOpenedIsFinished) {
  Scheduler s(2);
  s.set_limits(1, 100, 0);
  ASSERT_EQ(s.next().job, 0u);
  s.refused(0);
  const Scheduler::Step step = s.next();
  EXPECT_EQ(step.kind, Kind::open);
  EXPECT_EQ(step.job, 1u);
  EXPECT_EQ(s.releasable(), 0u);
}

TEST(Scheduler, StandardInputIsNeverMadeAgain) {
  const std::vector<std::uint64_t> bytes = {40, 40, 500};
  Scheduler s(bytes.size());
  s.pin(0);
  s.pin(1);
  s.set_limits(8, 100, 0);
  EXPECT_EQ(start(s, bytes), (Started{0, 1}));
  // Short beside another, it cannot run again.
  EXPECT_EQ(s.settle(0, true, false), Verdict::out_of_memory);
  // Its held result is never taken back; beside it a pass counts as alone.
  s.settle(1, false, true);
  EXPECT_EQ(start(s, bytes), (Started{2}));
  s.settle(2, false, true);
  for (std::size_t job = 0; job < bytes.size(); ++job) s.released(s.releasable());
  EXPECT_EQ(s.in_flight(), 0u);
}

TEST(Scheduler, AReleasedResultOfStandardInputNoLongerCounts) {
  // A summary line of standard input, then a bitmap too big for the budget:
  // once the line is out, the big one runs alone (and fails there).
  const std::vector<std::uint64_t> bytes = {10, 500};
  Scheduler s(bytes.size());
  s.pin(0);
  s.set_limits(8, 100, 0);
  EXPECT_EQ(start(s, bytes), (Started{0}));
  s.settle(0, false, true);
  s.released(s.releasable());
  EXPECT_EQ(start(s, bytes), (Started{1}));
}

}  // namespace
}  // namespace lumeter
