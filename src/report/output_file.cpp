#include "report/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "sys/signal_cleanup.h"

namespace lumeter {
namespace {

// A hidden file's name ends with the mark and that many letters or digits.
constexpr char kTemporaryMark[] = ".lumeter-";
constexpr std::size_t kTemporaryNoise = 6;

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

std::unique_ptr<char[]> copy_of(const std::string& text) {
  std::unique_ptr<char[]> copy(new char[text.size() + 1]);
  std::memcpy(copy.get(), text.c_str(), text.size() + 1);
  return copy;
}

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool inside_proc(const std::string& directory) {
  return directory == "/proc" || directory.rfind("/proc/", 0) == 0;
}

// Follows `name` through its symbolic links to the file they end at, as an
// absolute path; nullopt when a step passes through /proc (/dev/fd and
// /dev/stdout lead there), where a rename cannot reach the file meant.
std::optional<std::string> final_path(std::string path) {
  for (int hop = 0; hop < 40; ++hop) {
    char* resolved = ::realpath(directory_of(path).c_str(), nullptr);
    if (resolved == nullptr) return std::nullopt;
    std::string directory = resolved;
    std::free(resolved);
    if (inside_proc(directory)) return std::nullopt;
    const std::string full = (directory == "/" ? "" : directory) + "/" + base_of(path);
    struct stat info {};
    if (::lstat(full.c_str(), &info) != 0) return std::nullopt;
    if (!S_ISLNK(info.st_mode)) return full;
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlink(full.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return std::nullopt;
    target.resize(static_cast<std::size_t>(length));
    path = target[0] == '/' ? target : directory + "/" + target;
  }
  return std::nullopt;
}

bool is_standard_stream(const struct stat& file) {
  for (int fd = 0; fd <= 2; ++fd) {
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_dev == file.st_dev && info.st_ino == file.st_ino) {
      return true;
    }
  }
  return false;
}

// ".NAME.lumeter-XXXXXX" beside `target`, the NAME cut so that the whole
// fits a file name.
std::string hidden_name(const std::string& target) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char noise[kTemporaryNoise];
  if (::getrandom(noise, sizeof noise, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof noise)) {
    static std::atomic<unsigned> counter{0};
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    unsigned long long mix = static_cast<unsigned long long>(now.tv_nsec) * 0x9E3779B97F4A7C15ull ^
                             static_cast<unsigned long long>(::getpid()) << 20 ^ ++counter;
    for (unsigned char& n : noise) {
      n = static_cast<unsigned char>(mix);
      mix = mix * 6364136223846793005ull + 1442695040888963407ull;
    }
  }
  std::string suffix = kTemporaryMark;
  for (unsigned char n : noise) suffix.push_back(kLetters[n % (sizeof kLetters - 1)]);
  std::string base = base_of(target);
  const std::size_t room = NAME_MAX - 1 - suffix.size();
  if (base.size() > room) base.resize(room);
  const std::string directory = directory_of(target);
  return (directory == "/" ? "" : directory) + "/." + base + suffix;
}

}  // namespace

bool path_exists(const std::string& name) {
  struct stat info {};
  return ::lstat(name.c_str(), &info) == 0;
}

bool is_temporary_name(const std::string& base) {
  const std::size_t tail = sizeof kTemporaryMark - 1 + kTemporaryNoise;
  if (base.size() < 2 + tail || base[0] != '.') return false;
  const std::size_t mark = base.size() - tail;
  if (base.compare(mark, sizeof kTemporaryMark - 1, kTemporaryMark) != 0) return false;
  return std::all_of(
      base.end() - static_cast<std::ptrdiff_t>(kTemporaryNoise), base.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
      });
}

std::vector<std::string> leftover_temporaries(const std::string& directory) {
  std::vector<std::string> left;
  DIR* listing = ::opendir(directory.c_str());
  if (listing == nullptr) return left;
  const int folder = ::dirfd(listing);
  while (const struct dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (!is_temporary_name(name)) continue;
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat info {};
    // A run writing the file holds it locked; one that was ended holds nothing.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_SH | LOCK_NB) == 0) {
      left.push_back(name);
    }
    ::close(fd);
  }
  ::closedir(listing);
  std::sort(left.begin(), left.end());
  return left;
}

std::optional<OutputFile> OutputFile::open(const std::string& name, Mode mode, Reach reach) {
  const int slot = cleanup_slot_acquire();
  if (mode == Mode::create_new) {
    // Refused at once when the name is taken, as an exclusive open would be;
    // taken meanwhile, the name is refused so at the end.
    int error = EEXIST;
    if (!path_exists(name)) {
      OutputFile file(name, mode, -1);
      file.slot_ = slot;
      file.target_ = name;
      file.plan_ = Plan::create;
      if (file.start_temporary(0666)) return file;
      error = errno;
    } else {
      cleanup_slot_release(slot);
    }
    errno = error;
    return std::nullopt;
  }
  std::unique_ptr<char[]> created;
  int fd = -1;
  const bool regular_only = reach == Reach::regular_only;
  // O_NONBLOCK: a FIFO put where a report goes must not hang the run.
  const int guard = regular_only ? O_NOFOLLOW | O_NONBLOCK : 0;
  switch (mode) {
    case Mode::create_new:
    case Mode::create_in_place: {
      created = copy_of(name);
      // The file and the duty to remove it again come into being together.
      ReportStep step;
      fd = open_retrying(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | guard, 0666);
      if (fd >= 0) cleanup_removes(slot, created.get());
      break;
    }
    case Mode::overwrite: {
      // Opened to be sure it can be written; nothing in it changes yet.
      fd = open_retrying(name.c_str(), O_WRONLY | O_CLOEXEC | guard);
      struct stat link {};
      if (fd < 0 && errno == ENOENT && !regular_only && ::lstat(name.c_str(), &link) == 0 &&
          S_ISLNK(link.st_mode)) {
        // A link to nothing: its target is made, as writing to the link
        // makes it. Nothing is allocated within the step (see ReportStep):
        // the room for the made file's name is taken first.
        std::unique_ptr<char[]> made(new char[PATH_MAX + 1]);
        char proc[64];
        ReportStep step;
        // O_NONBLOCK: a FIFO put there meanwhile must not hold up the step.
        fd = open_retrying(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
        if (fd >= 0) {
          ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
          std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
          const ssize_t length = ::readlink(proc, made.get(), PATH_MAX);
          if (length > 0 && length < PATH_MAX) {
            made[static_cast<std::size_t>(length)] = '\0';
            created = std::move(made);
            cleanup_removes(slot, created.get());
          }
        }
      }
      break;
    }
    case Mode::append:
      // The file may be made here, but it is not removed again (another run
      // may be appending to it as well), so this is no step: an open that
      // waits, for the reader of a FIFO say, holds up no clean-up.
      fd = open_retrying(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | guard, 0666);
      break;
  }
  if (fd >= 0 && regular_only) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      ::close(fd);
      fd = -1;
      errno = ELOOP;
    } else {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
  } else if (fd < 0 && regular_only && (errno == ENXIO || errno == EISDIR)) {
    // A FIFO without a reader, a directory: not a regular file either.
    errno = ELOOP;
  }
  if (fd < 0) {
    cleanup_slot_release(slot);
    return std::nullopt;
  }
  OutputFile file(name, mode, fd);
  file.slot_ = slot;
  file.created_path_ = std::move(created);
  return file;
}

OutputFile::OutputFile(OutputFile&& other) noexcept {
  done_ = true;
  *this = std::move(other);
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this == &other) return *this;
  if (!done_) abandon();
  cleanup_slot_release(std::exchange(slot_, -1));
  name_ = std::move(other.name_);
  mode_ = other.mode_;
  fd_ = std::exchange(other.fd_, -1);
  plan_ = other.plan_;
  begun_ = other.begun_;
  done_ = std::exchange(other.done_, true);
  whole_lines_ = other.whole_lines_;
  created_path_ = std::move(other.created_path_);
  target_ = std::move(other.target_);
  hidden_ = std::move(other.hidden_);
  temp_fd_ = std::exchange(other.temp_fd_, -1);
  temp_named_ = std::exchange(other.temp_named_, false);
  permissions_ = other.permissions_;
  old_length_ = other.old_length_;
  locked_ = std::exchange(other.locked_, false);
  slot_ = std::exchange(other.slot_, -1);
  error_ = other.error_;
  text_ = std::move(other.text_);
  return *this;
}

OutputFile::~OutputFile() {
  if (!done_) abandon();
  cleanup_slot_release(slot_);
}

bool OutputFile::ends_with_line_end() const {
  if (old_length_ == 0) return true;
  // The file is open for writing only (a FIFO opened for reading too would
  // have this process for its reader): its last byte is read through a
  // descriptor of its own, of the very file this one writes.
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd_);
  const int reader = open_retrying(proc, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  // A file that cannot be read is taken as ending a line.
  if (reader < 0) return true;
  char last = 0;
  ssize_t got;
  do {
    got = ::pread(reader, &last, 1, old_length_ - 1);
  } while (got < 0 && errno == EINTR);
  ::close(reader);
  return got != 1 || last == '\n';
}

std::optional<std::string> OutputFile::first_line(std::size_t most) const {
  if (plan_ != Plan::append) return std::nullopt;
  // The file is open for writing only: the same file, open again for
  // reading through the descriptor's own name, not the path, which another
  // may have changed since.
  const std::string own = "/proc/self/fd/" + std::to_string(fd_);
  const int reader = open_retrying(own.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (reader < 0) return std::nullopt;
  std::string line(std::min<std::size_t>(most, static_cast<std::size_t>(old_length_)), '\0');
  std::size_t have = 0;
  while (have < line.size()) {
    const ssize_t got =
        ::pread(reader, line.data() + have, line.size() - have, static_cast<off_t>(have));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    have += static_cast<std::size_t>(got);
  }
  ::close(reader);
  line.resize(have);
  const std::size_t end = line.find('\n');
  if (end != std::string::npos) line.resize(end);
  return line;
}

void OutputFile::begin(Joint joint) {
  if (begun_ || done_) return;
  begun_ = true;
  if (plan_ == Plan::create) {
    text_ = TextOut(FdTarget{temp_fd_});
    return;
  }
  struct stat info {};
  const bool known = ::fstat(fd_, &info) == 0;
  const bool regular = known && S_ISREG(info.st_mode);

  if (mode_ == Mode::append) {
    if (regular) {
      int locked;
      do {
        locked = ::flock(fd_, LOCK_EX);
      } while (locked != 0 && errno == EINTR);
      // Where locks are not supported the report is written unlocked.
      locked_ = locked == 0;
      if (::fstat(fd_, &info) == 0) old_length_ = info.st_size;
      plan_ = Plan::append;
      cleanup_truncates(slot_, fd_, old_length_);
    }
    // Each write grows the file: a step of its own, so that a signal's
    // clean-up never cuts the file back with a write still to come.
    text_ = TextOut(FdTarget{fd_, plan_ == Plan::append,
                             plan_ == Plan::append && whole_lines_ ? slot_ : -1, old_length_});
    switch (joint) {
      case Joint::empty_line:
        text_.put('\n');
        break;
      case Joint::empty_line_unless_empty:
        if (old_length_ != 0) text_.put('\n');
        break;
      case Joint::record:
        if (plan_ == Plan::append && !ends_with_line_end()) text_.put('\n');
        break;
    }
    return;
  }

  if (mode_ == Mode::overwrite && !created_path_ && regular && info.st_uid == ::geteuid() &&
      info.st_nlink == 1 && !is_standard_stream(info)) {
    target_.clear();
    if (const std::optional<std::string> final = final_path(name_)) {
      struct stat there {};
      if (::stat(final->c_str(), &there) == 0 && there.st_dev == info.st_dev &&
          there.st_ino == info.st_ino) {
        target_ = *final;
      }
    }
    permissions_ = info.st_mode & 07777;
    if (!target_.empty() && start_temporary(0600)) {
      plan_ = Plan::replace;
      text_ = TextOut(FdTarget{temp_fd_});
      return;
    }
  }

  // Written where it is: an existing regular file is emptied first, now that
  // the report is about to be written.
  plan_ = Plan::in_place;
  text_ = TextOut(FdTarget{fd_, false, whole_lines_ && regular ? slot_ : -1, 0});
  if (mode_ == Mode::overwrite && !created_path_ && regular && ::ftruncate(fd_, 0) != 0) {
    text_.fail(errno);
  }
}

bool OutputFile::start_temporary(mode_t permissions) {
  const std::string directory = directory_of(target_);
  // An unnamed file first, named only once it is complete.
  if (::access("/proc/self/fd", X_OK) == 0) {
    const int fd = open_retrying(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, permissions);
    if (fd >= 0) {
      temp_fd_ = fd;
      temp_named_ = false;
      // Held while the file is written, named or not: a later run into the
      // folder tells a hidden file of a run in progress from one left by a
      // run that was ended (see leftover_temporaries).
      ::flock(fd, LOCK_EX | LOCK_NB);
      return true;
    }
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::unique_ptr<char[]> hidden = copy_of(hidden_name(target_));
    ReportStep step;
    const int fd =
        open_retrying(hidden.get(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, permissions);
    if (fd >= 0) {
      hidden_ = std::move(hidden);
      cleanup_removes(slot_, hidden_.get());
      temp_fd_ = fd;
      temp_named_ = true;
      ::flock(fd, LOCK_EX | LOCK_NB);
      return true;
    }
    // The directory takes no new file: a replacement is written in place.
    if (errno != EEXIST) return false;
  }
  return false;
}

bool OutputFile::finish_creation() {
  bool ok = text_.ok() || failed(text_.error());
  // Whole on the disk before it has its name, should the host go down.
  if (ok && ::fsync(temp_fd_) != 0) ok = failed(errno);
  if (ok) {
    int error = 0;
    if (!temp_named_) {
      const std::string proc = "/proc/self/fd/" + std::to_string(temp_fd_);
      ReportStep step;
      if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) != 0)
        error = errno;
    } else {
      ReportStep step;
      if (::renameat2(AT_FDCWD, hidden_.get(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) != 0) {
        error = errno;
        // No such rename on this file system: a second name, then the
        // hidden one goes; a link, like the rename, never takes a name in use.
        if (error == EINVAL || error == ENOSYS) {
          error = ::link(hidden_.get(), target_.c_str()) == 0 ? 0 : errno;
          if (error == 0) ::unlink(hidden_.get());
        }
      }
      if (error == 0) {
        cleanup_clear(slot_);
        temp_named_ = false;
      }
    }
    if (error != 0) ok = failed(error);
  }
  if (temp_named_) {
    ReportStep step;
    ::unlink(hidden_.get());
    cleanup_clear(slot_);
    temp_named_ = false;
  }
  // Closed last: the lock on a hidden file lasts as long as its name.
  ::close(temp_fd_);
  temp_fd_ = -1;
  hidden_.reset();
  return ok;
}

bool OutputFile::finish_replacement() {
  bool ok = text_.ok() || failed(text_.error());
  // A file system without Unix permissions keeps the new file's; no reason to fail.
  ::fchmod(temp_fd_, permissions_);
  if (ok && ::fsync(temp_fd_) != 0) ok = failed(errno);
  if (ok && !temp_named_) {
    const std::string proc = "/proc/self/fd/" + std::to_string(temp_fd_);
    for (int attempt = 0; attempt < 100 && !temp_named_; ++attempt) {
      std::unique_ptr<char[]> hidden = copy_of(hidden_name(target_));
      ReportStep step;
      if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, hidden.get(), AT_SYMLINK_FOLLOW) == 0) {
        hidden_ = std::move(hidden);
        cleanup_removes(slot_, hidden_.get());
        temp_named_ = true;
      } else if (errno != EEXIST) {
        break;
      }
    }
    if (!temp_named_) ok = failed(errno);
  }
  if (::close(temp_fd_) != 0) ok = failed(errno);
  temp_fd_ = -1;
  if (ok) {
    bool renamed;
    {
      ReportStep step;
      renamed = ::rename(hidden_.get(), target_.c_str()) == 0;
      if (renamed) cleanup_clear(slot_);
    }
    if (renamed) {
      hidden_.reset();
      temp_named_ = false;
      return true;
    }
    failed(errno);
  }
  if (temp_named_) {
    ReportStep step;
    ::unlink(hidden_.get());
    cleanup_clear(slot_);
    temp_named_ = false;
  }
  return false;
}

bool OutputFile::failed(int error) {
  if (error_ == 0) error_ = error != 0 ? error : EIO;
  return false;
}

bool OutputFile::commit() {
  if (done_) return false;
  begin();
  text_.flush_all();
  bool ok = text_.ok() || failed(text_.error());
  switch (plan_) {
    case Plan::replace:
      ok = finish_replacement();
      break;
    case Plan::create:
      ok = finish_creation();
      break;
    case Plan::append:
      if (!ok) {
        ReportStep step;
        [[maybe_unused]] const int ignored = ::ftruncate(fd_, old_length_);
      }
      break;
    case Plan::in_place:
      break;
  }
  // An append's undo goes before the lock: once the lock is let go another
  // run may append, and cutting the file back would take its report too.
  if (plan_ == Plan::append) cleanup_clear(slot_);
  if (locked_) ::flock(fd_, LOCK_UN);
  locked_ = false;
  if (fd_ >= 0 && ::close(fd_) != 0 && plan_ != Plan::replace) ok = failed(errno);
  fd_ = -1;
  {
    ReportStep step;
    if (!ok && created_path_) ::unlink(created_path_.get());
    cleanup_clear(slot_);
  }
  created_path_.reset();
  done_ = true;
  return ok;
}

void OutputFile::abandon() noexcept {
  // Freed once the step is over: nothing is allocated or freed within one.
  const std::unique_ptr<char[]> created = std::move(created_path_);
  ReportStep step;
  text_.discard();
  // The name goes before the descriptor, and the lock with it.
  if (temp_named_) ::unlink(hidden_.get());
  temp_named_ = false;
  if (temp_fd_ >= 0) ::close(temp_fd_);
  temp_fd_ = -1;
  if (fd_ >= 0) {
    if (plan_ == Plan::append) {
      [[maybe_unused]] const int ignored = ::ftruncate(fd_, old_length_);
      // Before the lock goes with the descriptor (see commit).
      cleanup_clear(slot_);
    }
    ::close(fd_);
  }
  fd_ = -1;
  if (created) ::unlink(created.get());
  cleanup_clear(slot_);
  done_ = true;
}

}  // namespace lumeter
