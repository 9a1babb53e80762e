/*
 * Reads lines of NAME,Z into a list of names with places in millimetres, and looks a frame up in
 * that list. The parse keeps file order and the lookup takes the first match, so of two lines with
 * one name the earlier counts.
 */
#include "cli/positions.h"

#include "measure/units.h"
#include "sys/cgroup.h"

namespace lumeter::cli {
namespace {

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // A carriage return goes too, so a line ended by CR LF leaves none in its last field.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<std::vector<Position>> positions_of(std::string_view text, std::string& error) {
  std::vector<Position> positions;
  std::size_t number = 0;
  bool first = true, failed = false;
  for_each_line(text, [&](std::string_view line) {
    ++number;
    // The return leaves only this line's callback, so after a failure the later lines are passed
    // over and `error` keeps the first bad one. A blank line is numbered but does not use up the
    // header's place.
    if (failed || trimmed(line).empty()) return;
    // A name may itself hold commas: "a,b.bmp,12" gives the name "a,b.bmp" and Z 12.
    const std::size_t comma = line.rfind(',');
    const std::optional<double> z = comma == std::string_view::npos
                                        ? std::nullopt
                                        : place_in_metres(trimmed(line.substr(comma + 1)), 1e-3);
    const bool header = first;
    first = false;
    if (!z) {
      if (header) return;
      error = "line " + std::to_string(number) + " is not NAME,Z";
      failed = true;
      return;
    }
    positions.push_back({std::string(trimmed(line.substr(0, comma))), *z * 1e3});
  });
  if (failed) return std::nullopt;
  return positions;
}

std::optional<double> position_of(const std::vector<Position>& positions, std::string_view frame) {
  for (const Position& p : positions)
    if (p.name == frame) return p.z_mm;
  // The name without its folder; a page's [N] stays.
  const std::size_t slash = frame.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view base = frame.substr(slash + 1);
  for (const Position& p : positions)
    if (p.name == base) return p.z_mm;
  return std::nullopt;
}

}  // namespace lumeter::cli
