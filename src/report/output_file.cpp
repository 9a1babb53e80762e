#include "report/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace lumeter {

bool path_exists(const std::string& name) {
  struct stat info {};
  return ::lstat(name.c_str(), &info) == 0;
}

std::optional<OutputFile> OutputFile::open(const std::string& name, Mode mode) {
  std::FILE* file = nullptr;
  switch (mode) {
    case Mode::create_new: {
      int fd;
      do {
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      } while (fd < 0 && errno == EINTR);
      if (fd < 0) return std::nullopt;
      file = ::fdopen(fd, "w");
      if (file == nullptr) ::close(fd);
      break;
    }
    case Mode::overwrite:
      file = std::fopen(name.c_str(), "we");
      break;
    case Mode::append:
      file = std::fopen(name.c_str(), "ae");
      break;
  }
  if (file == nullptr) return std::nullopt;
  return OutputFile(file);
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)), text_(std::move(other.text_)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    close();
    file_ = std::exchange(other.file_, nullptr);
    text_ = std::move(other.text_);
  }
  return *this;
}

OutputFile::~OutputFile() { close(); }

bool OutputFile::close() {
  if (file_ == nullptr) return false;
  text_.flush();
  bool ok = text_.ok();
  if (std::fflush(file_) != 0) ok = false;
  if (std::ferror(file_)) ok = false;
  if (std::fclose(file_) != 0) ok = false;
  file_ = nullptr;
  return ok;
}

}  // namespace lumeter
