/*
 * Decides how an output path is to be opened, or why it is refused, and words the errors that come
 * later. The decision only looks at the path; the file may change before it is opened, so the two
 * refusal functions give errors from that moment the same words as the early check.
 */
#include "cli/report_target.h"

#include <sys/stat.h>

#include <cerrno>

#include "sys/error_text.h"

namespace lumeter::cli {

const char kExists[] = "file exists (use --force to overwrite or --append)";

ReportTarget report_target(const std::string& path, bool made_up, Existing existing) {
  ReportTarget target;
  target.reach = made_up ? OutputFile::Reach::regular_only : OutputFile::Reach::as_named;
  struct stat link {};
  struct stat info {};
  // lstat sees a dangling link as existing, and stat then fails on it: that pair tells it from a
  // missing file.
  const bool exists = ::lstat(path.c_str(), &link) == 0;
  const bool resolved = exists && ::stat(path.c_str(), &info) == 0;
  if (made_up && exists && !S_ISREG(link.st_mode)) {
    target.refusal = "not a regular file, not written";
    return target;
  }
  const bool special = resolved && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
  if (existing == Existing::append) {
    target.mode = OutputFile::Mode::append;
  } else if (exists && (special || existing == Existing::force)) {
    // A dangling link with --force: its target is made.
    target.mode = OutputFile::Mode::overwrite;
  } else if (exists && !(resolved && S_ISDIR(info.st_mode))) {
    target.refusal = kExists;
  } else {
    // Nothing is there, or a directory is: neither is refused here, and the open decides.
    target.mode = OutputFile::Mode::create_new;
  }
  return target;
}

std::string open_refusal(const ReportTarget& target, int error) {
  // ELOOP here means a link stood at a name that may only be a regular file.
  if (target.reach == OutputFile::Reach::regular_only && error == ELOOP) {
    return "not a regular file, not written";
  }
  return write_refusal(target.mode.value_or(OutputFile::Mode::create_new), error);
}

std::string write_refusal(OutputFile::Mode mode, int error) {
  if (error == EEXIST &&
      (mode == OutputFile::Mode::create_new || mode == OutputFile::Mode::create_in_place)) {
    return kExists;
  }
  // An error of 0 would read as success, so it is reported as EIO.
  return std::string("data could not be written: ") + error_text(error != 0 ? error : EIO);
}

}  // namespace lumeter::cli
