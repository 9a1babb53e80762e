// The pictures of a command line, a job each: every bitmap, and every page
// of a file of several (TIFF pages, PNM frames), which a look at the
// headers of each regular file finds before any is measured.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bmp/pixel_form.h"

namespace lumeter {

class JobList {
 public:
  // The jobs of `bitmaps`, as given on the command line ("-" is standard
  // input), their headers looked at; `bitmaps` outlives the list.
  explicit JobList(const std::vector<std::string>& bitmaps);
  // The jobs of `bitmaps` whose headers were looked at already, a probe an
  // argument.
  JobList(const std::vector<std::string>& bitmaps, std::vector<FormResult> probes);

  // How many jobs there are.
  std::size_t count() const { return first_job_.back(); }
  std::size_t arguments() const { return bitmaps_->size(); }
  const std::string& bitmap(std::size_t argument) const { return (*bitmaps_)[argument]; }
  // The form of an argument's file as first looked at: nothing for a file
  // that is not a regular one or could not be read.
  const FormResult& probe(std::size_t argument) const { return probes_[argument]; }

  // The jobs of argument A are first_of(A) to first_of(A) + pages_of(A).
  std::size_t first_of(std::size_t argument) const { return first_job_[argument]; }
  std::uint32_t pages_of(std::size_t argument) const {
    return static_cast<std::uint32_t>(first_job_[argument + 1] - first_job_[argument]);
  }
  // Which argument job `index` is of.
  std::size_t argument_of(std::size_t index) const;
  // A job's name in messages, reports and the summary: the bitmap as
  // given, or FILE[N] for page N (from 1) of a file of several pictures.
  std::string name_of(std::size_t index) const;

  // Whether every picture (the first of each file, as looked at) is
  // smaller than `pixels`.
  bool only_pictures_under(std::uint64_t pixels) const;

  // The form of each regular file of `bitmaps` (nothing for the others),
  // looked at in several threads when there are many: one after the other
  // they would hold up the start of every pass.
  static std::vector<FormResult> probed(const std::vector<std::string>& bitmaps);

 private:
  const std::vector<std::string>* bitmaps_;
  std::vector<FormResult> probes_;
  // Where each argument's jobs start; first_job_.back() is how many there
  // are.
  std::vector<std::size_t> first_job_;
};

}  // namespace lumeter
