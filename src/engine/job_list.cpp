/*
 * Numbers the jobs of a command line by looking at the file headers first. probed() finds how many
 * pictures each file holds, first_jobs() turns those counts into running starts, and the lookups
 * go from job to argument and page through that table. The probes and the table are made once, in
 * the constructor, and only read afterwards.
 */
#include "engine/job_list.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "bmp/bitmap_file.h"
#include "sys/processors.h"
#include "sys/signal_cleanup.h"

namespace lumeter {
namespace {

// From this many bitmaps on, their headers are looked at in several threads,
// each taking this many at a time.
constexpr std::size_t kProbedInThreads = 64;
constexpr std::size_t kProbedEach = 16;

// Where the jobs of each argument start, from the pages its probe found.
std::vector<std::size_t> first_jobs(const std::vector<FormResult>& probes) {
  // One entry more than there are arguments, so the last is the total: files of 1, 3 and 1 pages
  // give 0, 1, 4, 5. A file without a form counts as one job, so it keeps its place in the order.
  std::vector<std::size_t> first(probes.size() + 1, 0);
  for (std::size_t argument = 0; argument < probes.size(); ++argument) {
    const FormResult& probe = probes[argument];
    const std::uint32_t pages = probe.form ? std::max<std::uint32_t>(probe.pages, 1) : 1;
    first[argument + 1] = first[argument] + pages;
  }
  return first;
}

}  // namespace

JobList::JobList(const std::vector<std::string>& bitmaps) : JobList(bitmaps, probed(bitmaps)) {}

// first_job_ is built from the member probes_, the parameter being moved from by then; this relies
// on probes_ being declared before first_job_.
JobList::JobList(const std::vector<std::string>& bitmaps, std::vector<FormResult> probes)
    : bitmaps_(&bitmaps), probes_(std::move(probes)), first_job_(first_jobs(probes_)) {}

// Finds the first start beyond index and steps back one: with starts 0, 1, 4, 5, job 3 stops at
// the 4 and belongs to argument 1. Needs index below count().
std::size_t JobList::argument_of(std::size_t index) const {
  return static_cast<std::size_t>(std::upper_bound(first_job_.begin(), first_job_.end(), index) -
                                  first_job_.begin() - 1);
}

std::string JobList::name_of(std::size_t index) const {
  const std::size_t argument = argument_of(index);
  const std::string& name = bitmap(argument);
  const std::uint32_t pages = pages_of(argument);
  return pages > 1 ? name + "[" + std::to_string(index - first_job_[argument] + 1) + "]" : name;
}

// One file without a form makes this false, as its size is unknown. The product is taken in 64
// bits.
bool JobList::only_pictures_under(std::uint64_t pixels) const {
  return std::all_of(probes_.begin(), probes_.end(), [&](const FormResult& probe) {
    return probe.form && std::uint64_t{probe.layout.width} * probe.layout.height < pixels;
  });
}

std::vector<FormResult> JobList::probed(const std::vector<std::string>& bitmaps) {
  std::vector<FormResult> probes(bitmaps.size());
  // Threads claim runs of indices from this counter, so each entry of probes is written by one
  // thread and needs no lock.
  std::atomic<std::size_t> next{0};
  std::exception_ptr failed;
  std::mutex failed_mutex;
  const auto probe_some = [&] {
    try {
      for (std::size_t first; (first = next.fetch_add(kProbedEach)) < bitmaps.size();) {
        for (std::size_t i = first; i < std::min(first + kProbedEach, bitmaps.size()); ++i) {
          const std::string& bitmap = bitmaps[i];
          struct stat info {};
          // Skipped entries keep no form: standard input or a pipe read here would have lost those
          // bytes for its pass.
          if (bitmap == "-" || ::stat(bitmap.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
          if (std::optional<BitmapFile> file = BitmapFile::open(bitmap)) {
            probes[i] = read_bitmap_form(*file);
          }
        }
      }
    } catch (...) {
      const std::lock_guard lock(failed_mutex);
      // The first exception is kept for the caller, since one leaving a helper thread would end
      // the program; moving the counter to the end stops further claims.
      if (!failed) failed = std::current_exception();
      next.store(bitmaps.size());
    }
  };
  std::vector<std::thread> helpers;
  if (bitmaps.size() >= kProbedInThreads) {
    const SignalsBlocked blocked;
    // Fewer than the processors: the count fits an unsigned.
    const auto wanted = static_cast<unsigned>(
        std::min<std::size_t>(usable_processors(), bitmaps.size() / kProbedEach) - 1);
    for (unsigned i = 0; i < wanted; ++i) {
      try {
        helpers.emplace_back(probe_some);
      } catch (const std::exception&) {
        break;  // this thread looks at what no helper took
      }
    }
  }
  probe_some();
  // Joined before failed and probes are read, and before the locals the helpers refer to go away.
  for (std::thread& helper : helpers) helper.join();
  if (failed) std::rethrow_exception(failed);
  return probes;
}

}  // namespace lumeter
