#include "cli/batch.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "bmp/header.h"
#include "bmp/pixel_form.h"
#include "cli/command_line.h"
#include "cli/progress.h"
#include "cli/report.h"
#include "cli/report_files.h"
#include "cli/summary_table.h"
#include "engine/bitmap_opening.h"
#include "engine/job.h"
#include "engine/job_list.h"
#include "engine/scheduler.h"
#include "measure/memory_budget.h"
#include "measure/pass_parts.h"
#include "measure/row_measure.h"
#include "measure/summary.h"
#include "report/escaped_name.h"
#include "report/output_file.h"
#include "report/plots.h"
#include "report/report_format.h"
#include "report/text_out.h"
#include "sys/cgroup.h"
#include "sys/directories.h"
#include "sys/processors.h"
#include "sys/signal_cleanup.h"

namespace lumeter::cli {
namespace {

// What a job holds besides its pass's arrays and the stacks of its pass's
// threads: the read block, the text buffer and the formatting tables.
constexpr std::uint64_t kJobAllowance = std::uint64_t{8} << 20;
// Descriptors kept back from the jobs for the files the run opens itself.
constexpr std::uint64_t kKeptDescriptors = 8;
// A pass over a picture of fewer pixels is over before a worker woken for
// another task would be running.
constexpr std::uint64_t kLeastAwaitedPixels = std::uint64_t{1} << 16;
// The workers a batch of such pictures alone runs in, unless -j says.
constexpr unsigned kSmallPicturesWorkers = 2;

// The choices of `options` that bitmaps are opened for.
OpeningChoices opening_choices(const Options& options) {
  OpeningChoices choices;
  choices.pass = options.pass;
  choices.summary = options.summary;
  choices.band = options.band;
  choices.roi = options.roi;
  choices.dark = options.dark;
  choices.channel = options.channel;
  choices.saturation = options.saturation;
  return choices;
}

// What a worker is handed: a bitmap to open, or a pass to run.
struct Task {
  std::size_t job = 0;
  bool open = false;
};

class Batch {
 public:
  Batch(const Options& options, const Destination& to)
      : options_(options),
        to_(to),
        opening_(opening_choices(options)),
        job_list_(options.bitmaps),
        count_(job_list_.count()),
        table_(options, to, count_, out_),
        scheduler_(count_) {
    // A slot a job, up to the scheduler's window.
    jobs_.resize(scheduler_.window());
    for (std::size_t argument = 0; argument < options.bitmaps.size(); ++argument) {
      // Standard input cannot be read twice.
      if (options.bitmaps[argument] == "-") {
        const std::size_t first = job_list_.first_of(argument);
        for (std::size_t i = first; i < first + job_list_.pages_of(argument); ++i)
          scheduler_.pin(i);
      }
    }
    if (to.kind == Destination::Kind::directory) name_taken_ = names_taken(options, job_list_);
    const unsigned processors = usable_processors();
    workers_count_ = options.jobs != 0 ? options.jobs : processors;
    // At most count_ workers: the count fits an unsigned.
    workers_count_ =
        std::max<unsigned>(1, static_cast<unsigned>(std::min<std::size_t>(workers_count_, count_)));
    if (options.jobs == 0 && job_list_.only_pictures_under(kLeastAwaitedPixels)) {
      // A small picture's pass is over in the time the books of its job
      // take: more workers would only wait on each other for them.
      workers_count_ = std::min(workers_count_, kSmallPicturesWorkers);
    }
    keep_thread_reservations_small();
    if (address_space_limited()) {
      // Each worker's stack and job take room that passes then lack: no more
      // workers than fill half the room (each with as many pass threads as
      // there are processors for).
      const std::uint64_t each = thread_stack_bytes() + job_allowance(kMostPassThreads);
      workers_count_ = static_cast<unsigned>(
          std::clamp<std::uint64_t>(memory_budget_bytes() / 2 / each, 1, workers_count_));
    }
    if (const std::optional<std::uint64_t> room = free_descriptors()) {
      // No more workers either than the descriptors the process may still
      // open allow. A
      // job holds its bitmap and its dark frame while it is measured, and
      // as many for the job opened ahead of it; a report file besides, with
      // one more for the moment it is made. A few are kept for what the
      // run opens itself (the summary, the plot, the system's files it
      // reads on the way).
      const std::uint64_t bitmaps = options.dark.empty() ? 1 : 2;
      const std::uint64_t each = 2 * bitmaps + 2;
      const std::uint64_t spare = *room > kKeptDescriptors ? *room - kKeptDescriptors : 0;
      workers_count_ =
          static_cast<unsigned>(std::clamp<std::uint64_t>(spare / each, 1, workers_count_));
    }
    // Processors left over by the bitmaps measured side by side go to the
    // threads of each pass.
    allow_pass_threads(std::max(1u, processors / workers_count_));
    allowance_ = job_allowance(pass_threads());
    // Room for every job of the window in the queue and the finished list at
    // once (a job has one task at a time): handing jobs about never
    // allocates, however short memory is.
    queue_.assign(jobs_.size(), Task{});
    finished_.reserve(jobs_.size());
    settling_.reserve(jobs_.size());
  }

  Job& slot(std::size_t index) { return jobs_[index % jobs_.size()]; }

  // The slot of job `index` made ready for its bitmap to be opened: a job
  // opened again (a pass made again) keeps what it has.
  Job& take_up(std::size_t index) {
    Job& job = slot(index);
    if (job.index == index) return job;
    job = Job{};
    const std::size_t argument = job_list_.argument_of(index);
    const FormResult& probe = job_list_.probe(argument);
    job.index = index;
    job.bitmap = options_.bitmaps[argument];
    job.argument = argument;
    job.page = static_cast<std::uint32_t>(index - job_list_.first_of(argument));
    job.pages = job_list_.pages_of(argument);
    if (job.page < probe.page_offsets.size()) job.page_offset = probe.page_offsets[job.page];
    job.name = job_list_.name_of(index);
    if (to_.kind == Destination::Kind::file) job.report_path = to_.path;
    if (to_.kind == Destination::Kind::directory) {
      const std::string name = report_name(options_, job.bitmap, job.argument, job.page, job.pages);
      job.report_path = report_path(to_.path, name);
      if (std::binary_search(name_taken_.begin(), name_taken_.end(), index)) {
        job.refusal = "two bitmaps would write the same report " + name;
      }
    }
    if (job.pages > 1 && !options_.summary &&
        (to_.kind == Destination::Kind::file ||
         (to_.kind == Destination::Kind::standard_output && options_.format == Format::csv &&
          options_.pass.mode == Mode::pixels))) {
      // One message for the file, under its own name.
      job.refusal = kSeveralBitmaps;
      job.name = job.bitmap;
      job.quiet = job.page > 0;
    }
    return job;
  }

  // What a job is charged besides its pass's arrays, its pass reading with
  // `threads` threads.
  static std::uint64_t job_allowance(unsigned threads) {
    return kJobAllowance + std::uint64_t{threads} * thread_stack_bytes();
  }

  // Reports of a run ended before it could name them (SIGKILL, a lost
  // host) stay in the folder as hidden files: named in one line, never
  // removed, for another host's run may be writing into the folder too.
  void tell_leftovers() const {
    const std::vector<std::string> left = leftover_temporaries(to_.path);
    if (left.empty()) return;
    constexpr std::size_t kMostNamed = 10;
    std::string line = "left by a run that was ended, not removed: ";
    for (std::size_t i = 0; i < std::min(left.size(), kMostNamed); ++i) {
      if (i > 0) line += ", ";
      line += escaped_name(left[i]);
    }
    if (left.size() > kMostNamed) {
      line += " and " + std::to_string(left.size() - kMostNamed) + " more";
    }
    std::fputs(failure(to_.path, line).c_str(), stderr);
  }

  // The usage error of a file the run would write that it reads, or that
  // it writes as another output too; empty when there is none.
  std::string clash() const { return output_clash(options_, to_, job_list_); }

  int run() {
    if (to_.kind == Destination::Kind::directory) tell_leftovers();
    if (options_.caustic && !table_.read_positions(job_list_)) return 1;
    if (options_.summary && !table_.start()) return 1;
    if (!options_.quiet) {
      cleanup_says(count_, options_.summary ? "bitmaps measured" : "reports written");
    }
    std::vector<std::thread> workers;
    {
      // The workers leave the signals that end the run to this thread, whose
      // handler stops them before it cleans up.
      // A batch of one bitmap runs in this thread: a worker's start and the
      // hand-over cost more than a small bitmap's measuring.
      const SignalsBlocked blocked;
      for (unsigned i = 0; i < workers_count_ && count_ > 1; ++i) {
        try {
          workers.emplace_back([this] { work(); });
        } catch (const std::exception&) {
          // No thread for it (a process or memory limit): the batch makes do
          // with those it has, or runs in this thread.
          break;
        }
      }
    }
    workers_count_ = std::max<unsigned>(1, static_cast<unsigned>(workers.size()));
    // Worked out with the workers' stacks in place, which an address-space
    // limit counts.
    budget_ = memory_budget_bytes();
    scheduler_.set_limits(workers_count_, budget_, allowance_);
    Progress progress(options_, count_, to_.kind == Destination::Kind::standard_output);
    progress_ = &progress;
    {
      // The workers keep the books as they finish their tasks; this thread
      // keeps them too, at least ten times a second for the progress line,
      // and runs the tasks itself when it has no workers.
      std::unique_lock lock(mutex_);
      try {
        keep_books();
        wake_workers(0);
        while (!scheduler_.all_released() && !failed_) {
          if (workers.empty() && queued_ != 0) {
            const Task task = pop_queued();
            lock.unlock();
            run_task(task);
            lock.lock();
            finished_.push_back(task);
          } else {
            finished_signal_.wait_for(lock, std::chrono::milliseconds(100), [this] {
              return !finished_.empty() || scheduler_.all_released() || failed_;
            });
          }
          keep_books();
          wake_workers(0);
          // Lines of frames measured a while ago go out even when no more
          // come for some time.
          if (table_.in_file()) table_.flush_when_due();
        }
      } catch (...) {
        if (lock.owns_lock()) lock.unlock();
        fail_run(std::current_exception());
        lock.lock();
      }
      stopping_ = true;
    }
    work_signal_.notify_all();
    for (std::thread& worker : workers) worker.join();
    if (failed_) std::rethrow_exception(failed_);
    progress.clear();

    if (kept_reports_ > 0 && !options_.quiet) {
      std::fprintf(stderr, "lumeter: %zu report%s existed and %s kept\n", kept_reports_,
                   kept_reports_ == 1 ? "" : "s", kept_reports_ == 1 ? "was" : "were");
    }
    bool all_ok = all_ok_;
    std::vector<CausticFit> fits;
    if (options_.caustic) fits = table_.fit();
    if (!options_.plot.empty() && !table_.write_plot(fits)) all_ok = false;
    if (options_.summary && !table_.finish()) all_ok = false;
    if (!close_standard_output(out_)) all_ok = false;
    return all_ok ? 0 : 1;
  }

 private:
  // Opens the job's bitmap, unless --skip-existing keeps its report; false,
  // with the job finished, when it is not to be measured. Runs in the
  // workers: it touches nothing but the job.
  bool open(Job& job) {
    if (options_.skip_existing && !job.report_path.empty()) {
      // A re-run: a report there already, as a regular file, is done.
      if (kept_report(job.report_path)) {
        job.kept = true;
        cleanup_count_done();
        return false;
      }
    }
    return open_bitmap(job, opening_);
  }

  SummaryChoice summary_choice() const {
    SummaryChoice choice;
    const bool rows = options_.pass.mode == Mode::rows;
    (rows ? choice.row_band : choice.column_band) = line_band(options_.band);
    choice.zero_min = options_.pass.zero_min;
    using Rule = Background::Rule;
    switch (options_.background.rule) {
      case Rule::automatic:
        choice.beam.background = BeamSettings::Background::automatic;
        break;
      case Rule::level:
        choice.beam.background = BeamSettings::Background::level;
        choice.beam.level = options_.background.level;
        break;
      case Rule::minimum:
        choice.beam.background = BeamSettings::Background::minimum;
        break;
      case Rule::none:
        choice.beam.background = BeamSettings::Background::none;
        break;
    }
    choice.beam.whole_aperture = options_.aperture == Aperture::whole;
    if (options_.period_range) {
      choice.least_spacing = options_.period_range->least;
      choice.most_spacing = options_.period_range->most;
    }
    choice.region = pixel_region(options_.roi);
    return choice;
  }

  // The books, under the mutex, in whichever thread has just finished a
  // task: the finished tasks settled, the results let out in command-line
  // order, and the bitmaps to open and passes to start queued as the
  // scheduler says; the caller then wakes the workers they need.
  void keep_books() {
    settling_.swap(finished_);
    for (const Task& task : settling_) {
      if (task.open) {
        opened(slot(task.job));
      } else {
        settle(slot(task.job));
      }
    }
    settling_.clear();
    release(*progress_);
    progress_->update(scheduler_.released_count(), started_name_);
    for (;;) {
      const Scheduler::Step step = scheduler_.next();
      if (step.kind == Scheduler::Step::Kind::wait) break;
      const bool open = step.kind == Scheduler::Step::Kind::open;
      if (!open) started_name_ = slot(step.job).name;
      push_queued({step.job, open});
    }
    if (scheduler_.all_released()) finished_signal_.notify_one();
  }

  // A worker has opened the job's bitmap, or found it cannot be measured.
  void opened(Job& job) {
    if (job.kept) {
      ++kept_reports_;
      job.kept = false;
    }
    if (job.file) {
      scheduler_.opened(job.index, job.pass_cost);
    } else {
      scheduler_.refused(job.index);
    }
  }

  void settle(Job& job) {
    const bool holding = job.held || job.summary;
    switch (scheduler_.settle(job.index, job.memory_failed, holding)) {
      case Scheduler::Verdict::again_alone:
        // It may fit once the others are done.
        job.memory_failed = false;
        break;
      case Scheduler::Verdict::out_of_memory:
        job.message = failure(job.name, "not enough memory for this image");
        job.ok = false;
        break;
      case Scheduler::Verdict::done:
        break;
    }
    // Results taken back to make room are measured again later.
    for (const std::size_t index : scheduler_.dropped()) {
      slot(index).held.reset();
      slot(index).summary.reset();
    }
  }

  // Reports for standard output and messages go out in command-line order.
  void release(Progress& progress) {
    for (std::size_t index; (index = scheduler_.releasable()) < count_;) {
      Job& job = slot(index);
      if (!options_.quiet && job.saturated > 0) {
        job.message = failure(job.name, job.saturated == 1
                                            ? std::string("1 pixel saturated")
                                            : std::to_string(job.saturated) + " pixels saturated") +
                      job.message;
      }
      if (job.missing.rows > 0) {
        job.message = failure(job.name, (job.missing.rows == 1 ? std::string("1 row missing: ")
                                                               : std::to_string(job.missing.rows) +
                                                                     " rows missing: ") +
                                            job.missing.cause) +
                      job.message;
      }
      if (job.summary) {
        table_.add(index, job.name, *job.summary);
        job.summary.reset();
        cleanup_count_done();
      }
      if (job.held) {
        write_to_standard_output(job);
        job.held.reset();
        // Out of the buffer, the report is complete on standard output.
        out_.flush_through();
        cleanup_count_done();
      }
      if (!job.message.empty()) {
        progress.clear();
        out_.flush_through();
        std::fputs(job.message.c_str(), stderr);
      }
      if (!job.ok) all_ok_ = false;
      if (!job.plot_profile.empty()) {
        table_.add_profile({job.name, job.plot_first, std::move(job.plot_profile),
                            std::move(job.plot_normalised)});
      }
      // Its line is out: what it held goes, and its slot waits for a later
      // job.
      job = Job{};
      scheduler_.released(index);
    }
  }

  void write_to_standard_output(Job& job) {
    const bool table = options_.format == Format::csv && options_.pass.mode != Mode::pixels;
    ReportPlace place;
    place.file_column = table && (options_.with_filename || count_ > 1);
    place.csv_header = !(table && wrote_to_output_);
    if (wrote_to_output_ && !table) out_.put('\n');
    try {
      write_report(out_, options_, job.name, *job.held, place);
    } catch (const std::bad_alloc&) {
      out_.fail(ENOMEM);
    }
    wrote_to_output_ = true;
  }

  // The queue of admitted jobs, a ring of one entry a job (a job is queued
  // at most once at a time); under the mutex.
  void push_queued(Task task) {
    queue_[(queue_head_ + queued_) % queue_.size()] = task;
    ++queued_;
  }
  Task pop_queued() {
    const Task task = queue_[queue_head_];
    queue_head_ = (queue_head_ + 1) % queue_.size();
    --queued_;
    return task;
  }

  // Runs in the workers: a task, then the books, then the next task, with
  // no hand-over to another thread between as long as there is work.
  void work() {
    try {
      std::unique_lock lock(mutex_);
      for (;;) {
        if (!stopping_ && queued_ == 0 && !failed_) {
          ++idle_;
          while (!stopping_ && queued_ == 0 && !failed_) {
            work_signal_.wait(lock);
            if (woken_ > 0) --woken_;
          }
          --idle_;
        }
        if (queued_ == 0 || failed_) return;
        const Task task = pop_queued();
        const bool brief = is_brief(task);
        if (brief) ++brief_running_;
        lock.unlock();
        run_task(task);
        lock.lock();
        if (brief) --brief_running_;
        finished_.push_back(task);
        keep_books();
        // This worker takes one of the tasks queued.
        wake_workers(1);
      }
    } catch (...) {
      fail_run(std::current_exception());
    }
  }

  // Whether a task ends within microseconds: the opening of a bitmap (its
  // header read), or the pass over a small picture.
  bool is_brief(Task task) {
    if (task.open) return true;
    const Job& job = slot(task.job);
    return std::uint64_t{job.layout.width} * job.layout.height < kLeastAwaitedPixels;
  }

  // Wakes as many idle workers as the queued tasks need, under the mutex:
  // those that `taking` threads about to take one (the caller itself), the
  // workers woken already and those running brief tasks will not take soon.
  // Waking a worker costs more than a small frame's pass: a stream of small
  // frames is measured by as few workers as keep up with it, not by all of
  // them handing its tasks about.
  void wake_workers(std::size_t taking) {
    std::size_t soon = taking + woken_ + brief_running_;
    while (queued_ > soon && idle_ > woken_) {
      work_signal_.notify_one();
      ++woken_;
      ++soon;
    }
  }

  // What no job's own refusal covers (no memory left for the books or a
  // line): the run ends, every thread stopped first, and the failure goes
  // on from run() in this thread, where the reports in progress are taken
  // back as the batch unwinds.
  void fail_run(std::exception_ptr failure) {
    {
      const std::lock_guard lock(mutex_);
      if (!failed_) failed_ = std::move(failure);
    }
    work_signal_.notify_all();
    finished_signal_.notify_all();
  }

  void run_task(Task task) {
    Job& job = slot(task.job);
    if (task.open) {
      // A bitmap without a file open is one the scheduler is told was refused.
      try {
        if (!open(take_up(task.job))) job.file.reset();
      } catch (const std::bad_alloc&) {
        job.index = task.job;
        job.file.reset();
        job.dark.reset();
        job.ok = false;
        try {
          job.message = failure(job.name, "not enough memory for this image");
        } catch (const std::bad_alloc&) {
          job.message.clear();
        }
      }
    } else {
      try {
        measure_job(job);
      } catch (const std::bad_alloc&) {
        job.held.reset();
        job.memory_failed = true;
      }
    }
  }

  void measure_job(Job& job) {
    if (options_.summary) {
      // Alone or not, no pass allocates more than the budget.
      if (job.pass_cost > budget_) {
        job.file.reset();
        job.dark.reset();
        job.memory_failed = true;
        return;
      }
      DarkFrame dark{job.dark ? &*job.dark : nullptr, job.dark_layout,
                     job.dark_form ? &*job.dark_form : nullptr};
      SummaryChoice choice = summary_choice();
      // One bitmap's plot draws its picture.
      if (!options_.plot.empty() && !options_.caustic && count_ == 1) {
        choice.sketch = &table_.sketch();
      }
      job.summary = summarise(*job.file, job.layout, *job.form, job.channel, choice,
                              job.dark ? &dark : nullptr);
      job.dark.reset();
      job.saturated = job.summary->saturated;
      job.missing = job.summary->missing;
      const bool changed = job.file->changed_while_read();
      job.file.reset();
      if (changed) changed_while_read(job);
      return;
    }
    // A pixel report of intensities into a new file is written as the
    // bitmap is read, without the matrix, whose fresh pages cost more to
    // fault in than its formatting; if the bitmap changed meanwhile, the
    // report is taken back (the file this run made is removed) and made as
    // any other. A report to a file there already is made as any other too:
    // nothing of it is touched before the bitmap is read.
    if (streams_pixels(job) &&
        write_file(
            job, [&](OutputFile& file, const ReportPlace&) { return stream(job, file); }, true)) {
      job.file.reset();
      return;
    }
    auto m = std::make_unique<Measurement>();
    const bool fits = job.direct ? measure(*job.file, job.layout, options_.pass, *m, budget_)
                                 : measure_rows(*job.file, job.layout, *job.form, job.channel,
                                                options_.pass, line_band(options_.band), *m,
                                                budget_, pixel_region(options_.roi));
    const bool changed = job.file->changed_while_read();
    job.file.reset();
    job.saturated = m->saturated;
    job.missing = m->missing;
    if (!fits) {
      job.memory_failed = true;
      return;
    }
    if (changed) {
      changed_while_read(job);
      return;
    }
    if (!options_.plot.empty() && job.index < kMostPlotted) {
      job.plot_profile.assign(m->profile.begin(), m->profile.end());
      job.plot_normalised.assign(m->normalised_profile.begin(), m->normalised_profile.end());
      job.plot_first = 1 + (m->mode == Mode::rows ? m->first_row : m->first_column);
    }
    if (job.report_path.empty()) {
      job.held = std::move(m);
      return;
    }
    write_file(job, [&](OutputFile& file, const ReportPlace& place) {
      write_report(file.text(), options_, job.name, *m, place);
      return true;
    });
  }

  // Whether the job's report is a pixel report that stream() can write: of
  // a bitmap read by offset (a pipe is read once, front to back, and its
  // top rows come last), and only one whose matrix would fit, so that a
  // header claiming far more pixels than memory holds is refused as
  // before, not turned into a report of that many missing pixels.
  bool streams_pixels(const Job& job) const {
    if (!job.direct || !job.file->seekable() || options_.pass.mode != Mode::pixels ||
        options_.pass.zero_min || options_.values != TableValues::intensity ||
        job.report_path.empty() ||
        !(options_.format == Format::grid || options_.format == Format::array ||
          options_.format == Format::csv)) {
      return false;
    }
    const std::optional<std::uint64_t> bytes =
        measurement_bytes(job.layout, options_.pass, job.file->seekable());
    return bytes && *bytes <= budget_;
  }

  // The pixel report of a 24-bit bitmap read a band of rows at a time;
  // false, with nothing kept, when the file cannot be put back as it was
  // should the bitmap change under the reading, or when it did.
  // Short of memory, it gives up too: the matrix's way says so as it would.
  bool stream(Job& job, OutputFile& file) {
    using Form = PixelBandWriter::Form;
    const Form form = options_.format == Format::grid    ? Form::grid
                      : options_.format == Format::array ? Form::array
                                                         : Form::csv;
    std::uint64_t saturated = 0;
    try {
      PixelBandWriter writer(file.text(), form, job.name, job.layout.width, job.layout.height,
                             bmp::kMissingPixel, bmp::kBytesPerPixel * bmp::kTopByte);
      if (!writer.write(*job.file, job.layout,
                        options_.pass.count_saturated ? &saturated : nullptr)) {
        return false;
      }
    } catch (const std::bad_alloc&) {
      return false;
    }
    job.saturated = saturated;
    job.missing = {};
    job.missing.add({rows_past_end(*job.file, job.layout), SampleRows::kCutShort});
    return true;
  }

  // A bitmap that changed under every pass of it: what was read is of no
  // one version of it, so it has no report, summary line or warning.
  void changed_while_read(Job& job) {
    job.summary.reset();
    job.saturated = 0;
    job.missing = {};
    job.message = failure(job.name, "file changed while it was read");
    job.ok = false;
  }

  // Writes the job's report file (see write_report_file).
  template <class Write>
  bool write_file(Job& job, Write write, bool new_only = false) {
    return write_report_file(options_, to_.kind == Destination::Kind::directory, job, write,
                             new_only);
  }

  const Options& options_;
  Destination to_;
  // What each bitmap is opened for and held against.
  OpeningChoices opening_;
  TextOut out_{stdout};
  bool wrote_to_output_ = false;
  // The jobs of the command line, and how many there are.
  JobList job_list_;
  std::size_t count_ = 0;
  // The summary's or the caustic's table, and the plot.
  SummaryTable table_;
  // Jobs refused before they are opened, in order: their reports' names
  // are those of earlier jobs' reports.
  std::vector<std::size_t> name_taken_;
  // The window's slots.
  std::vector<Job> jobs_;
  // Whether every released job went well.
  bool all_ok_ = true;
  unsigned workers_count_ = 1;
  std::uint64_t budget_ = 0;
  std::uint64_t allowance_ = kJobAllowance;

  // The books, kept under the mutex.
  Scheduler scheduler_;
  Progress* progress_ = nullptr;
  std::string started_name_;
  // Reports --skip-existing found there already.
  std::size_t kept_reports_ = 0;

  std::mutex mutex_;
  std::condition_variable work_signal_;
  std::condition_variable finished_signal_;
  std::vector<Task> queue_;
  std::size_t queue_head_ = 0;
  std::size_t queued_ = 0;
  std::vector<Task> finished_;
  // The finished tasks the books are settling.
  std::vector<Task> settling_;
  bool stopping_ = false;
  // The failure that ends the run (see fail_run), under mutex_.
  std::exception_ptr failed_;
  // Workers waiting for a task; of them, those woken for one and not yet
  // back; workers running a brief task.
  std::size_t idle_ = 0, woken_ = 0, brief_running_ = 0;
};

}  // namespace

int run_batch(const Options& options, const Destination& to) {
  install_signal_cleanup();
  Batch batch(options, to);
  if (const std::string clash = batch.clash(); !clash.empty()) return usage_error(clash);
  if (to.kind == Destination::Kind::directory && to.path.ends_with('/') &&
      !make_directories(to.path)) {
    // "frames/out/" names a directory to make, with its parents, if it is
    // not there yet: one that cannot be made is said before any measuring.
    std::fprintf(stderr, "lumeter: %s: could not create directory: %s\n",
                 escaped_name(to.path).c_str(), std::strerror(errno));
    return 1;
  }
  return batch.run();
}

}  // namespace lumeter::cli
