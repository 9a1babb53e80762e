// The one table of a summary run, the summary's or the caustic's, in one
// file or on standard output, and the plot drawn at the end from what the
// run measured: the summaries' series, one bitmap's picture, the caustic,
// or the profiles of the first reports.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/batch.h"
#include "cli/options.h"
#include "engine/job_list.h"
#include "measure/caustic.h"
#include "measure/row_measure.h"
#include "measure/summary.h"
#include "report/output_file.h"
#include "report/plots.h"
#include "report/text_out.h"

namespace lumeter::cli {

class SummaryTable {
 public:
  // The table of `count` jobs for `options`, written to the file of `to`,
  // or to `out` (standard output) when `to` names none.
  SummaryTable(const Options& options, const Destination& to, std::size_t count, TextOut& out);
  SummaryTable(const SummaryTable&) = delete;
  SummaryTable& operator=(const SummaryTable&) = delete;

  // Opens the one file of the table, as report files are opened, and
  // starts the table: an append goes on with a table of the same header,
  // without a second header, and leaves a file of another table as it
  // is. False, with the message printed, when it cannot be.
  bool start();

  // Reads the places of the caustic's frames, the jobs of `jobs`; false,
  // with the messages printed, when the file cannot be read, a frame has
  // no place or the lines and frames do not pair off.
  bool read_positions(const JobList& jobs);

  // Job `index`'s summary, named `name`, in command-line order: its line
  // of the summary, or a frame of the caustic, whose rows come at the end.
  void add(std::size_t index, const std::string& name, const Summary& summary);
  // What the one bitmap of a summary's plot draws of its picture.
  PictureSketch& sketch() { return sketch_; }
  // A report's profile, for the plot of the first reports.
  void add_profile(PlottedProfile profile) { profiles_.push_back(std::move(profile)); }

  // Hands the summary's lines so far to its file, at most ten times a
  // second: one who follows the table sees it grow, and a run of many small
  // frames makes no write a line. To be called at least ten times a second
  // while the run goes on.
  void flush_when_due();
  bool in_file() const { return summary_file_.has_value(); }

  // The caustic's fits of the frames added, their rows written.
  std::vector<CausticFit> fit();
  // Writes the plot --plot names, of `fits` for a caustic; false, with the
  // message printed, when it cannot be.
  bool write_plot(const std::vector<CausticFit>& fits);
  // Completes the table's file; false, with the message printed, when it
  // could not be written.
  bool finish();

 private:
  // The header of the one table: the caustic's or the summary's.
  void write_header(TextOut& out) const;
  // A frame's summary into the caustic's series, unless a flag leaves it
  // out.
  void add_to_caustic(std::size_t index, const std::string& name, const Summary& summary);

  const Options& options_;
  Destination to_;
  std::size_t count_ = 0;
  TextOut& out_;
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
  // The plotted profiles of the first jobs.
  std::vector<PlottedProfile> profiles_;
  // The caustic's frames' places, a job each (millimetres), and the frames
  // its fit takes, in command-line order.
  std::vector<double> places_;
  std::vector<CausticFrame> caustic_frames_;
  // Where summary lines go: standard output or the one summary file.
  TextOut* summary_out_;
  std::optional<OutputFile> summary_file_;
  std::chrono::steady_clock::time_point summary_flushed_{};
};

}  // namespace lumeter::cli
