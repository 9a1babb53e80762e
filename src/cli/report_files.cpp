/*
 * Works out which files a batch writes, finds names that collide before anything is written to
 * them, and writes the plot. Report names come from the same report_name call in each check, so
 * the checks see the names the jobs will use. Failures to open travel through errno, which the
 * caller turns into a message at once.
 */
#include "cli/report_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>

#include "cli/output_clash.h"
#include "engine/bitmap_opening.h"

namespace lumeter::cli {

std::optional<OutputFile> open_output(const std::string& name, OutputFile::Mode mode,
                                      OutputFile::Reach reach) {
  // Cleared so that an error left by an earlier call is not taken for the reason this open failed;
  // write_refusal reads 0 as EIO.
  errno = 0;
  try {
    return OutputFile::open(name, mode, reach);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return std::nullopt;
  }
}

std::string report_path(const std::string& directory, const std::string& name) {
  return directory + (directory.ends_with('/') ? "" : "/") + name;
}

bool kept_report(const std::string& path) {
  struct stat there {};
  // lstat looks at the link itself, so a link to a regular file does not count as a kept report.
  return ::lstat(path.c_str(), &there) == 0 && S_ISREG(there.st_mode);
}

// A million pages' names would take a hundred megabytes held as they are:
// their hashes are sorted instead, 8 bytes a name for the moment, and only
// names whose hashes meet are held, to be compared whole.
std::vector<std::size_t> names_taken(const Options& options, const JobList& jobs) {
  std::vector<std::size_t> taken;
  const std::hash<std::string> hash;
  std::vector<std::size_t> met;
  {
    // The block frees this vector before the second pass starts to hold names.
    std::vector<std::size_t> hashes;
    hashes.reserve(jobs.count());
    for_each_report_name(
        options, jobs, [&](std::size_t, const std::string& name) { hashes.push_back(hash(name)); });
    std::sort(hashes.begin(), hashes.end());
    for (std::size_t i = 1; i < hashes.size(); ++i) {
      // After sorting, equal hashes are neighbours. The check against the last entry stores a hash
      // once however often it occurs: 5, 5, 5 puts one 5 into met, which stays sorted for the
      // binary search.
      if (hashes[i] == hashes[i - 1] && (met.empty() || met.back() != hashes[i]))
        met.push_back(hashes[i]);
    }
  }
  if (met.empty()) return taken;
  std::set<std::string> names;
  for_each_report_name(options, jobs, [&](std::size_t index, const std::string& name) {
    // The first job with a name inserts it and keeps it; later ones fail to insert and are
    // reported. Different names that merely share a hash both go in, and neither is reported.
    if (std::binary_search(met.begin(), met.end(), hash(name)) && !names.insert(name).second)
      taken.push_back(index);
  });
  return taken;
}

std::string output_clash(const Options& options, const Destination& to, const JobList& jobs) {
  OutputClash files;
  for (const std::string& bitmap : options.bitmaps) files.input(FileRole::bitmap, bitmap);
  // The dark frame may be given with a page, but the clash is about the file alone.
  if (!options.dark.empty()) files.input(FileRole::dark_frame, named_page(options.dark).file);
  if (!options.positions.empty()) files.input(FileRole::positions, options.positions);
  if (to.kind == Destination::Kind::file) {
    files.output(options.summary ? FileRole::table : FileRole::report, to.path);
  }
  if (!options.plot.empty() && options.plot != "-") files.output(FileRole::plot, options.plot);
  if (to.kind != Destination::Kind::directory) return files.found();
  for (std::size_t argument = 0; argument < jobs.arguments(); ++argument) {
    const std::uint32_t pages = jobs.pages_of(argument);
    // Stops at the first clash found, which spares building the names of the remaining pages.
    for (std::uint32_t page = 0; page < pages && files.found().empty(); ++page) {
      const std::string path =
          report_path(to.path, report_name(options, jobs.bitmap(argument), argument, page, pages));
      // A report --skip-existing keeps is not written.
      if (options.skip_existing && kept_report(path)) continue;
      files.output(FileRole::report, path, true);
    }
  }
  return files.found();
}

bool write_plot_file(const Options& options, const std::string& svg, TextOut& out) {
  if (options.plot == "-") {
    // Standard output, which no report takes then.
    out.put(svg);
    return true;
  }
  // The user named this file, so made_up is false and links are followed.
  const ReportTarget target = report_target(options.plot, false, options.existing);
  if (!target.mode) {
    std::fputs(failure(options.plot, target.refusal).c_str(), stderr);
    return false;
  }
  // Append is refused before the open, so a file already there is not touched.
  if (*target.mode == OutputFile::Mode::append) {
    std::fputs(failure(options.plot, "a plot is not appended to").c_str(), stderr);
    return false;
  }
  std::optional<OutputFile> file = open_output(options.plot, *target.mode, target.reach);
  if (!file) {
    std::fputs(failure(options.plot, open_refusal(target, errno)).c_str(), stderr);
    return false;
  }
  file->begin(OutputFile::Joint::record);
  file->text().put(svg);
  if (file->commit()) return true;
  std::fputs(failure(options.plot, write_refusal(*target.mode, file->error())).c_str(), stderr);
  return false;
}

}  // namespace lumeter::cli
