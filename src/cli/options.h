// The command line: what to measure, how to write it, where to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bmp/pixel_form.h"
#include "engine/bitmap_opening.h"
#include "measure/measure.h"
#include "measure/units.h"
#include "report/report_format.h"

namespace lumeter::cli {

enum class Format { table, list, grid, array, csv };
enum class Existing { refuse, force, append };

// What the summary takes off every pixel before its beam quantities: a
// level measured on the picture (automatic), one given, the darkest pixel's,
// or nothing.
struct Background {
  enum class Rule { automatic, level, minimum, none } rule = Rule::automatic;
  double level = 0;  // Rule::level
};

// Where the summary's beam moments are summed: an area found on the beam,
// or the whole picture.
enum class Aperture { automatic, whole };

// The fringes' spacings sought, in pixels.
struct PeriodRange {
  double least = 0, most = 0;
};

struct Options {
  PassChoice pass;
  // One summary line a bitmap instead of the reports.
  bool summary = false;
  std::optional<Band> band;
  // Only this rectangle of each picture is measured.
  std::optional<Region> roi;
  // The summary's beam quantities; `dark`, when not empty, a dark frame
  // subtracted pixel by pixel first.
  Background background;
  Aperture aperture = Aperture::automatic;
  std::string dark;
  // The spacings the fringes are sought between.
  std::optional<PeriodRange> period_range;
  // The sum of the three channels, one of them, or the grey level; none
  // given, the grey level of a grey picture and the sum of a colour one.
  std::optional<Channel> channel;
  // Where a channel saturates; 0: at its form's greatest value.
  std::uint32_t saturation = 0;
  // The sensor's pixels: the summary's lengths in micrometres.
  std::optional<PixelSize> pixel_size;
  // The caustic of the bitmaps (summary is then set too): the file of their
  // places along the beam, and the light's wavelength in metres.
  bool caustic = false;
  std::string positions;
  std::optional<double> wavelength;
  // An SVG plot of the profiles, the summaries or the caustic; empty: none.
  std::string plot;
  Format format = Format::table;
  TableValues values = TableValues::both;
  // Empty: standard output ("-" says so too).
  std::string output;
  Existing existing = Existing::refuse;
  // A report already in the directory, a regular file, is kept and its
  // bitmap not measured.
  bool skip_existing = false;
  // The names of the reports in a directory (--name); empty: {stem}.{ext}.
  std::string name_template;
  bool with_filename = false;
  unsigned jobs = 0;  // 0: as many as the processors the process may use
  bool quiet = false;
  bool help = false;
  bool version = false;
  std::vector<std::string> bitmaps;
};

// Reads the arguments (argv[1] on); nullopt with `error` set to what is
// wrong, for the one line a usage error prints.
std::optional<Options> parse_options(int argc, char** argv, std::string& error);

// The long option that --BEGINNING stands for, written out whole: the one it
// names whole, else of those it begins the one added first; empty when it
// begins none, or several added together.
std::string long_option_for(std::string_view beginning);

// Every long option, in the order --help lists them.
std::vector<std::string> long_option_names();

// The usage text of --help.
const char* usage_text();

}  // namespace lumeter::cli
