#include "cli/batch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "analysis/memory_budget.h"
#include "analysis/pass_parts.h"
#include "analysis/processors.h"
#include "analysis/row_measure.h"
#include "analysis/summary.h"
#include "bitmap/header.h"
#include "bitmap/pixel_form.h"
#include "cli/progress.h"
#include "cli/report.h"
#include "report/output_file.h"
#include "report/text_out.h"

namespace lumeter::cli {
namespace {

// What a job holds besides its pass's arrays: its stack, the read block,
// the text buffer and the formatting tables.
constexpr std::uint64_t kJobAllowance = std::uint64_t{8} << 20;

struct Job {
  std::size_t index = 0;
  std::string bitmap;       // as given
  std::string report_path;  // empty: standard output
  bool have_identity = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::optional<BitmapFile> file;
  PixelLayout layout;
  std::optional<PixelForm> form;
  // 24-bit bitmaps, all channels, no band: the block readers of the dialogue.
  bool direct = true;
  std::uint64_t cost = 0;

  enum class State { pending, running, finished } state = State::pending;
  bool ran_alone = false;
  bool memory_failed = false;
  // A report for standard output waits here for its turn; a summary line too.
  std::unique_ptr<Measurement> held;
  std::optional<Summary> summary;
  std::uint64_t saturated = 0;
  std::string message;  // the line for standard error, if any
  bool ok = true;
};

std::string failure(const std::string& name, const std::string& reason) {
  return "lumeter: " + name + ": " + reason + "\n";
}

class Batch {
 public:
  Batch(const Options& options, const Destination& to) : options_(options), to_(to) {
    jobs_.resize(options.bitmaps.size());
    for (std::size_t i = 0; i < jobs_.size(); ++i) {
      Job& job = jobs_[i];
      job.index = i;
      job.bitmap = options.bitmaps[i];
      if (to.kind == Destination::Kind::file) job.report_path = to.path;
      if (to.kind == Destination::Kind::directory) {
        job.report_path =
            to.path + (to.path.ends_with('/') ? "" : "/") + report_name(job.bitmap, options.format);
      }
    }
    workers_count_ = options.jobs != 0 ? options.jobs : usable_processors();
    workers_count_ = std::max<unsigned>(1, std::min<std::size_t>(workers_count_, jobs_.size()));
    // Processors left over by the bitmaps measured side by side go to the
    // threads of each pass.
    allow_pass_threads(std::max(1u, usable_processors() / workers_count_));
    budget_ = memory_budget_bytes();
  }

  // Opens the one file of a summary table, as report files are opened, and
  // starts the table; false, with the message printed, when it cannot be.
  bool start_summary() {
    const bool csv = options_.format == Format::csv;
    bool header = true;
    if (to_.kind == Destination::Kind::file) {
      struct stat info {};
      const bool exists = ::stat(to_.path.c_str(), &info) == 0;
      for (const std::string& bitmap : options_.bitmaps) {
        struct stat input {};
        if (exists && bitmap != "-" && ::stat(bitmap.c_str(), &input) == 0 &&
            input.st_dev == info.st_dev && input.st_ino == info.st_ino) {
          std::fputs(failure(to_.path, "the report would replace its own bitmap").c_str(), stderr);
          return false;
        }
      }
      OutputFile::Mode mode = OutputFile::Mode::create_new;
      if (exists && options_.existing == Existing::append) {
        mode = OutputFile::Mode::append;
      } else if (exists && (!S_ISREG(info.st_mode) || options_.existing == Existing::force)) {
        mode = OutputFile::Mode::overwrite;
      } else if (exists) {
        std::fputs(failure(to_.path, "file exists (use --force to overwrite or --append)").c_str(),
                   stderr);
        return false;
      }
      errno = 0;
      summary_file_ = OutputFile::open(to_.path, mode);
      if (!summary_file_) {
        std::fputs(failure(to_.path, std::string("data could not be written: ") +
                                         std::strerror(errno != 0 ? errno : EIO))
                       .c_str(),
                   stderr);
        return false;
      }
      // Appending goes on with the table: no empty line, no second header.
      summary_file_->begin(false);
      header = mode != OutputFile::Mode::append || summary_file_->appending_to_empty();
      summary_out_ = &summary_file_->text();
    }
    if (header) write_summary_header(*summary_out_, csv);
    return true;
  }

  // Completes the summary file; false when it could not be written.
  bool finish_summary() {
    if (!summary_file_) return true;
    if (summary_file_->commit()) return true;
    std::fputs(failure(to_.path, std::string("data could not be written: ") +
                                     std::strerror(summary_file_->error()))
                   .c_str(),
               stderr);
    return false;
  }

  int run() {
    if (options_.summary && !start_summary()) return 1;
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < workers_count_; ++i) workers.emplace_back([this] { work(); });
    Progress progress(options_, jobs_.size());
    while (released_ < jobs_.size()) {
      admit(progress);
      {
        std::unique_lock lock(mutex_);
        finished_signal_.wait_for(lock, std::chrono::milliseconds(100),
                                  [this] { return !finished_.empty(); });
        std::vector<std::size_t> finished;
        finished.swap(finished_);
        lock.unlock();
        for (std::size_t index : finished) settle(jobs_[index]);
      }
      release(progress);
      progress.update(released_, started_name_);
    }
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_signal_.notify_all();
    for (std::thread& worker : workers) worker.join();
    progress.clear();

    bool all_ok = std::all_of(jobs_.begin(), jobs_.end(), [](const Job& j) { return j.ok; });
    if (options_.summary && !finish_summary()) all_ok = false;
    out_.flush_through();
    int error = out_.error();
    if (std::fclose(stdout) != 0 && error == 0) error = errno != 0 ? errno : EIO;
    if (error != 0) {
      std::fprintf(stderr, "lumeter: write error on standard output: %s\n", std::strerror(error));
      all_ok = false;
    }
    return all_ok ? 0 : 1;
  }

 private:
  // Opens the bitmap and reads its header; false, with the job finished and
  // its message set, when it cannot be measured.
  bool open(Job& job) {
    const bool standard_input = job.bitmap == "-";
    struct stat info {};
    const int known =
        standard_input ? ::fstat(STDIN_FILENO, &info) : ::stat(job.bitmap.c_str(), &info);
    if (known == 0) {
      job.have_identity = true;
      job.device = info.st_dev;
      job.inode = info.st_ino;
      if (S_ISDIR(info.st_mode))
        return refuse(job, std::string("could not open file: ") + std::strerror(EISDIR));
    }
    errno = 0;
    job.file = BitmapFile::open(standard_input ? "/dev/stdin" : job.bitmap);
    if (!job.file) {
      return refuse(
          job, std::string("could not open file: ") + std::strerror(errno != 0 ? errno : ENOENT));
    }
    const BitmapHeader header = read_bitmap_header(*job.file);
    if (!has_bitmap_signature(header)) return refuse(job, "not a bitmap");
    if (!size_supported(header.width, header.height)) {
      return refuse(job, "image size not supported");
    }
    FormResult form = read_pixel_form(*job.file, header);
    if (!form.form) return refuse(job, form.refusal);
    job.layout = form.layout;
    job.form = form.form;
    if (options_.band) {
      const bool rows = options_.pass.mode == Mode::rows;
      if (options_.band->last > (rows ? job.layout.width : job.layout.height)) {
        return refuse(job, "band " + std::to_string(options_.band->first) + ":" +
                               std::to_string(options_.band->last) + " outside the picture");
      }
    }
    job.direct = form.form->bits_per_pixel == 24 && options_.channel == 's' && !options_.band &&
                 !options_.summary;
    if (options_.summary) {
      // Two profiles of 64-bit totals and the band's, and a decoded row.
      job.cost = (std::uint64_t{job.layout.width} + job.layout.height) * 32;
    } else if (job.direct) {
      job.cost =
          measurement_bytes(job.layout, options_.pass, job.file->seekable()).value_or(UINT64_MAX);
    } else {
      job.cost = row_measurement_bytes(job.layout, options_.pass).value_or(UINT64_MAX);
    }
    return true;
  }

  Channel channel() const {
    switch (options_.channel) {
      case 'r':
        return Channel::red;
      case 'g':
        return Channel::green;
      case 'b':
        return Channel::blue;
      default:
        return Channel::sum;
    }
  }

  // The band as the readers count it, 0-based.
  std::optional<LineBand> band() const {
    if (!options_.band) return std::nullopt;
    return LineBand{options_.band->first - 1, options_.band->last - 1};
  }

  bool refuse(Job& job, const std::string& reason) {
    job.file.reset();
    job.message = failure(job.bitmap, reason);
    job.ok = false;
    job.state = Job::State::finished;
    return false;
  }

  // Starts passes in command-line order while they fit the budget together;
  // a pass that failed beside others runs again alone.
  void admit(Progress& progress) {
    while (next_ < jobs_.size()) {
      Job& job = jobs_[next_];
      if (job.state != Job::State::pending) {
        ++next_;
        continue;
      }
      if (running_ >= workers_count_) return;
      if (!job.file && !open(job)) {
        ++next_;
        continue;
      }
      // Reports from standard input cannot be measured again: they stay held.
      const bool alone = running_ == 0 && held_ == pinned_;
      if (retry_pending_ && !alone) return;
      const std::uint64_t need =
          job.cost > UINT64_MAX - kJobAllowance ? UINT64_MAX : job.cost + kJobAllowance;
      if (!alone && (in_flight_ > budget_ || need > budget_ - in_flight_)) return;
      job.ran_alone = alone;
      job.state = Job::State::running;
      retry_pending_ = false;
      in_flight_ += std::min(need, UINT64_MAX - in_flight_);
      job.cost = need;
      ++running_;
      ++next_;
      started_name_ = job.bitmap;
      progress.started();
      {
        std::lock_guard lock(mutex_);
        queue_.push_back(job.index);
      }
      work_signal_.notify_one();
    }
  }

  void settle(Job& job) {
    --running_;
    if (job.memory_failed && !job.ran_alone && job.bitmap != "-") {
      // It may fit once the others are done: back in the queue, to run alone.
      job.memory_failed = false;
      job.state = Job::State::pending;
      in_flight_ -= job.cost;
      retry_pending_ = true;
      next_ = std::min(next_, job.index);
      bounce_after(job.index);
      return;
    }
    if (job.memory_failed) {
      job.message = failure(job.bitmap, "not enough memory for this image");
      job.ok = false;
    }
    job.state = Job::State::finished;
    if (job.held || job.summary) {
      ++held_;
      if (job.bitmap == "-") ++pinned_;
      // A report waiting behind one that must run alone gives its memory back
      // and is measured again later.
      if (retry_pending_ && job.index > next_ && job.bitmap != "-") {
        bounce(job);
      }
    } else {
      in_flight_ -= job.cost;
    }
  }

  void bounce(Job& job) {
    job.held.reset();
    job.summary.reset();
    --held_;
    in_flight_ -= job.cost;
    job.state = Job::State::pending;
  }

  void bounce_after(std::size_t index) {
    for (Job& later : jobs_) {
      if (later.index > index && later.state == Job::State::finished &&
          (later.held || later.summary) && later.bitmap != "-") {
        bounce(later);
      }
    }
  }

  // Reports for standard output and messages go out in command-line order.
  void release(Progress& progress) {
    while (released_ < jobs_.size() && jobs_[released_].state == Job::State::finished) {
      Job& job = jobs_[released_];
      if (!options_.quiet && job.saturated > 0) {
        job.message = failure(job.bitmap, job.saturated == 1 ? std::string("1 pixel saturated")
                                                             : std::to_string(job.saturated) +
                                                                   " pixels saturated") +
                      job.message;
      }
      if (job.summary) {
        write_summary_line(*summary_out_, job.bitmap, *job.summary, options_.format == Format::csv);
        job.summary.reset();
        --held_;
        in_flight_ -= job.cost;
      }
      if (job.held) {
        write_to_standard_output(job);
        job.held.reset();
        --held_;
        if (job.bitmap == "-") --pinned_;
        in_flight_ -= job.cost;
      }
      if (!job.message.empty()) {
        progress.clear();
        out_.flush_through();
        std::fputs(job.message.c_str(), stderr);
      }
      progress.done();
      ++released_;
    }
  }

  void write_to_standard_output(Job& job) {
    const bool table = options_.format == Format::csv && options_.pass.mode != Mode::pixels;
    ReportPlace place;
    place.file_column = table && (options_.with_filename || jobs_.size() > 1);
    place.csv_header = !(table && wrote_to_output_);
    if (wrote_to_output_ && !table) out_.put('\n');
    try {
      write_report(out_, options_, job.bitmap, *job.held, place);
    } catch (const std::bad_alloc&) {
      out_.fail(ENOMEM);
    }
    wrote_to_output_ = true;
  }

  // Runs in the workers.
  void work() {
    for (;;) {
      std::size_t index;
      {
        std::unique_lock lock(mutex_);
        work_signal_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        index = queue_.front();
        queue_.pop_front();
      }
      try {
        measure_job(jobs_[index]);
      } catch (const std::bad_alloc&) {
        jobs_[index].held.reset();
        jobs_[index].memory_failed = true;
      }
      {
        std::lock_guard lock(mutex_);
        finished_.push_back(index);
      }
      finished_signal_.notify_one();
    }
  }

  void measure_job(Job& job) {
    if (options_.summary) {
      const bool rows = options_.pass.mode == Mode::rows;
      job.summary =
          summarise(*job.file, job.layout, *job.form, channel(), rows ? std::nullopt : band(),
                    rows ? band() : std::nullopt, options_.pass.zero_min);
      job.saturated = job.summary->saturated;
      const bool changed = job.file->changed_while_read();
      job.file.reset();
      if (changed) changed_while_read(job);
      return;
    }
    auto m = std::make_unique<Measurement>();
    const bool fits = job.direct ? measure(*job.file, job.layout, options_.pass, *m, budget_)
                                 : measure_rows(*job.file, job.layout, *job.form, channel(),
                                                options_.pass, band(), *m, budget_);
    const bool changed = job.file->changed_while_read();
    job.file.reset();
    job.saturated = m->saturated;
    if (!fits) {
      job.memory_failed = true;
      return;
    }
    if (changed) {
      changed_while_read(job);
      return;
    }
    if (job.report_path.empty()) {
      job.held = std::move(m);
      return;
    }
    write_file(job, *m);
  }

  // A bitmap that changed under every pass of it: what was read is of no
  // one version of it, so it has no report, summary line or warning.
  void changed_while_read(Job& job) {
    job.summary.reset();
    job.saturated = 0;
    job.message = failure(job.bitmap, "file changed while it was read");
    job.ok = false;
  }

  void write_file(Job& job, const Measurement& m) {
    const std::string& path = job.report_path;
    struct stat link {};
    struct stat info {};
    const bool exists = ::lstat(path.c_str(), &link) == 0;
    const bool resolved = exists && ::stat(path.c_str(), &info) == 0;
    if (resolved && job.have_identity && info.st_dev == job.device && info.st_ino == job.inode) {
      job.message = failure(path, "the report would replace its own bitmap");
      job.ok = false;
      return;
    }
    const bool special = resolved && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
    OutputFile::Mode mode = OutputFile::Mode::create_new;
    if (exists && options_.existing == Existing::append) {
      mode = OutputFile::Mode::append;
    } else if (exists && (special || options_.existing == Existing::force)) {
      mode = OutputFile::Mode::overwrite;
    } else if (exists && !(resolved && S_ISDIR(info.st_mode))) {
      job.message = failure(path, "file exists (use --force to overwrite or --append)");
      job.ok = false;
      return;
    }
    errno = 0;
    std::optional<OutputFile> file = OutputFile::open(path, mode);
    if (!file) {
      const int error = errno != 0 ? errno : EIO;
      job.message =
          error == EEXIST && mode == OutputFile::Mode::create_new
              ? failure(path, "file exists (use --force to overwrite or --append)")
              : failure(path, std::string("data could not be written: ") + std::strerror(error));
      job.ok = false;
      return;
    }
    const bool csv = options_.format == Format::csv;
    bool written = false;
    try {
      file->begin(!csv);
      ReportPlace place;
      place.file_column = options_.with_filename;
      place.csv_header = !(mode == OutputFile::Mode::append && !file->appending_to_empty());
      write_report(file->text(), options_, job.bitmap, m, place);
      written = file->commit();
    } catch (const std::bad_alloc&) {
      file.reset();
      job.message =
          failure(path, std::string("data could not be written: ") + std::strerror(ENOMEM));
      job.ok = false;
      return;
    }
    if (!written) {
      job.message =
          failure(path, std::string("data could not be written: ") + std::strerror(file->error()));
      job.ok = false;
    }
  }

  const Options& options_;
  Destination to_;
  // Where summary lines go: standard output or the one summary file.
  TextOut* summary_out_ = &out_;
  std::optional<OutputFile> summary_file_;
  std::vector<Job> jobs_;
  unsigned workers_count_ = 1;
  std::uint64_t budget_ = 0;

  // The main thread's books.
  std::size_t next_ = 0;
  std::size_t released_ = 0;
  unsigned running_ = 0;
  std::size_t held_ = 0;
  std::size_t pinned_ = 0;
  std::uint64_t in_flight_ = 0;
  bool retry_pending_ = false;
  std::string started_name_;
  TextOut out_{stdout};
  bool wrote_to_output_ = false;

  std::mutex mutex_;
  std::condition_variable work_signal_;
  std::condition_variable finished_signal_;
  std::deque<std::size_t> queue_;
  std::vector<std::size_t> finished_;
  bool stopping_ = false;
};

}  // namespace

int run_batch(const Options& options, const Destination& to) {
  Batch batch(options, to);
  return batch.run();
}

}  // namespace lumeter::cli
