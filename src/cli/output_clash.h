// Files a run would write over that it must not: an output that is one of
// the files the run reads, or that another of its outputs writes too, found
// before anything is measured.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <utility>

namespace lumeter::cli {

// What a file is to the run. The outputs are in the order they are
// written: the reports (or the table) first, the plot at the end.
enum class FileRole { bitmap, dark_frame, positions, report, table, plot };

// Collects the run's files and keeps the first clash:
//  - a file there is the same as another by its device and inode, a file
//    not there yet by its resolved path (the real path of the nearest
//    folder there, and the names after it);
//  - only regular files clash: devices, named pipes and directories never
//    do, and a name made up in a directory is not followed through links,
//    as its report is never written through one;
//  - inputs never clash with each other, and a name made up in a directory
//    never with the same name made up again (two reports of one name are
//    refused by name).
// A name made up in a directory is checked against everything added before
// it, but kept only when it is a file with other links, for a run may make
// up a million of them: add them last.
class OutputClash {
 public:
  // A file the run reads; "-" as a bitmap is standard input.
  void input(FileRole role, const std::string& path);
  // A file the run writes: a name the user gave is followed through links
  // (a dangling link's target is the file made), one `made_up` is not.
  void output(FileRole role, const std::string& path, bool made_up = false);

  // The usage error of the first clash, naming both files, such as "the
  // plot r.txt would replace the report r.txt"; empty while there is none.
  const std::string& found() const { return found_; }

 private:
  struct Seen {
    FileRole role;
    std::string path;
    bool made_up = false;
  };
  // Whether `file` is the same as one seen under `key`, which it says;
  // else `file` is kept under its key when `keep`.
  template <class Key>
  void check(std::map<Key, Seen>& seen, const Key& key, const Seen& file, bool keep);

  std::map<std::pair<dev_t, ino_t>, Seen> by_identity_;
  std::map<std::string, Seen> by_path_;
  // The folder of the last name made up, as given and resolved.
  std::string made_up_folder_, made_up_resolved_;
  std::string found_;
};

// The path of the file `path` would name once made: the real path of the
// nearest folder of it there is, then the names after that folder, "." and
// ".." taken as written. With `follow`, a dangling link leads to the file
// it would make.
std::string resolved_path(const std::string& path, bool follow);

}  // namespace lumeter::cli
