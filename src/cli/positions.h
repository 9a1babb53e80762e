// The places of a focus series' frames along the beam, from a file of lines
// NAME,Z.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumeter::cli {

// The most a positions file is read of: a focus series' is a few kB.
constexpr std::size_t kMostPositionsBytes = std::size_t{16} << 20;

struct Position {
  std::string name;
  double z_mm = 0;
  std::size_t line = 0;  // from 1
};

// The text of the positions file `path`, a pipe or a device too, read to
// its end but never beyond kMostPositionsBytes. Nullopt, with `error` the
// reason, when it cannot be read, is larger or memory is short.
std::optional<std::string> positions_text(const std::string& path, std::string& error);

// The lines NAME,Z of `text`: Z after the last comma, in millimetres unless
// a unit follows it (nm, um, µm, mm, cm, m); blank lines and a first line
// whose Z is not a place (a header) are passed over. Nullopt, with `error`
// saying which line, when another line is not of that form.
std::optional<std::vector<Position>> positions_of(std::string_view text, std::string& error);

// A frame of the series as the command line gives it.
struct Frame {
  std::string name;    // in messages: the bitmap as given, FILE[N] for a page
  std::string bitmap;  // the file as given, - for standard input
  std::uint32_t page = 0, pages = 1;
};

// What is wrong, for a line "lumeter: NAME: REASON".
struct Refusal {
  std::string name;
  std::string reason;
};

// The place of each of `frames`, from the `positions` of the file
// `positions_file`. A line names a frame when, in this order, its name
// taken in the positions file's folder, or as given, or (a name without a
// folder, when only one frame has it) the frame's file name, is the frame's
// file: the same device and inode, so that ./dir/f.png, an absolute path or
// a name from another folder is the same frame. A page is NAME[N].
// Nullopt, with `refusals` saying why, when a frame is given twice, two
// lines name one frame, a line names two, or frames are left without a
// place (each of them named).
std::optional<std::vector<double>> places_of(const std::vector<Position>& positions,
                                             const std::string& positions_file,
                                             const std::vector<Frame>& frames,
                                             std::vector<Refusal>& refusals);

}  // namespace lumeter::cli
