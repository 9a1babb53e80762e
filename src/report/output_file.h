// A report file being written, with every write and the close checked.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "report/text_out.h"

namespace lumeter {

// Whether the file system has an entry of that name, of any kind, readable or not.
bool path_exists(const std::string& name);

class OutputFile {
 public:
  enum class Mode {
    create_new,  // the file must not exist yet; nothing is ever emptied
    overwrite,   // empties an existing file
    append,      // keeps what the file holds and writes after it
  };

  // Opens `name`; nullopt when it cannot be opened in that mode.
  static std::optional<OutputFile> open(const std::string& name, Mode mode);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Closes the file, keeping what was written to it.
  ~OutputFile();

  TextOut& text() { return text_; }

  // Writes out what is buffered and closes the file; true only when every
  // write and the close succeeded.
  bool close();

 private:
  explicit OutputFile(std::FILE* file) : file_(file), text_(file) {}

  std::FILE* file_;
  TextOut text_;
};

}  // namespace lumeter
