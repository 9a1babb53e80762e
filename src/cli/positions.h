// The places of a focus series' frames along the beam, from a file of lines
// NAME,Z.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumeter::cli {

struct Position {
  std::string name;
  double z_mm = 0;
};

// The lines NAME,Z of `text`: Z after the last comma, in millimetres unless
// a unit follows it (nm, um, µm, mm, cm, m); blank lines and a first line
// whose Z is not a place (a header) are passed over. Nullopt, with `error`
// saying which line, when another line is not of that form.
std::optional<std::vector<Position>> positions_of(std::string_view text, std::string& error);

// The place of the frame named `frame` as the command line gives it (a page
// as FILE[N]): the line of that name, else of that name without its folder.
std::optional<double> position_of(const std::vector<Position>& positions, std::string_view frame);

}  // namespace lumeter::cli
