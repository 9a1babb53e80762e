/*
 * Turns a positions file, lines of a bitmap's name and its place along the beam, into one place in
 * millimetres for each frame measured. The text is read whole under a size limit, then split into
 * positions that keep their line numbers for messages, and these are matched to the frames by file
 * identity, or failing that by bare file name. The first two steps report a failure as one error
 * string, the last as refusals that name the file or frame at fault. A result of the last step has
 * one place for each frame, in the frames' order.
 */
#include "cli/positions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <new>
#include <tuple>

#include "measure/units.h"
#include "report/escaped_name.h"
#include "sys/cgroup.h"
#include "sys/same_file.h"

namespace lumeter::cli {
namespace {

// The result is a view into `s`, so it lives no longer than the text under it. A carriage return
// is dropped at the end, which lets files with CRLF line ends parse like the others.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

std::optional<std::string> read_bounded(const std::string& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = std::string("cannot be read: ") + std::strerror(errno);
    return std::nullopt;
  }
  // Closes the descriptor on each way out, also when growing `text` throws std::bad_alloc, which
  // positions_text catches further up.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  const std::string too_large =
      "positions file too large (over " + std::to_string(kMostPositionsBytes >> 20) + " MiB)";
  struct stat info {};
  // Refuses a large regular file before a byte is read. A failed fstat is no error here, as the
  // loop below keeps to the same limit.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<std::uint64_t>(info.st_size) > kMostPositionsBytes) {
    error = too_large;
    return std::nullopt;
  }
  // One byte beyond the most tells a file of exactly that size from a
  // larger one, of a pipe or a device as of a regular file.
  std::string text;
  char buffer[65536];
  for (;;) {
    // At least 1, since a text over the limit has already returned. A read of 0 bytes would give 0
    // and pass for the end of the file.
    const std::size_t room = kMostPositionsBytes + 1 - text.size();
    const ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, room));
    if (got == 0) return text;
    if (got < 0) {
      if (errno == EINTR) continue;
      error = std::string("cannot be read: ") + std::strerror(errno);
      return std::nullopt;
    }
    text.append(buffer, static_cast<std::size_t>(got));
    if (text.size() > kMostPositionsBytes) {
      error = too_large;
      return std::nullopt;
    }
  }
}

// The folder of `path`, with its slash: empty for a name in this folder.
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string_view file_name_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A name of a positions line as a file and a page: the whole name a file's
// (page unset), and a name ending in [N] also page N - 1 of the file before.
struct Reading {
  std::string file;
  std::optional<std::uint32_t> page;
};

// "scan.tif[3]" gives two readings: the file "scan.tif[3]" with no page, and page 2 of "scan.tif".
// Anything but a whole number from 1 to 4294967295 in the brackets leaves just the first.
std::vector<Reading> readings_of(const std::string& name) {
  std::vector<Reading> readings{{name, std::nullopt}};
  if (!name.ends_with(']')) return readings;
  const std::size_t open = name.rfind('[');
  // Nothing before the bracket, or nothing inside it: "a[]" has `open` 1 and size 3, and 1 + 2 >=
  // 3.
  if (open == std::string::npos || open == 0 || open + 2 >= name.size()) return readings;
  std::uint64_t number = 0;
  for (std::size_t i = open + 1; i + 1 < name.size(); ++i) {
    // Testing the number before the next digit is added keeps it under 4.3e10, so a long run of
    // digits can't wrap the 64 bits round to a valid page.
    if (name[i] < '0' || name[i] > '9' || number > 0xFFFFFFFFu) return readings;
    number = number * 10 + static_cast<unsigned>(name[i] - '0');
  }
  if (number == 0 || number > 0xFFFFFFFFu) return readings;
  readings.push_back({name.substr(0, open), static_cast<std::uint32_t>(number - 1)});
  return readings;
}

// A frame of a file with several pages needs its page named, for an unset page equals none; a
// frame of a single page is matched by the plain name alone.
bool page_fits(const Frame& frame, const std::optional<std::uint32_t>& page) {
  return frame.pages > 1 ? page == frame.page : !page;
}

std::string quoted(std::string_view name) { return escaped_name(name); }

}  // namespace

std::optional<std::string> positions_text(const std::string& path, std::string& error) {
  try {
    return read_bounded(path, error);
  } catch (const std::bad_alloc&) {
    error = "not enough memory for the positions";
    return std::nullopt;
  }
}

std::optional<std::vector<Position>> positions_of(std::string_view text, std::string& error) {
  std::vector<Position> positions;
  std::size_t number = 0;
  bool first = true, failed = false;
  for_each_line(text, [&](std::string_view line) {
    ++number;
    // Blank lines are counted but give no position, and after a failure the remaining lines are
    // passed over, so the error stays that of the first bad line.
    if (failed || trimmed(line).empty()) return;
    // The last comma parts name from place, so a name may hold commas itself: "a,b.png,12" is
    // "a,b.png" at 12.
    const std::size_t comma = line.rfind(',');
    const std::optional<double> z = comma == std::string_view::npos
                                        ? std::nullopt
                                        : place_in_metres(trimmed(line.substr(comma + 1)), 1e-3);
    // Just the first line that isn't blank may lack a place and be skipped as a heading; a later
    // one is an error.
    const bool header = first;
    first = false;
    if (!z) {
      if (header) return;
      error = "line " + std::to_string(number) + " is not NAME,Z";
      failed = true;
      return;
    }
    positions.push_back({std::string(trimmed(line.substr(0, comma))), *z * 1e3, number});
  });
  if (failed) return std::nullopt;
  return positions;
}

// `refusals` must come in empty: the check at the end takes any entry in it for a failure.
std::optional<std::vector<double>> places_of(const std::vector<Position>& positions,
                                             const std::string& positions_file,
                                             const std::vector<Frame>& frames,
                                             std::vector<Refusal>& refusals) {
  // Each frame's file; a frame given twice is one frame measured twice.
  std::vector<std::optional<FileIdentity>> files(frames.size());
  // Keyed by device, inode and page, so one frame given under two paths or through a link is
  // found. Where a file has no identity, the frame's name stands in for it.
  std::map<std::tuple<dev_t, ino_t, std::uint32_t>, std::size_t> seen;
  std::map<std::string_view, std::size_t> seen_unknown;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    files[i] = frames[i].bitmap == "-" ? identity_of(STDIN_FILENO) : identity_of(frames[i].bitmap);
    std::optional<std::size_t> earlier;
    if (files[i]) {
      const auto [there, fresh] =
          seen.emplace(std::tuple(files[i]->device, files[i]->inode, frames[i].page), i);
      if (!fresh) earlier = there->second;
    } else {
      const auto [there, fresh] = seen_unknown.emplace(frames[i].name, i);
      if (!fresh) earlier = there->second;
    }
    if (earlier) {
      refusals.push_back({frames[i].name, "the same frame as " + quoted(frames[*earlier].name)});
      return std::nullopt;
    }
  }

  // The frames by file and by file name, for a long positions file.
  std::multimap<std::pair<dev_t, ino_t>, std::size_t> by_identity;
  std::multimap<std::string_view, std::size_t> by_file_name;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (files[i]) by_identity.emplace(std::pair(files[i]->device, files[i]->inode), i);
    by_file_name.emplace(file_name_of(frames[i].bitmap), i);
  }
  const std::string folder = folder_of(positions_file);
  // The frames a line names: those of the first way of reading it that
  // names any.
  const auto named_by = [&](const Position& p) {
    std::vector<std::size_t> named;
    if (p.name.empty()) return named;
    const std::vector<Reading> readings = readings_of(p.name);
    const auto by_file = [&](const std::string& path) {
      for (const Reading& reading : readings) {
        const std::optional<FileIdentity> file = identity_of(path + reading.file);
        if (!file) continue;
        const auto [first, last] = by_identity.equal_range(std::pair(file->device, file->inode));
        for (auto it = first; it != last; ++it) {
          if (page_fits(frames[it->second], reading.page)) named.push_back(it->second);
        }
      }
    };
    // A relative name is tried from the positions file's own folder first, then as it stands,
    // unless that folder is empty and both are the same path. A name without a slash last matches
    // a bitmap of that file name in whatever folder.
    if (p.name.front() != '/') by_file(folder);
    if (named.empty() && (!folder.empty() || p.name.front() == '/')) by_file("");
    if (named.empty() && p.name.find('/') == std::string::npos) {
      for (const Reading& reading : readings) {
        const auto [first, last] = by_file_name.equal_range(reading.file);
        for (auto it = first; it != last; ++it) {
          if (page_fits(frames[it->second], reading.page)) named.push_back(it->second);
        }
      }
    }
    return named;
  };

  const std::string file = quoted(positions_file);
  std::vector<std::optional<double>> places(frames.size());
  std::vector<std::size_t> line_of(frames.size(), 0);
  std::map<std::string, std::size_t> line_of_name;
  for (const Position& p : positions) {
    const std::vector<std::size_t> named = named_by(p);
    // With a/x.png and b/x.png measured, a line "x.png" may fit both, and neither is chosen.
    if (named.size() > 1) {
      refusals.push_back({positions_file, "line " + std::to_string(p.line) + " (" + quoted(p.name) +
                                              ") names two frames, " +
                                              quoted(frames[named[0]].name) + " and " +
                                              quoted(frames[named[1]].name)});
      return std::nullopt;
    }
    const auto [there, fresh] = line_of_name.emplace(p.name, p.line);
    const std::size_t earlier = !named.empty() && line_of[named[0]] != 0 ? line_of[named[0]]
                                : !fresh                                 ? there->second
                                                                         : 0;
    if (earlier != 0) {
      refusals.push_back(
          {positions_file, "lines " + std::to_string(earlier) + " and " + std::to_string(p.line) +
                               " both give the place of " +
                               quoted(named.empty() ? p.name : frames[named[0]].name)});
      return std::nullopt;
    }
    // A line that names no frame is passed over, so the file may list more bitmaps than are
    // measured.
    if (named.empty()) continue;
    line_of[named[0]] = p.line;
    places[named[0]] = p.z_mm;
  }
  std::vector<double> found;
  found.reserve(frames.size());
  // Unlike the refusals above, which stop at the first, this gathers every frame left without a
  // place.
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (!places[i]) {
      refusals.push_back({frames[i].name, "no position in " + file});
    } else {
      found.push_back(*places[i]);
    }
  }
  if (!refusals.empty()) return std::nullopt;
  return found;
}

}  // namespace lumeter::cli
