// A report file: chosen while the questions are asked, written only once the
// last one is answered, and either written whole or left as it was.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "report/text_out.h"

namespace lumeter {

// Whether the file system has an entry of that name, of any kind, readable or not.
bool path_exists(const std::string& name);

// Whether `base` (a name without its folder) is of the form of the hidden
// files reports are written into before they get their names,
// ".NAME.lumeter-XXXXXX".
bool is_temporary_name(const std::string& base);

// The hidden files in `directory` that a run ended before it could name
// them left behind: those of the form above that are regular files and that
// no run is writing (a run holds a lock on its own as long as it writes
// one). Sorted; empty when the directory cannot be read.
std::vector<std::string> leftover_temporaries(const std::string& directory);

class OutputFile {
 public:
  enum class Mode {
    // The file must not exist yet: the report is written into a file of no
    // name, or of a hidden one, in the same folder, which gets the name only
    // once the report is complete, and only if the name is still free then
    // (EEXIST otherwise). Nothing is ever under the name but a whole report.
    create_new,
    // The file must not exist yet; it is made at once and written where it
    // is, and removed again if the report fails (a table that grows as the
    // run goes on).
    create_in_place,
    overwrite,  // replaces an existing file's content
    append,     // keeps what the file holds and writes after it
  };

  enum class Reach {
    as_named,      // the name the user gave: links are followed, special files written
    regular_only,  // a name made up in a directory: only ever a regular file there
  };

  // Opens `name` in that mode, changing nothing in an existing file; nullopt
  // when it cannot be opened so. With Reach::regular_only a link (dangling or
  // not) is not followed and anything but a regular file is refused, with
  // errno ELOOP; nothing opened blocks, a FIFO included.
  static std::optional<OutputFile> open(const std::string& name, Mode mode,
                                        Reach reach = Reach::as_named);

  // What an appended report starts with, when the file holds something.
  enum class Joint {
    empty_line,               // a line end, whatever the file holds (the dialogue's reports)
    empty_line_unless_empty,  // a line end, except into an empty file
    record,  // a line end only where the file does not end with one (a table goes on)
  };

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Takes back a report that was not committed.
  ~OutputFile();

  // Readies the file for the report, once every question is answered:
  //  - a regular file of the user's own, with one link, is replaced by a new
  //    file written beside it and renamed over it;
  //  - an appended regular file is locked against other lumeter runs and its
  //    length noted, and the report starts as `joint` says;
  //  - anything else is written where it is.
  void begin(Joint joint = Joint::empty_line);

  // Before begin(), for a table that grows as the run goes on, written where
  // it is (a file created in place, appended to, or overwritten in place):
  // its text goes out a whole line at a time, and a signal leaves the whole
  // lines out so far and cuts back a part-written one, rather than taking
  // the table back. A file created for it is still removed by a signal
  // before its first lines are out, and by a report that fails.
  void keep_whole_lines() { whole_lines_ = true; }

  // After begin(): whether an appended file held nothing before.
  bool appending_to_empty() const { return old_length_ == 0; }

  // After begin(), for a regular file appended to, under the lock the append
  // holds: its first line as it stands, without the line end (at most
  // `most` bytes of it); nullopt for any other file, which cannot be read
  // back.
  std::optional<std::string> first_line(std::size_t most = 65536) const;

  // Where the report's text goes after begin().
  TextOut& text() { return text_; }

  // Completes the report; true only when all of it landed. False leaves the
  // file as it was before the report (a created file is removed, or never
  // named), except a file written where it is, which cannot be restored.
  bool commit();

  // After a failed commit: the errno of the first step that failed.
  int error() const { return error_; }

 private:
  enum class Plan { in_place, replace, create, append };

  OutputFile(const std::string& name, Mode mode, int fd) : name_(name), mode_(mode), fd_(fd) {}
  // Whether the appended file's last byte, before the report, is a line end.
  bool ends_with_line_end() const;
  void abandon() noexcept;
  // Notes the first failure's errno; false, for `ok = failed(errno)`.
  bool failed(int error);
  // Opens the file the report is written into beside target_, unnamed or
  // hidden, with `permissions` (less the umask).
  bool start_temporary(mode_t permissions);
  bool finish_replacement();
  bool finish_creation();

  std::string name_;
  Mode mode_;
  int fd_ = -1;
  Plan plan_ = Plan::in_place;
  bool begun_ = false;
  bool done_ = false;
  bool whole_lines_ = false;
  // A file this run created: it goes again if the report does not complete.
  // Names the signal handler may remove live in blocks of their own, which
  // stay where they are when the OutputFile moves.
  std::unique_ptr<char[]> created_path_;
  // Replacement and creation: the file renamed over `target_`, or linked to
  // it; hidden_ is its name once it has one (a file opened with O_TMPFILE
  // gets it at the end, or goes straight to its name when created).
  std::string target_;
  std::unique_ptr<char[]> hidden_;
  int temp_fd_ = -1;
  bool temp_named_ = false;
  mode_t permissions_ = 0;
  // Append: the length to cut back to.
  off_t old_length_ = 0;
  bool locked_ = false;
  // Where a signal finds what to undo for this file.
  int slot_ = -1;
  int error_ = 0;
  TextOut text_;
};

}  // namespace lumeter
