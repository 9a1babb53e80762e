/*
 * Gathers the measurements of a batch into one table, on the given output or in a file, and keeps
 * what the closing plot needs. start comes first, as it chooses the output and writes the header;
 * add then takes each bitmap. A summary line is written at once, while caustic frames are only
 * collected until fit turns them into rows. A caustic also needs read_positions before the first
 * add, and fit before write_plot, which draws the fits. finish commits the file, if there is one.
 */
#include "cli/summary_table.h"

#include <cstdio>
#include <new>
#include <utility>

#include "cli/positions.h"
#include "cli/report_files.h"
#include "cli/report_target.h"
#include "engine/job.h"
#include "measure/physical.h"
#include "report/summary_lines.h"
#include "report/svg_plot.h"
#include "sys/error_text.h"

namespace lumeter::cli {

// Lines go to out until start points summary_out_ at a file's text.
SummaryTable::SummaryTable(const Options& options, const Destination& to, std::size_t count,
                           TextOut& out)
    : options_(options), to_(to), count_(count), out_(out), summary_out_(&out) {}

bool SummaryTable::start() {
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
    // An append to an empty file still needs the header.
    header = mode != OutputFile::Mode::append || summary_file_->appending_to_empty();
    // The expected header is made by the same write_header that would write it, so the comparison
    // covers both the format and the pixel size choice.
    if (!header && !same_table(*summary_file_, [&](TextOut& t) { write_header(t); })) {
      summary_file_.reset();
      std::fputs(failure(to_.path, kAnotherTable).c_str(), stderr);
      return false;
    }
    // This points into summary_file_, which must stay open as long as lines are added.
    summary_out_ = &summary_file_->text();
  }
  if (header) write_header(*summary_out_);
  return true;
}

void SummaryTable::write_header(TextOut& out) const {
  const bool csv = options_.format == Format::csv;
  if (options_.caustic) {
    write_caustic_header(out, csv);
  } else {
    write_summary_header(out, csv, options_.pixel_size.has_value());
  }
}

bool SummaryTable::read_positions(const JobList& jobs) {
  std::string error;
  try {
    const std::optional<std::string> text = positions_text(options_.positions, error);
    std::optional<std::vector<Position>> positions;
    // Either step may fail, and both leave their reason in error, so one check below serves for
    // both.
    if (text) positions = positions_of(*text, error);
    if (!positions) {
      std::fputs(failure(options_.positions, error).c_str(), stderr);
      return false;
    }
    std::vector<Frame> frames;
    frames.reserve(count_);
    for (std::size_t i = 0; i < count_; ++i) {
      const std::size_t argument = jobs.argument_of(i);
      // The page is the job's distance from its file's first job. With files of 3 and 2 pages, job
      // 4 belongs to argument 1, whose first job is 3, so its page is 1, counted from 0.
      frames.push_back({jobs.name_of(i), jobs.bitmap(argument),
                        static_cast<std::uint32_t>(i - jobs.first_of(argument)),
                        jobs.pages_of(argument)});
    }
    std::vector<Refusal> refusals;
    std::optional<std::vector<double>> places =
        places_of(*positions, options_.positions, frames, refusals);
    // Printed before places is tested, so that every refusal is seen and not just the first.
    for (const Refusal& refusal : refusals) {
      std::fputs(failure(refusal.name, refusal.reason).c_str(), stderr);
    }
    if (!places) return false;
    // The places are in job order, as frames was filled, which lets add_to_caustic look them up by
    // index.
    places_ = std::move(*places);
    return true;
  } catch (const std::bad_alloc&) {
    std::fputs(failure(options_.positions, "not enough memory for the positions").c_str(), stderr);
    return false;
  }
}

// index matters only to a caustic; a summary relies on the order of the calls, since each one
// writes its line straight away.
void SummaryTable::add(std::size_t index, const std::string& name, const Summary& summary) {
  if (options_.caustic) {
    add_to_caustic(index, name, summary);
    return;
  }
  // Table and plot both use the converted values; without a pixel size they stay in pixels.
  const Summary shown =
      options_.pixel_size ? in_micrometres(summary, *options_.pixel_size) : summary;
  if (!options_.plot.empty()) {
    // One bitmap's plot draws its picture, from the whole summary.
    if (count_ == 1) pictured_.emplace(name, summary, shown);
    series_.push_back(series_point(shown));
  }
  write_summary_line(*summary_out_, name, shown, options_.format == Format::csv);
  if (summary_file_) flush_when_due();
}

// A clipped, saturated or unconverged beam, or none, has widths the fit
// would be misled by.
void SummaryTable::add_to_caustic(std::size_t index, const std::string& name,
                                  const Summary& summary) {
  const Beam& beam = summary.beam;
  if (beam.clipped || beam.saturated || beam.no_beam || beam.not_converged) {
    if (!options_.quiet) {
      std::fputs(failure(name, "left out of the caustic (" + beam_flags(beam) + ")").c_str(),
                 stderr);
    }
    return;
  }
  // The pixel size is read unchecked: a caustic must have one, as the places are lengths too.
  const Summary on_sensor = in_micrometres(summary, *options_.pixel_size);
  const Beam& b = on_sensor.beam;
  // Frames left out above add nothing here, so caustic_frames_ can be shorter than places_, and
  // each frame carries its own place.
  caustic_frames_.push_back(
      {places_[index], b.sxx, b.syy, b.sxy, b.azimuth, b.ellipticity, beam_flags(b)});
}

void SummaryTable::flush_when_due() {
  const auto now = std::chrono::steady_clock::now();
  // At most one flush in 100 ms keeps fast batches from writing line by line. After a flush at 0
  // ms, a line at 40 ms waits, and one at 120 ms takes both out.
  if (now - summary_flushed_ < std::chrono::milliseconds(100)) return;
  summary_flushed_ = now;
  summary_out_->flush();
}

// Needs a wavelength, and the frames of all add calls. The fits are returned so that write_plot
// can draw them without fitting again.
std::vector<CausticFit> SummaryTable::fit() {
  std::vector<CausticFit> fits = fit_caustic(caustic_frames_, *options_.wavelength);
  for (const CausticFit& fit : fits) {
    write_caustic_line(*summary_out_, fit, options_.format == Format::csv);
  }
  return fits;
}

bool SummaryTable::write_plot(const std::vector<CausticFit>& fits) {
  std::vector<PlotPanel> panels;
  if (options_.caustic) {
    panels = caustic_panels(caustic_frames_, fits);
  } else if (options_.summary) {
    // The picture needs both a lone bitmap's summary and a sketch with some width; otherwise the
    // series panels are drawn, even for one bitmap.
    if (pictured_ && sketch_.width > 0) {
      return write_plot_file(options_,
                             beam_picture_svg(pictured_->name, sketch_, pictured_->in_pixels,
                                              pictured_->shown, options_.pixel_size.has_value()),
                             out_);
    }
    panels = summary_panels(series_, options_.pixel_size.has_value());
  } else {
    // Neither caustic nor summary: the plot shows the profiles themselves.
    panels = profile_panels(profiles_, options_.pass.mode == Mode::rows, count_);
  }
  return write_plot_file(options_, svg_document(panels), out_);
}

bool SummaryTable::finish() {
  // A table on the given output has no file to commit, so there is nothing to fail here.
  if (!summary_file_) return true;
  if (summary_file_->commit()) return true;
  std::fputs(failure(to_.path, std::string("data could not be written: ") +
                                   error_text(summary_file_->error()))
                 .c_str(),
             stderr);
  return false;
}

}  // namespace lumeter::cli
