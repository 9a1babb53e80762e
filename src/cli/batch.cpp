#include "cli/batch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "bmp/header.h"
#include "bmp/pixel_form.h"
#include "cli/command_line.h"
#include "cli/output_clash.h"
#include "cli/positions.h"
#include "cli/progress.h"
#include "cli/report.h"
#include "cli/report_target.h"
#include "cli/scheduler.h"
#include "measure/caustic.h"
#include "measure/memory_budget.h"
#include "measure/pass_parts.h"
#include "measure/physical.h"
#include "measure/row_measure.h"
#include "measure/summary.h"
#include "report/csv_format.h"
#include "report/escaped_name.h"
#include "report/output_file.h"
#include "report/plots.h"
#include "report/summary_lines.h"
#include "report/svg_plot.h"
#include "report/text_out.h"
#include "sys/cgroup.h"
#include "sys/directories.h"
#include "sys/error_text.h"
#include "sys/processors.h"
#include "sys/signal_cleanup.h"

namespace lumeter::cli {
namespace {

// What a job holds besides its pass's arrays and the stacks of its pass's
// threads: the read block, the text buffer and the formatting tables.
constexpr std::uint64_t kJobAllowance = std::uint64_t{8} << 20;
// Descriptors kept back from the jobs for the files the run opens itself.
constexpr std::uint64_t kKeptDescriptors = 8;
// What a pixel report's texts take for each intensity they are made for.
constexpr std::uint64_t kPixelTextBytes = 64;
// From this many bitmaps on, their headers are looked at in several threads,
// each taking this many at a time.
constexpr std::size_t kProbedInThreads = 64;
constexpr std::size_t kProbedEach = 16;
// A pass over a picture of fewer pixels is over before a worker woken for
// another task would be running.
constexpr std::uint64_t kLeastAwaitedPixels = std::uint64_t{1} << 16;
// The workers a batch of such pictures alone runs in, unless -j says.
constexpr unsigned kSmallPicturesWorkers = 2;

// A picture's job, from the moment its bitmap is to be opened to the moment
// its result is out: the batch holds a window of them (as many as the
// scheduler's), each slot taken up again by a later job once its own is
// released, so that a stack of a million frames does not hold a million.
struct Job {
  // Which job the slot holds; none yet when SIZE_MAX.
  std::size_t index = SIZE_MAX;
  std::string bitmap;  // as given
  // Its name in messages, reports and the summary: the bitmap as given, or
  // FILE[N] for page N (from 1) of a file of several pictures, page - 1
  // here, whose directory or header starts at page_offset.
  std::string name;
  std::uint32_t page = 0, pages = 1;
  std::uint64_t page_offset = 0;
  // Its place among the bitmaps of the command line, from 0.
  std::size_t argument = 0;
  std::string report_path;  // empty: standard output
  std::optional<BitmapFile> file;
  PixelLayout layout;
  std::optional<PixelForm> form;
  // What its intensities are made of.
  Channel channel = Channel::sum;
  // The dark frame of a summary, opened beside the bitmap.
  std::optional<BitmapFile> dark;
  PixelLayout dark_layout;
  std::optional<PixelForm> dark_form;
  // 24-bit bitmaps, all channels, no band: the block readers of the dialogue.
  bool direct = true;
  // The bytes of the pass's arrays.
  std::uint64_t pass_cost = 0;
  bool memory_failed = false;
  // With --plot, the profile of one of the first bitmaps, and its normalised
  // values.
  std::vector<double> plot_profile, plot_normalised;
  std::uint32_t plot_first = 0;  // the first column's (or row's) number, 1-based
  // A report for standard output waits here for its turn; a summary line too.
  std::unique_ptr<Measurement> held;
  std::optional<Summary> summary;
  std::uint64_t saturated = 0;
  // Its rows with a pixel missing, and why: warned of whatever -q says.
  MissingRows missing;
  std::string message;  // the line for standard error, if any
  // Why it cannot be measured, found before it is opened; whether another
  // job says so for it.
  std::string refusal;
  bool quiet = false;
  // --skip-existing found its report there already.
  bool kept = false;
  bool ok = true;
};

// What a worker is handed: a bitmap to open, or a pass to run.
struct Task {
  std::size_t job = 0;
  bool open = false;
};

// What an append to a file of another table says.
constexpr const char* kAnotherTable = "holds another kind of table, not appended";

// Whether a file appended to starts with the header line `header` writes
// (a file that cannot be read back is taken as it is).
template <class Header>
bool same_table(const OutputFile& file, Header header) {
  const std::optional<std::string> first = file.first_line();
  if (!first) return true;
  TextOut expected;
  header(expected);
  std::string_view line = expected.text();
  if (line.ends_with('\n')) line.remove_suffix(1);
  // A table saved with DOS line ends is the same table.
  std::string_view there = *first;
  if (there.ends_with('\r')) there.remove_suffix(1);
  return there == line;
}

// OutputFile::open, short memory counted as errno ENOMEM.
std::optional<OutputFile> open_output(const std::string& name, OutputFile::Mode mode,
                                      OutputFile::Reach reach) {
  errno = 0;
  try {
    return OutputFile::open(name, mode, reach);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return std::nullopt;
  }
}

std::string failure(const std::string& name, const std::string& reason) {
  return "lumeter: " + escaped_name(name) + ": " + reason + "\n";
}

// A picture of a file named as FILE[N], page N from 1 (0: the name is the
// file's own). The name as given is tried first: a file may be named so.
struct NamedPage {
  std::string file;
  std::uint32_t page = 0;
};
NamedPage named_page(const std::string& name) {
  NamedPage named{name, 0};
  const std::size_t open = name.rfind('[');
  if (open == std::string::npos || open == 0 || !name.ends_with(']') || open + 2 >= name.size())
    return named;
  std::uint64_t page = 0;
  for (std::size_t i = open + 1; i + 1 < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return named;
    page = page * 10 + static_cast<unsigned>(name[i] - '0');
    if (page > UINT32_MAX) return named;
  }
  struct stat info {};
  if (page == 0 || ::stat(name.c_str(), &info) == 0) return named;
  return {name.substr(0, open), static_cast<std::uint32_t>(page)};
}

class Batch {
 public:
  Batch(const Options& options, const Destination& to)
      : options_(options),
        to_(to),
        probes_(probed(options.bitmaps)),
        first_job_(first_jobs(probes_)),
        count_(first_job_.back()),
        scheduler_(count_) {
    // A slot a job, up to the scheduler's window.
    jobs_.resize(scheduler_.window());
    for (std::size_t argument = 0; argument < options.bitmaps.size(); ++argument) {
      // Standard input cannot be read twice.
      if (options.bitmaps[argument] == "-") {
        for (std::size_t i = first_job_[argument]; i < first_job_[argument + 1]; ++i)
          scheduler_.pin(i);
      }
    }
    if (to.kind == Destination::Kind::directory) find_names_taken();
    const unsigned processors = usable_processors();
    workers_count_ = options.jobs != 0 ? options.jobs : processors;
    // At most count_ workers: the count fits an unsigned.
    workers_count_ =
        std::max<unsigned>(1, static_cast<unsigned>(std::min<std::size_t>(workers_count_, count_)));
    if (options.jobs == 0 && only_small_pictures(probes_)) {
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

  // The pictures of the command line, a job each: every bitmap, and every
  // page of a file of several (TIFF pages, PNM frames), which a look at the
  // headers of each regular file finds. The jobs of argument A are those
  // from first[A] to first[A + 1]; first.back() is how many there are.
  static std::vector<std::size_t> first_jobs(const std::vector<FormResult>& probes) {
    std::vector<std::size_t> first(probes.size() + 1, 0);
    for (std::size_t argument = 0; argument < probes.size(); ++argument) {
      const FormResult& probe = probes[argument];
      const std::uint32_t pages = probe.form ? std::max<std::uint32_t>(probe.pages, 1) : 1;
      first[argument + 1] = first[argument] + pages;
    }
    return first;
  }

  // Whether every picture (the first of each file, as looked at) is
  // smaller than kLeastAwaitedPixels.
  static bool only_small_pictures(const std::vector<FormResult>& probes) {
    return std::all_of(probes.begin(), probes.end(), [](const FormResult& probe) {
      return probe.form &&
             std::uint64_t{probe.layout.width} * probe.layout.height < kLeastAwaitedPixels;
    });
  }

  std::uint32_t pages_of(std::size_t argument) const {
    return static_cast<std::uint32_t>(first_job_[argument + 1] - first_job_[argument]);
  }

  // Which argument job `index` is of.
  std::size_t argument_of(std::size_t index) const {
    return static_cast<std::size_t>(std::upper_bound(first_job_.begin(), first_job_.end(), index) -
                                    first_job_.begin() - 1);
  }

  // Calls each(job, name) for the report name of every job, in order.
  template <class Each>
  void for_each_report_name(Each each) const {
    for (std::size_t argument = 0; argument < options_.bitmaps.size(); ++argument) {
      const std::uint32_t pages = pages_of(argument);
      for (std::uint32_t page = 0; page < pages; ++page) {
        each(first_job_[argument] + page,
             report_name(options_, options_.bitmaps[argument], argument, page, pages));
      }
    }
  }

  // The jobs whose report names an earlier job's report takes: the names of
  // the bitmaps were told apart before, a page's may fall on another's. A
  // million pages' names would take a hundred megabytes held as they are:
  // their hashes are sorted instead, 8 bytes a name for the moment, and
  // only names whose hashes meet are held, to be compared whole.
  void find_names_taken() {
    const std::hash<std::string> hash;
    std::vector<std::size_t> met;
    {
      std::vector<std::size_t> hashes;
      hashes.reserve(count_);
      for_each_report_name(
          [&](std::size_t, const std::string& name) { hashes.push_back(hash(name)); });
      std::sort(hashes.begin(), hashes.end());
      for (std::size_t i = 1; i < hashes.size(); ++i) {
        if (hashes[i] == hashes[i - 1] && (met.empty() || met.back() != hashes[i]))
          met.push_back(hashes[i]);
      }
    }
    if (met.empty()) return;
    std::set<std::string> names;
    for_each_report_name([&](std::size_t index, const std::string& name) {
      if (std::binary_search(met.begin(), met.end(), hash(name)) && !names.insert(name).second)
        name_taken_.push_back(index);
    });
  }

  // A job's name in messages, reports and the summary.
  std::string name_of(std::size_t index) const {
    const std::size_t argument = argument_of(index);
    const std::string& bitmap = options_.bitmaps[argument];
    const std::uint32_t pages = pages_of(argument);
    return pages > 1 ? bitmap + "[" + std::to_string(index - first_job_[argument] + 1) + "]"
                     : bitmap;
  }

  Job& slot(std::size_t index) { return jobs_[index % jobs_.size()]; }

  // The slot of job `index` made ready for its bitmap to be opened: a job
  // opened again (a pass made again) keeps what it has.
  Job& take_up(std::size_t index) {
    Job& job = slot(index);
    if (job.index == index) return job;
    job = Job{};
    const std::size_t argument = argument_of(index);
    const FormResult& probe = probes_[argument];
    job.index = index;
    job.bitmap = options_.bitmaps[argument];
    job.argument = argument;
    job.page = static_cast<std::uint32_t>(index - first_job_[argument]);
    job.pages = pages_of(argument);
    if (job.page < probe.page_offsets.size()) job.page_offset = probe.page_offsets[job.page];
    job.name = name_of(index);
    if (to_.kind == Destination::Kind::file) job.report_path = to_.path;
    if (to_.kind == Destination::Kind::directory) {
      const std::string name = report_name(options_, job.bitmap, job.argument, job.page, job.pages);
      job.report_path = to_.path + (to_.path.ends_with('/') ? "" : "/") + name;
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

  // The form of each regular file of `bitmaps` (nothing for the others),
  // looked at in several threads when there are many: one after the other
  // they would hold up the start of every pass.
  static std::vector<FormResult> probed(const std::vector<std::string>& bitmaps) {
    std::vector<FormResult> probes(bitmaps.size());
    std::atomic<std::size_t> next{0};
    std::exception_ptr failed;
    std::mutex failed_mutex;
    const auto probe_some = [&] {
      try {
        for (std::size_t first; (first = next.fetch_add(kProbedEach)) < bitmaps.size();) {
          for (std::size_t i = first; i < std::min(first + kProbedEach, bitmaps.size()); ++i) {
            const std::string& bitmap = bitmaps[i];
            struct stat info {};
            if (bitmap == "-" || ::stat(bitmap.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
              continue;
            if (std::optional<BitmapFile> file = BitmapFile::open(bitmap)) {
              probes[i] = read_bitmap_form(*file);
            }
          }
        }
      } catch (...) {
        const std::lock_guard lock(failed_mutex);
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
    for (std::thread& helper : helpers) helper.join();
    if (failed) std::rethrow_exception(failed);
    return probes;
  }

  // What a job is charged besides its pass's arrays, its pass reading with
  // `threads` threads.
  static std::uint64_t job_allowance(unsigned threads) {
    return kJobAllowance + std::uint64_t{threads} * thread_stack_bytes();
  }

  // Opens the one file of a summary table, as report files are opened, and
  // starts the table; false, with the message printed, when it cannot be.
  bool start_summary() {
    bool header = true;
    if (to_.kind == Destination::Kind::file) {
      const ReportTarget target = report_target(to_.path, false, options_.existing);
      if (!target.mode) {
        std::fputs(failure(to_.path, target.refusal).c_str(), stderr);
        return false;
      }
      // The table grows as the bitmaps are measured, where it is.
      const OutputFile::Mode mode = *target.mode == OutputFile::Mode::create_new
                                        ? OutputFile::Mode::create_in_place
                                        : *target.mode;
      summary_file_ = open_output(to_.path, mode, target.reach);
      if (!summary_file_) {
        std::fputs(failure(to_.path, open_refusal(target, errno)).c_str(), stderr);
        return false;
      }
      // A summary's lines go out as the bitmaps are measured and stay after
      // a signal; a caustic's rows come only at the end.
      if (!options_.caustic) summary_file_->keep_whole_lines();
      // Appending goes on with the table: no empty line, no second header;
      // a file that holds another table is left as it is.
      summary_file_->begin(OutputFile::Joint::record);
      header = mode != OutputFile::Mode::append || summary_file_->appending_to_empty();
      if (!header && !same_table(*summary_file_, [&](TextOut& t) { write_table_header(t); })) {
        summary_file_.reset();
        std::fputs(failure(to_.path, kAnotherTable).c_str(), stderr);
        return false;
      }
      summary_out_ = &summary_file_->text();
    }
    if (header) write_table_header(*summary_out_);
    return true;
  }

  // The header of the one table: the caustic's or the summary's.
  void write_table_header(TextOut& out) const {
    const bool csv = options_.format == Format::csv;
    if (options_.caustic) {
      write_caustic_header(out, csv);
    } else {
      write_summary_header(out, csv, options_.pixel_size.has_value());
    }
  }

  // Reads the places of the caustic's frames; false, with the messages
  // printed, when the file cannot be read, a frame has no place or the
  // lines and frames do not pair off.
  bool read_positions() {
    std::string error;
    try {
      const std::optional<std::string> text = positions_text(options_.positions, error);
      std::optional<std::vector<Position>> positions;
      if (text) positions = positions_of(*text, error);
      if (!positions) {
        std::fputs(failure(options_.positions, error).c_str(), stderr);
        return false;
      }
      std::vector<Frame> frames;
      frames.reserve(count_);
      for (std::size_t i = 0; i < count_; ++i) {
        const std::size_t argument = argument_of(i);
        frames.push_back({name_of(i), options_.bitmaps[argument],
                          static_cast<std::uint32_t>(i - first_job_[argument]),
                          pages_of(argument)});
      }
      std::vector<Refusal> refusals;
      std::optional<std::vector<double>> places =
          places_of(*positions, options_.positions, frames, refusals);
      for (const Refusal& refusal : refusals) {
        std::fputs(failure(refusal.name, refusal.reason).c_str(), stderr);
      }
      if (!places) return false;
      places_ = std::move(*places);
      return true;
    } catch (const std::bad_alloc&) {
      std::fputs(failure(options_.positions, "not enough memory for the positions").c_str(),
                 stderr);
      return false;
    }
  }

  // A frame's summary into the caustic's series, unless a flag leaves it
  // out: a clipped, saturated or unconverged beam, or none, has widths the
  // fit would be misled by.
  void add_to_caustic(std::size_t index, const Summary& summary) {
    const Beam& beam = summary.beam;
    if (beam.clipped || beam.saturated || beam.no_beam || beam.not_converged) {
      if (!options_.quiet) {
        std::fputs(
            failure(slot(index).name, "left out of the caustic (" + beam_flags(beam) + ")").c_str(),
            stderr);
      }
      return;
    }
    const Summary on_sensor = in_micrometres(summary, *options_.pixel_size);
    const Beam& b = on_sensor.beam;
    caustic_frames_.push_back(
        {places_[index], b.sxx, b.syy, b.sxy, b.azimuth, b.ellipticity, beam_flags(b)});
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

  // Hands the summary's lines so far to its file, at most ten times a
  // second: one who follows the table sees it grow, and a run of many small
  // frames makes no write a line. Called for each line and each time this
  // thread wakes, at least ten times a second.
  void flush_summary_when_due() {
    const auto now = std::chrono::steady_clock::now();
    if (now - summary_flushed_ < std::chrono::milliseconds(100)) return;
    summary_flushed_ = now;
    summary_out_->flush();
  }

  // Completes the summary file; false when it could not be written.
  bool finish_summary() {
    if (!summary_file_) return true;
    if (summary_file_->commit()) return true;
    std::fputs(failure(to_.path, std::string("data could not be written: ") +
                                     error_text(summary_file_->error()))
                   .c_str(),
               stderr);
    return false;
  }

  // The usage error of a file the run would write that it reads, or that
  // it writes as another output too; empty when there is none.
  std::string clash() const {
    OutputClash files;
    for (const std::string& bitmap : options_.bitmaps) files.input(FileRole::bitmap, bitmap);
    if (!options_.dark.empty()) files.input(FileRole::dark_frame, named_page(options_.dark).file);
    if (!options_.positions.empty()) files.input(FileRole::positions, options_.positions);
    if (to_.kind == Destination::Kind::file) {
      files.output(options_.summary ? FileRole::table : FileRole::report, to_.path);
    }
    if (!options_.plot.empty() && options_.plot != "-") files.output(FileRole::plot, options_.plot);
    if (to_.kind != Destination::Kind::directory) return files.found();
    for (std::size_t argument = 0; argument < options_.bitmaps.size(); ++argument) {
      const std::uint32_t pages = pages_of(argument);
      for (std::uint32_t page = 0; page < pages && files.found().empty(); ++page) {
        const std::string path =
            to_.path + (to_.path.ends_with('/') ? "" : "/") +
            report_name(options_, options_.bitmaps[argument], argument, page, pages);
        // A report --skip-existing keeps is not written.
        struct stat there {};
        if (options_.skip_existing && ::lstat(path.c_str(), &there) == 0 &&
            S_ISREG(there.st_mode)) {
          continue;
        }
        files.output(FileRole::report, path, true);
      }
    }
    return files.found();
  }

  int run() {
    if (to_.kind == Destination::Kind::directory) tell_leftovers();
    if (options_.caustic && !read_positions()) return 1;
    if (options_.summary && !start_summary()) return 1;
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
          if (summary_file_) flush_summary_when_due();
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
    if (options_.caustic) {
      fits = fit_caustic(caustic_frames_, *options_.wavelength);
      for (const CausticFit& fit : fits) {
        write_caustic_line(*summary_out_, fit, options_.format == Format::csv);
      }
    }
    if (!options_.plot.empty() && !write_plot(fits)) all_ok = false;
    if (options_.summary && !finish_summary()) all_ok = false;
    if (!close_standard_output(out_)) all_ok = false;
    return all_ok ? 0 : 1;
  }

 private:
  // How the pixels of an open bitmap are stored, or why they cannot be read.
  static FormResult form_of(BitmapFile& file, const Job& job) {
    return read_bitmap_form(file, job.page, job.page_offset);
  }

  // Opens the bitmap and reads its header; false, with the job finished and
  // its message set, when it cannot be measured. Runs in the workers: it
  // touches nothing but the job.
  bool open(Job& job) {
    if (options_.skip_existing && !job.report_path.empty()) {
      // A re-run: a report there already, as a regular file, is done.
      struct stat there {};
      if (::lstat(job.report_path.c_str(), &there) == 0 && S_ISREG(there.st_mode)) {
        job.kept = true;
        cleanup_count_done();
        return false;
      }
    }
    if (!job.refusal.empty()) {
      refuse(job, job.refusal);
      if (job.quiet) job.message.clear();
      return false;
    }
    const bool standard_input = job.bitmap == "-";
    struct stat info {};
    const int known =
        standard_input ? ::fstat(STDIN_FILENO, &info) : ::stat(job.bitmap.c_str(), &info);
    if (known == 0 && S_ISDIR(info.st_mode))
      return refuse(job, std::string("could not open file: ") + std::strerror(EISDIR));
    errno = 0;
    job.file = BitmapFile::open(standard_input ? "/dev/stdin" : job.bitmap);
    if (!job.file) {
      return refuse(
          job, std::string("could not open file: ") + std::strerror(errno != 0 ? errno : ENOENT));
    }
    const FormResult form = form_of(*job.file, job);
    if (!form.form) return refuse(job, form.refusal);
    job.layout = form.layout;
    job.form = form.form;
    job.form->saturation = options_.saturation;
    job.channel = options_.channel.value_or(form.form->grey() ? Channel::grey : Channel::sum);
    if (job.channel == Channel::grey && !form.form->grey())
      return refuse(job, "not a grey picture");
    if (options_.band) {
      const bool rows = options_.pass.mode == Mode::rows;
      if (options_.band->last > (rows ? job.layout.width : job.layout.height)) {
        return refuse(job, "band " + std::to_string(options_.band->first) + ":" +
                               std::to_string(options_.band->last) + " outside the picture (" +
                               std::to_string(job.layout.width) + " x " +
                               std::to_string(job.layout.height) + ")");
      }
    }
    if (const std::optional<Region>& roi = options_.roi) {
      if (roi->x1 > job.layout.width || roi->y1 > job.layout.height) {
        return refuse(job, "region " + std::to_string(roi->x0) + ":" + std::to_string(roi->x1) +
                               "," + std::to_string(roi->y0) + ":" + std::to_string(roi->y1) +
                               " outside the picture (" + std::to_string(job.layout.width) + " x " +
                               std::to_string(job.layout.height) + ")");
      }
    }
    if (!options_.dark.empty() && !open_dark(job)) return false;
    job.direct = form.form->kind == PictureKind::bmp && form.form->bits_per_pixel == 24 &&
                 job.channel == Channel::sum && !options_.band && !options_.summary &&
                 !options_.roi && options_.saturation == 0;
    const std::uint64_t reader = sample_rows_bytes(*job.form, job.layout);
    const unsigned pixel_bytes = held_pixel_bytes(*job.form, job.channel, job.dark.has_value());
    if (options_.summary) {
      job.pass_cost = summarise_bytes(job.layout, region(), pixel_bytes) + reader;
      if (job.dark) job.pass_cost += RowReader::held_bytes(job.layout.width);
    } else if (job.direct) {
      job.pass_cost =
          measurement_bytes(job.layout, options_.pass, job.file->seekable()).value_or(UINT64_MAX);
    } else {
      job.pass_cost = row_measurement_bytes(job.layout, options_.pass, region(), pixel_bytes)
                          .value_or(UINT64_MAX);
      if (job.pass_cost != UINT64_MAX) job.pass_cost += reader;
      // The texts of a pixel report, made once for each intensity the
      // matrix can hold: beyond the job's allowance for 16-bit samples.
      if (job.pass_cost != UINT64_MAX && options_.pass.mode == Mode::pixels &&
          pixel_bytes > sizeof(Intensity)) {
        job.pass_cost += static_cast<std::uint64_t>(job.form->greatest_intensity(job.channel) + 4) *
                         kPixelTextBytes;
      }
    }
    return true;
  }

  // Opens the dark frame for a job; false, with the job refused, when it
  // cannot be read or is not of the bitmap's size.
  bool open_dark(Job& job) {
    // A dark frame that cannot be read is the dark frame's error.
    const auto refuse_dark = [&](const std::string& reason) {
      job.dark.reset();
      job.file.reset();
      job.message = failure(options_.dark, reason);
      job.ok = false;
      return false;
    };
    const NamedPage named = named_page(options_.dark);
    errno = 0;
    job.dark = BitmapFile::open(named.file);
    if (!job.dark) {
      return refuse_dark(std::string("could not open file: ") +
                         std::strerror(errno != 0 ? errno : ENOENT));
    }
    const FormResult form = read_bitmap_form(*job.dark, named.page > 0 ? named.page - 1 : 0);
    if (!form.form) return refuse_dark(form.refusal);
    // A stack is not one dark frame: which of its pictures is, the name says.
    if (named.page == 0 && form.pages > 1) {
      return refuse_dark("dark frame of " + std::to_string(form.pages) + " pictures: name one as " +
                         escaped_name(options_.dark) + "[N]");
    }
    if (form.layout.width != job.layout.width || form.layout.height != job.layout.height) {
      const std::string sizes = "dark frame is " + std::to_string(form.layout.width) + " x " +
                                std::to_string(form.layout.height) + ", the bitmap is " +
                                std::to_string(job.layout.width) + " x " +
                                std::to_string(job.layout.height);
      job.dark.reset();
      return refuse(job, sizes);
    }
    // Codes of 16-bit samples less codes of 8-bit ones measure nothing.
    if (form.form->sample_bits() != job.form->sample_bits()) {
      return refuse(job, "dark frame is " + std::to_string(form.form->sample_bits()) +
                             "-bit, the bitmap is " + std::to_string(job.form->sample_bits()) +
                             "-bit");
    }
    // A grey picture less a dark frame of colour would mix kinds of intensity.
    if (job.channel == Channel::grey && !form.form->grey())
      return refuse_dark("not a grey picture");
    job.dark_layout = form.layout;
    job.dark_form = form.form;
    job.dark_form->saturation = options_.saturation;
    return true;
  }

  // The region as the readers count it, 0-based.
  std::optional<PixelRect> region() const {
    if (!options_.roi) return std::nullopt;
    const Region& r = *options_.roi;
    return PixelRect{r.x0 - 1, r.y0 - 1, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1};
  }

  // The band as the readers count it, 0-based.
  std::optional<LineBand> band() const {
    if (!options_.band) return std::nullopt;
    return LineBand{options_.band->first - 1, options_.band->last - 1};
  }

  SummaryChoice summary_choice() const {
    SummaryChoice choice;
    const bool rows = options_.pass.mode == Mode::rows;
    (rows ? choice.row_band : choice.column_band) = band();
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
    choice.region = region();
    return choice;
  }

  bool refuse(Job& job, const std::string& reason) {
    job.file.reset();
    job.dark.reset();
    job.message = failure(job.name, reason);
    job.ok = false;
    return false;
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
        if (options_.caustic) {
          add_to_caustic(index, *job.summary);
        } else {
          const Summary shown = options_.pixel_size
                                    ? in_micrometres(*job.summary, *options_.pixel_size)
                                    : *job.summary;
          if (!options_.plot.empty()) {
            // One bitmap's plot draws its picture, from the whole summary.
            if (count_ == 1) pictured_.emplace(job.name, *job.summary, shown);
            series_.push_back(series_point(shown));
          }
          write_summary_line(*summary_out_, job.name, shown, options_.format == Format::csv);
          if (summary_file_) flush_summary_when_due();
        }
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
        profiles_.push_back({job.name, job.plot_first, std::move(job.plot_profile),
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
        choice.sketch = &sketch_;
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
                                                options_.pass, band(), *m, budget_, region());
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

  // Writes the job's report file, its text made by write(file, place);
  // false, with the file left as it was and nothing said, when write takes
  // the report back by returning false, or, with `new_only`, when the
  // report cannot be made as a new file (nothing is opened then).
  template <class Write>
  bool write_file(Job& job, Write write, bool new_only = false) {
    const std::string& path = job.report_path;
    const bool made_up = to_.kind == Destination::Kind::directory;
    std::optional<OutputFile> file;
    // Most reports go to names not there yet: such a report is created at
    // once, as the rules below would have it, without a look-up first that
    // waits on the directory's lock while other reports are made in it.
    // Anything there already, a link to nothing included, takes the rules.
    OutputFile::Mode mode = OutputFile::Mode::create_new;
    if (options_.existing != Existing::append) {
      file = open_output(path, mode,
                         made_up ? OutputFile::Reach::regular_only : OutputFile::Reach::as_named);
    }
    if (new_only && !file) return false;
    // A name made up in a directory is only ever a regular file there: a
    // link, a device or a FIFO planted in a shared folder is not written
    // through. A name the user gave is written wherever it leads.
    const ReportTarget target =
        file ? ReportTarget{} : report_target(path, made_up, options_.existing);
    if (!file && !target.mode) {
      job.message = failure(path, target.refusal);
      job.ok = false;
      return true;
    }
    if (!file) {
      mode = *target.mode;
      file = open_output(path, mode, target.reach);
    }
    if (!file) {
      job.message = failure(path, open_refusal(target, errno));
      job.ok = false;
      return true;
    }
    const bool csv = options_.format == Format::csv;
    bool written = false;
    try {
      // A report appended to an empty file is written as into a new one.
      file->begin(csv ? OutputFile::Joint::record : OutputFile::Joint::empty_line_unless_empty);
      ReportPlace place;
      place.file_column = options_.with_filename;
      place.csv_header = !(mode == OutputFile::Mode::append && !file->appending_to_empty());
      // A CSV table goes on only where the file holds the same table.
      if (csv && options_.pass.mode != Mode::pixels && !place.csv_header &&
          !same_table(*file, [&](TextOut& t) {
            write_csv_profile_header(t, options_.pass.mode == Mode::columns, options_.values,
                                     place.file_column);
          })) {
        file.reset();
        job.message = failure(path, kAnotherTable);
        job.ok = false;
        return true;
      }
      if (!write(*file, place)) {
        file.reset();
        return false;
      }
      written = file->commit();
    } catch (const std::bad_alloc&) {
      file.reset();
      job.message =
          failure(path, std::string("data could not be written: ") + std::strerror(ENOMEM));
      job.ok = false;
      return true;
    }
    if (!written) {
      job.message = failure(path, write_refusal(mode, file->error()));
      job.ok = false;
    } else {
      cleanup_count_done();
    }
    return true;
  }

  const Options& options_;
  Destination to_;
  // The plot's panels, written as a report file is, but never appended to;
  // false, with the message printed, when it cannot be.
  bool write_plot(const std::vector<CausticFit>& fits) {
    std::vector<PlotPanel> panels;
    if (options_.caustic) {
      panels = caustic_panels(caustic_frames_, fits);
    } else if (options_.summary) {
      if (pictured_ && sketch_.width > 0) {
        return write_plot_text(beam_picture_svg(pictured_->name, sketch_, pictured_->in_pixels,
                                                pictured_->shown, options_.pixel_size.has_value()));
      }
      panels = summary_panels(series_, options_.pixel_size.has_value());
    } else {
      panels = profile_panels(profiles_, options_.pass.mode == Mode::rows, count_);
    }
    return write_plot_text(svg_document(panels));
  }

  bool write_plot_text(const std::string& svg) {
    if (options_.plot == "-") {
      // Standard output, which no report takes then.
      out_.put(svg);
      return true;
    }
    const ReportTarget target = report_target(options_.plot, false, options_.existing);
    if (!target.mode) {
      std::fputs(failure(options_.plot, target.refusal).c_str(), stderr);
      return false;
    }
    if (*target.mode == OutputFile::Mode::append) {
      std::fputs(failure(options_.plot, "a plot is not appended to").c_str(), stderr);
      return false;
    }
    std::optional<OutputFile> file = open_output(options_.plot, *target.mode, target.reach);
    if (!file) {
      std::fputs(failure(options_.plot, open_refusal(target, errno)).c_str(), stderr);
      return false;
    }
    file->begin(OutputFile::Joint::record);
    file->text().put(svg);
    if (file->commit()) return true;
    std::fputs(failure(options_.plot, write_refusal(*target.mode, file->error())).c_str(), stderr);
    return false;
  }

  // What the plot shows of each summary, in command-line order, as the
  // summary line shows it; one bitmap's summary, in pixels and as shown,
  // and its picture.
  std::vector<SeriesPoint> series_;
  struct Pictured {
    Pictured(std::string n, const Summary& pixels, const Summary& as_shown)
        : name(std::move(n)), in_pixels(pixels), shown(as_shown) {}
    std::string name;
    Summary in_pixels, shown;
  };
  std::optional<Pictured> pictured_;
  PictureSketch sketch_;
  // The caustic's frames' places, a job each (millimetres), and the frames
  // its fit takes, in command-line order.
  std::vector<double> places_;
  std::vector<CausticFrame> caustic_frames_;
  // Where summary lines go: standard output or the one summary file.
  TextOut* summary_out_ = &out_;
  std::optional<OutputFile> summary_file_;
  std::chrono::steady_clock::time_point summary_flushed_{};
  // The form of each argument, as first looked at, and where its jobs start.
  std::vector<FormResult> probes_;
  std::vector<std::size_t> first_job_;
  std::size_t count_ = 0;
  // Jobs refused before they are opened, in order: their reports' names
  // are those of earlier jobs' reports.
  std::vector<std::size_t> name_taken_;
  // The window's slots.
  std::vector<Job> jobs_;
  // Whether every released job went well; the plotted profiles of the first
  // jobs.
  bool all_ok_ = true;
  std::vector<PlottedProfile> profiles_;
  unsigned workers_count_ = 1;
  std::uint64_t budget_ = 0;
  std::uint64_t allowance_ = kJobAllowance;

  // The books, kept under the mutex.
  Scheduler scheduler_;
  Progress* progress_ = nullptr;
  std::string started_name_;
  // Reports --skip-existing found there already.
  std::size_t kept_reports_ = 0;
  TextOut out_{stdout};
  bool wrote_to_output_ = false;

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
