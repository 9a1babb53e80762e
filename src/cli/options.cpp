#include "cli/options.h"

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

namespace lumeter::cli {
namespace {

enum : int {
  kForce = 256,
  kAppend,
  kVersion,
  kBand,
  kChannel,
  kBackground,
  kDark,
  kAperture,
  kRoi,
  kPeriodRange,
  kSaturation,
  kSkipExisting,
  kName,
  kPixelSize,
  kWavelength,
  kCaustic,
  kPositions,
  kPlot
};

constexpr const char* kShortOptions = ":crpmzsf:v:o:Hj:qh";

const option kLongOptions[] = {
    {"columns", no_argument, nullptr, 'c'},
    {"rows", no_argument, nullptr, 'r'},
    {"pixels", no_argument, nullptr, 'p'},
    {"max-line", no_argument, nullptr, 'm'},
    {"zero-min", no_argument, nullptr, 'z'},
    {"summary", no_argument, nullptr, 's'},
    {"band", required_argument, nullptr, kBand},
    {"channel", required_argument, nullptr, kChannel},
    {"format", required_argument, nullptr, 'f'},
    {"values", required_argument, nullptr, 'v'},
    {"output", required_argument, nullptr, 'o'},
    {"force", no_argument, nullptr, kForce},
    {"append", no_argument, nullptr, kAppend},
    {"with-filename", no_argument, nullptr, 'H'},
    {"jobs", required_argument, nullptr, 'j'},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    // Added later: an abbreviation the options above took stays theirs.
    {"background", required_argument, nullptr, kBackground},
    {"dark", required_argument, nullptr, kDark},
    {"aperture", required_argument, nullptr, kAperture},
    {"roi", required_argument, nullptr, kRoi},
    {"period-range", required_argument, nullptr, kPeriodRange},
    {"saturation", required_argument, nullptr, kSaturation},
    {"skip-existing", no_argument, nullptr, kSkipExisting},
    {"name", required_argument, nullptr, kName},
    {"pixel-size", required_argument, nullptr, kPixelSize},
    {"wavelength", required_argument, nullptr, kWavelength},
    {"caustic", no_argument, nullptr, kCaustic},
    {"positions", required_argument, nullptr, kPositions},
    {"plot", required_argument, nullptr, kPlot},
    {nullptr, 0, nullptr, 0},
};
// The options before this one in kLongOptions were the first ones.
constexpr std::size_t kFirstOptions = 18;

// The long option `name` stands for: itself, the one option it abbreviates,
// or, of several, the one that came first, when only one did; nullptr when
// it stands for none, or for several as old as each other.
const option* long_option_named(std::string_view name) {
  const option* found = nullptr;
  std::size_t found_at = 0;
  bool tie = false;
  for (std::size_t i = 0; kLongOptions[i].name != nullptr; ++i) {
    const std::string_view full = kLongOptions[i].name;
    if (full == name) return &kLongOptions[i];
    if (!full.starts_with(name)) continue;
    const bool first = i < kFirstOptions;
    if (found == nullptr || (first && found_at >= kFirstOptions)) {
      found = &kLongOptions[i];
      found_at = i;
      tie = false;
    } else if (first == (found_at < kFirstOptions)) {
      tie = true;
    }
  }
  return tie ? nullptr : found;
}

// The words of the command line with every long option written out whole,
// as long_option_named resolves it, and the rest as they are: what getopt
// then reads. An option's argument is never taken for an option.
std::vector<std::string> written_out(int argc, char** argv) {
  std::vector<std::string> words(argv, argv + argc);
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "--") break;
    if (word.starts_with("--")) {
      const std::size_t equals = word.find('=');
      const std::string_view name = word.substr(2, equals == word.npos ? word.npos : equals - 2);
      const option* named = long_option_named(name);
      if (named == nullptr) continue;
      words[i] = "--" + std::string(named->name) +
                 std::string(equals == word.npos ? "" : word.substr(equals));
      if (named->has_arg == required_argument && equals == word.npos) ++i;
    } else if (word.size() > 1 && word[0] == '-') {
      // A bundle of short options; one that takes an argument ends it, and
      // takes the next word when nothing of the bundle is left.
      for (std::size_t k = 1; k < word.size(); ++k) {
        const char* letter = std::strchr(kShortOptions + 1, word[k]);
        if (letter == nullptr || word[k] == ':' || letter[1] != ':') continue;
        if (k + 1 == word.size()) ++i;
        break;
      }
    }
  }
  return words;
}

// A word of -f, -v or --channel in small letters: they are taken in either
// case, as the dialogue takes its answers.
std::string small_letters(std::string_view word) {
  std::string out(word);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The edits (insertions, deletions, substitutions) that turn a into b.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The long option nearest to an unknown `name`, within two edits; of those
// as near, the first that --help lists. Empty when none is.
std::string nearest_option(std::string_view name) {
  const std::string_view help = usage_text();
  std::string best;
  std::size_t best_distance = 3, best_place = std::string_view::npos;
  for (std::size_t i = 0; kLongOptions[i].name != nullptr; ++i) {
    const std::string full = kLongOptions[i].name;
    const std::size_t distance = edit_distance(name, full);
    if (distance > 2) continue;
    const std::size_t place = help.find("--" + full);
    if (distance < best_distance || (distance == best_distance && place < best_place)) {
      best = full;
      best_distance = distance;
      best_place = place;
    }
  }
  return best;
}

std::optional<Format> format_named(std::string_view name) {
  if (name == "table") return Format::table;
  if (name == "list") return Format::list;
  if (name == "grid") return Format::grid;
  if (name == "array") return Format::array;
  if (name == "csv") return Format::csv;
  return std::nullopt;
}

std::optional<TableValues> values_named(std::string_view name) {
  if (name == "both") return TableValues::both;
  if (name == "intensity") return TableValues::intensity;
  if (name == "normalised") return TableValues::normalised;
  return std::nullopt;
}

std::optional<unsigned> jobs_given(const char* text) {
  if (*text < '0' || *text > '9') return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < 1 || value > 4096) return std::nullopt;
  return static_cast<unsigned>(value);
}

// "A:B" with 1 <= A <= B.
std::optional<Band> band_given(const char* text) {
  const auto number = [](const char*& at) -> std::optional<std::uint32_t> {
    if (*at < '0' || *at > '9') return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(at, &end, 10);
    if (errno != 0 || value > UINT32_MAX) return std::nullopt;
    at = end;
    return static_cast<std::uint32_t>(value);
  };
  const char* at = text;
  const std::optional<std::uint32_t> first = number(at);
  if (!first || *at != ':') return std::nullopt;
  ++at;
  const std::optional<std::uint32_t> last = number(at);
  if (!last || *at != '\0' || *first < 1 || *last < *first) return std::nullopt;
  return Band{*first, *last};
}

// "auto", "min", "none" or a finite number.
std::optional<Background> background_given(std::string_view text) {
  if (text == "auto") return Background{Background::Rule::automatic, 0};
  if (text == "min") return Background{Background::Rule::minimum, 0};
  if (text == "none") return Background{Background::Rule::none, 0};
  double level = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, level);
  if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(level)) return std::nullopt;
  return Background{Background::Rule::level, level};
}

// "MIN:MAX", finite numbers with 2 <= MIN < MAX.
std::optional<PeriodRange> period_range_given(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto number_in = [](std::string_view part) -> std::optional<double> {
    double value = 0;
    const char* end = part.data() + part.size();
    const auto [ptr, ec] = std::from_chars(part.data(), end, value);
    if (part.empty() || ec != std::errc() || ptr != end || !std::isfinite(value)) {
      return std::nullopt;
    }
    return value;
  };
  const std::optional<double> least = number_in(text.substr(0, colon));
  const std::optional<double> most = number_in(text.substr(colon + 1));
  if (!least || !most || !(*least >= 2) || !(*least < *most)) return std::nullopt;
  return PeriodRange{*least, *most};
}

// "X0:X1,Y0:Y1" with 1 <= X0 <= X1 and 1 <= Y0 <= Y1.
std::optional<Region> region_given(const char* text) {
  const char* comma = std::strchr(text, ',');
  if (comma == nullptr) return std::nullopt;
  const std::string columns(text, comma);
  const std::optional<Band> x = band_given(columns.c_str());
  const std::optional<Band> y = band_given(comma + 1);
  if (!x || !y) return std::nullopt;
  return Region{x->first, x->last, y->first, y->last};
}

// The option an error is about, as the user wrote it: "--name" (without any
// "=value") or "-x".
std::string option_text(const char* word, int short_option) {
  if (std::strncmp(word, "--", 2) == 0) {
    const char* equals = std::strchr(word, '=');
    return equals != nullptr ? std::string(word, equals) : std::string(word);
  }
  return std::string("-") + static_cast<char>(short_option);
}

// What the command line says, option by option, before the options are
// checked against each other.
struct ReadOptions {
  Options options;
  std::optional<Mode> mode;
  std::optional<Format> format;
  std::optional<TableValues> values;
  std::string format_word;
  bool max_line = false, force = false, append = false, values_given = false;
  bool background_given = false, aperture_given = false;
};

// Reads the words of the command line into `read`, checking each option's
// own value; false, with `error` set, at the first that is wrong.
bool read_options(int argc, char** given, ReadOptions& read, std::string& error) {
  // getopt reads (and reorders) the words written out; errors quote them as
  // the user gave them.
  std::vector<std::string> words = written_out(argc, given);
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const auto as_given = [&](int index) -> const char* {
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (words[i].data() == argv[static_cast<std::size_t>(index)]) return given[i];
    }
    return argv[static_cast<std::size_t>(index)];
  };

  Options& options = read.options;
  std::optional<Mode>& mode = read.mode;
  std::optional<Format>& format = read.format;
  std::optional<TableValues>& values = read.values;
  std::string& format_word = read.format_word;
  bool& max_line = read.max_line;
  bool& force = read.force;
  bool& append = read.append;
  bool& values_given = read.values_given;

  opterr = 0;
  // 0, not 1: glibc then starts afresh, whatever a reading before left.
  optind = 0;
  for (;;) {
    // Where the option being read started, for the text of an error about it.
    const int before = optind;
    const int c = getopt_long(argc, argv.data(), kShortOptions, kLongOptions, nullptr);
    if (c == -1) break;
    const int at = optind > before ? optind - 1 : before;
    switch (c) {
      case 'c':
      case 'r':
      case 'p': {
        const Mode chosen = c == 'c' ? Mode::columns : c == 'r' ? Mode::rows : Mode::pixels;
        if (mode && *mode != chosen) {
          error = "-c, -r and -p exclude each other";
          return false;
        }
        mode = chosen;
        break;
      }
      case 'm':
        max_line = true;
        break;
      case 'z':
        options.pass.zero_min = true;
        break;
      case 's':
        options.summary = true;
        break;
      case kBand:
        options.band = band_given(optarg);
        if (!options.band) {
          error = std::string("invalid band '") + optarg + "'";
          return false;
        }
        break;
      case kChannel: {
        const std::string name = small_letters(optarg);
        if (name == "sum") {
          options.channel = Channel::sum;
        } else if (name == "r") {
          options.channel = Channel::red;
        } else if (name == "g") {
          options.channel = Channel::green;
        } else if (name == "b") {
          options.channel = Channel::blue;
        } else if (name == "grey") {
          options.channel = Channel::grey;
        } else {
          error = std::string("invalid channel '") + optarg + "'";
          return false;
        }
        break;
      }
      case kBackground: {
        const std::optional<Background> background = background_given(optarg);
        if (!background) {
          error = std::string("invalid background '") + optarg + "'";
          return false;
        }
        options.background = *background;
        read.background_given = true;
        break;
      }
      case kPeriodRange: {
        const std::optional<PeriodRange> range = period_range_given(optarg);
        if (!range) {
          error = std::string("invalid period range '") + optarg + "'";
          return false;
        }
        options.period_range = *range;
        break;
      }
      case kSaturation: {
        // A whole number from 1 up, in decimal.
        const std::string_view text = optarg;
        std::uint64_t level = 0;
        bool valid = !text.empty() && text.size() <= 10;
        for (const char digit : text) {
          valid = valid && digit >= '0' && digit <= '9';
          level = level * 10 + static_cast<std::uint64_t>(digit - '0');
        }
        if (!valid || level < 1 || level > UINT32_MAX) {
          error = std::string("invalid saturation level '") + optarg + "'";
          return false;
        }
        options.saturation = static_cast<std::uint32_t>(level);
        break;
      }
      case kDark:
        if (*optarg == '\0') {
          error = "empty name for --dark";
          return false;
        }
        options.dark = optarg;
        break;
      case kAperture: {
        const std::string_view name = optarg;
        if (name != "auto" && name != "whole") {
          error = std::string("invalid aperture '") + optarg + "'";
          return false;
        }
        options.aperture = name == "whole" ? Aperture::whole : Aperture::automatic;
        read.aperture_given = true;
        break;
      }
      case kRoi:
        options.roi = region_given(optarg);
        if (!options.roi) {
          error = std::string("invalid region '") + optarg + "'";
          return false;
        }
        break;
      case 'f':
        format = format_named(small_letters(optarg));
        if (!format) {
          error = std::string("invalid format '") + optarg + "'";
          return false;
        }
        format_word = optarg;
        break;
      case 'v':
        values = values_named(small_letters(optarg));
        values_given = true;
        if (!values) {
          error = std::string("invalid values '") + optarg + "'";
          return false;
        }
        break;
      case 'o':
        if (*optarg == '\0') {
          // An empty name would read as "no -o" and send the reports to
          // standard output.
          error = "empty name for -o";
          return false;
        }
        options.output = optarg;
        break;
      case kForce:
        force = true;
        break;
      case kAppend:
        append = true;
        break;
      case kSkipExisting:
        options.skip_existing = true;
        break;
      case kPixelSize:
        options.pixel_size = pixel_size_of(optarg);
        if (!options.pixel_size) {
          error = std::string("invalid pixel size '") + optarg + "'";
          return false;
        }
        break;
      case kWavelength:
        options.wavelength = length_in_metres(optarg);
        if (!options.wavelength) {
          error = std::string("invalid wavelength '") + optarg + "'";
          return false;
        }
        break;
      case kCaustic:
        options.caustic = true;
        break;
      case kPlot:
        options.plot = optarg;
        if (options.plot.empty()) {
          error = "empty name for --plot";
          return false;
        }
        break;
      case kPositions:
        options.positions = optarg;
        if (options.positions.empty()) {
          error = "empty name for --positions";
          return false;
        }
        break;
      case kName:
        options.name_template = optarg;
        if (options.name_template.empty()) {
          error = "empty name for --name";
          return false;
        }
        break;
      case 'H':
        options.with_filename = true;
        break;
      case 'j': {
        const std::optional<unsigned> jobs = jobs_given(optarg);
        if (!jobs) {
          error = std::string("invalid number of jobs '") + optarg + "'";
          return false;
        }
        options.jobs = *jobs;
        break;
      }
      case 'q':
        options.quiet = true;
        break;
      case 'h':
        options.help = true;
        return true;
      case kVersion:
        options.version = true;
        return true;
      case ':':
        error = "option '" + option_text(as_given(at), optopt) + "' requires an argument";
        return false;
      default: {
        // An unknown long option names itself whole; an unknown short one is
        // the letter getopt stopped at, inside a bundle or not.
        const char* word = as_given(at);
        if (std::strncmp(word, "--", 2) != 0) {
          error = std::string("unrecognized option '-") + static_cast<char>(optopt) + "'";
          return false;
        }
        error = std::string("unrecognized option '") + word + "'";
        const std::string_view name =
            std::string_view(word + 2).substr(0, std::string_view(word + 2).find('='));
        if (const std::string near = nearest_option(name); !near.empty()) {
          error += " (did you mean --" + near + "?)";
        }
        return false;
      }
    }
  }
  for (int i = optind; i < argc; ++i) options.bitmaps.emplace_back(as_given(i));
  return true;
}

// Checks that the options read fit together and settles what they leave
// open; nullopt, with `error` set, at the first clash.
std::optional<Options> check_options(ReadOptions read, std::string& error) {
  Options& options = read.options;
  if (options.help || options.version) return options;
  const std::optional<Mode>& mode = read.mode;
  const std::optional<Format>& format = read.format;
  const std::optional<TableValues>& values = read.values;
  std::string& format_word = read.format_word;
  const bool max_line = read.max_line, force = read.force, append = read.append,
             values_given = read.values_given;

  options.pass.mode = mode.value_or(Mode::columns);
  // Saturated pixels are counted only for the warnings, which -q leaves out.
  options.pass.count_saturated = !options.quiet;
  const bool pixels = options.pass.mode == Mode::pixels;
  if (max_line && pixels) {
    error = "-m does not fit -p";
    return std::nullopt;
  }
  if (options.caustic) {
    // The frames' summaries, fitted: one table, as the summary's.
    const char* clash = pixels ? "-p" : max_line ? "-m" : values_given ? "-v" : nullptr;
    const char* missing = options.positions.empty() ? "--positions"
                          : !options.wavelength     ? "--wavelength"
                          : !options.pixel_size     ? "--pixel-size"
                                                    : nullptr;
    if (clash != nullptr || missing != nullptr) {
      error = clash != nullptr ? std::string("--caustic does not fit ") + clash
                               : std::string("--caustic needs ") + missing;
      return std::nullopt;
    }
    options.summary = true;
  } else {
    const char* needs = !options.positions.empty() ? "--positions"
                        : options.wavelength       ? "--wavelength"
                                                   : nullptr;
    if (needs != nullptr) {
      error = std::string(needs) + " needs --caustic";
      return std::nullopt;
    }
  }
  if (!options.plot.empty() && pixels) {
    error = "--plot does not fit -p";
    return std::nullopt;
  }
  if (options.pixel_size && !options.summary) {
    error = "--pixel-size needs -s or --caustic";
    return std::nullopt;
  }
  if (options.summary) {
    // One table of the summary's columns: tab-separated or CSV.
    const char* clash = pixels ? "-p" : max_line ? "-m" : values_given ? "-v" : nullptr;
    if (clash != nullptr) {
      error = std::string("-s does not fit ") + clash;
      return std::nullopt;
    }
    if (format && *format != Format::table && *format != Format::csv) {
      error = "format '" + format_word + "' does not fit -s";
      return std::nullopt;
    }
  }
  if (options.band && (max_line || pixels)) {
    error = std::string("--band does not fit ") + (pixels ? "-p" : "-m");
    return std::nullopt;
  }
  if (!options.summary) {
    // The beam's background and area are the summary's.
    const char* needs = read.background_given   ? "--background"
                        : !options.dark.empty() ? "--dark"
                        : read.aperture_given   ? "--aperture"
                        : options.period_range  ? "--period-range"
                                                : nullptr;
    if (needs != nullptr) {
      error = std::string(needs) + " needs -s";
      return std::nullopt;
    }
  } else if (options.pass.zero_min) {
    // -z is the background of the darkest pixel.
    if (read.background_given && options.background.rule != Background::Rule::minimum) {
      error = "-z does not fit --background";
      return std::nullopt;
    }
    options.background = {Background::Rule::minimum, 0};
  } else if (!options.dark.empty() && !read.background_given) {
    // The dark frame is the background, unless one is asked for beside it.
    options.background = {Background::Rule::none, 0};
  }
  if (options.roi && options.band) {
    const bool rows = options.pass.mode == Mode::rows;
    const std::uint32_t first = rows ? options.roi->x0 : options.roi->y0;
    const std::uint32_t last = rows ? options.roi->x1 : options.roi->y1;
    if (options.band->first < first || options.band->last > last) {
      error = "--band outside --roi";
      return std::nullopt;
    }
  }
  options.pass.source = max_line ? Source::line_through_maximum : Source::totals;
  options.format = format.value_or(pixels ? Format::grid : Format::table);
  if (!format) format_word = pixels ? "grid" : "table";
  const bool profile_form = options.format == Format::table || options.format == Format::list;
  const bool pixel_form = options.format == Format::grid || options.format == Format::array;
  if ((profile_form && pixels) || (pixel_form && !pixels)) {
    error = "format '" + format_word + "' does not fit this mode";
    return std::nullopt;
  }
  const bool both_fits =
      options.format == Format::table || (options.format == Format::csv && !pixels);
  if (values == TableValues::both && !both_fits) {
    error = "values 'both' do not fit format '" + format_word + "'";
    return std::nullopt;
  }
  options.values = values.value_or(both_fits ? TableValues::both : TableValues::intensity);
  if (force && append) {
    error = "--force and --append exclude each other";
    return std::nullopt;
  }
  if (options.skip_existing && (force || append)) {
    error = std::string(force ? "--force" : "--append") + " and --skip-existing exclude each other";
    return std::nullopt;
  }
  if (options.skip_existing && options.summary) {
    error = "--skip-existing does not fit -s";
    return std::nullopt;
  }
  options.existing = force ? Existing::force : append ? Existing::append : Existing::refuse;
  if (options.output == "-") options.output.clear();
  if (options.bitmaps.empty()) {
    error = "no bitmap given";
    return std::nullopt;
  }
  int standard_inputs = 0;
  for (const std::string& bitmap : options.bitmaps) standard_inputs += bitmap == "-";
  if (standard_inputs > 1) {
    error = "'-' given twice";
    return std::nullopt;
  }
  return options;
}

}  // namespace

std::optional<Options> parse_options(int argc, char** argv, std::string& error) {
  ReadOptions read;
  if (!read_options(argc, argv, read, error)) return std::nullopt;
  return check_options(std::move(read), error);
}

std::string long_option_for(std::string_view beginning) {
  const option* named = long_option_named(beginning);
  return named != nullptr ? named->name : "";
}

std::vector<std::string> long_option_names() {
  const std::string_view help = usage_text();
  std::vector<std::string> names;
  for (std::size_t i = 0; kLongOptions[i].name != nullptr; ++i)
    names.emplace_back(kLongOptions[i].name);
  const auto place = [&](const std::string& name) {
    std::size_t at = help.find("--" + name);
    while (help[at + 2 + name.size()] != ' ' && help[at + 2 + name.size()] != '=') {
      at = help.find("--" + name, at + 1);
    }
    return at;
  };
  std::sort(names.begin(), names.end(),
            [&](const std::string& a, const std::string& b) { return place(a) < place(b); });
  return names;
}

const char* usage_text() {
  return R"(Usage: lumeter                        the question-and-answer dialogue
       lumeter [OPTION]... BITMAP...   measure each BITMAP without a question

Measures light intensity in uncompressed BMP images (24-bit; here also 1-,
4- and 8-bit with a colour table, 16- and 32-bit): per column, per row or per
pixel, raw and normalised. BITMAP - reads standard input.

What to measure:
  -c, --columns          one value per column (the default)
  -r, --rows             one value per row
  -p, --pixels           every pixel
  -m, --max-line         the row (with -c) or column (with -r) through the
                           brightest pixel instead of the totals
  -z, --zero-min         shift the minimum to zero first
  -s, --summary          one line a bitmap instead of the reports: size,
                           total, peak, saturated pixels, the beam's
                           background, centroid, second-moment widths along
                           its principal axes, azimuth and ellipticity (ISO
                           11146), FWHM, the fringes' spacing, angle,
                           periods, visibility and phase, and flags
                           (tab-separated, or with -f csv)
      --background=B     with -s: what the beam's moments take off each
                           pixel: auto (measured in the corners and around
                           the beam, the default), a LEVEL, min (the darkest
                           pixel, as -z) or none
      --dark=FILE        with -s: a dark frame of the same size, taken off
                           pixel by pixel first
      --aperture=A       with -s: where the moments are summed: auto (an
                           area found on the beam, the default) or whole
      --period-range=MIN:MAX
                         with -s: seek the fringes' spacing between MIN and
                           MAX pixels only (for a few fringes across)
      --band=A:B         totals over rows A to B only (with -c) or columns
                           A to B (with -r), 1-based and inclusive
      --channel=WHICH    sum (of the three), r, g, b, or grey (of a grey
                           picture); the default: grey for grey pictures,
                           sum for colour ones
      --saturation=LEVEL a channel at LEVEL or above is saturated (the
                           default: its form's greatest value, as 255 for
                           8 bits, 65535 for 16 or a TIFF's MaxSampleValue)
      --roi=X0:X1,Y0:Y1  only columns X0 to X1 and rows Y0 to Y1 (1-based,
                           inclusive) of each picture, which keep their
                           numbers
      --pixel-size=SIZE  with -s: the sensor's pixels, SIZE or W,H with a
                           unit (nm, um, mm, cm, m: 5.2um): the lengths in
                           micrometres, their columns named ..._um
      --caustic          M² of a focus series: each BITMAP's beam widths
                           fitted along z (ISO 11146-1), one line an axis:
                           the waist d0, its place z0, the Rayleigh length,
                           the divergence, M², the fit's residual
      --positions=FILE   with --caustic: lines NAME,Z (Z in mm unless a
                           unit follows it) giving each BITMAP's place
      --wavelength=LENGTH
                         with --caustic: the light's, as 632.8nm
      --plot=FILE.svg    also a plot: of the profiles (up to 8 bitmaps),
                           of the summaries against the bitmaps' order, or
                           of the caustic's widths and fits; '-':
                           to standard output, with the reports in -o

How to write it:
  -f, --format=FORM      table, list (Mathematica list), grid, array
                           (Mathematica 2-D array) or csv; the default is
                           table for columns and rows, grid for pixels
  -v, --values=WHICH     both, intensity or normalised; the default is both
                           for tables and for csv of columns or rows,
                           intensity otherwise
  -H, --with-filename    csv of columns or rows: a first column `file' even
                           for one bitmap

Where to:
  -o, --output=PATH      a directory (or a PATH ending in /): one report per
                           bitmap in it; a file, for one BITMAP; - for
                           standard output (the default)
      --force            overwrite an existing report file
      --append           append to an existing report file
                           (without either an existing file is never touched)
      --skip-existing    with -o DIR/: leave a bitmap whose report is there
                           already, as a regular file, unmeasured (a re-run)
      --name=TEMPLATE    with -o DIR/: the reports' names, of {stem} (the
                           bitmap's name without folder and extension),
                           {name}, {index}, {page}, {ext}, {mode} (columns,
                           rows or pixels), {{ and }}; {stem}.{ext} unless
                           given

How:
  -j, --jobs=N           measure up to N bitmaps at once (default: the
                           processors this process may use)
  -q, --quiet            no progress line and no warnings
  -h, --help             show this help and exit
      --version          show the version and the licence and exit

Exit status: 0 when every bitmap was measured and its report written, 1 when
any was not, 2 for a usage error.
)";
}

}  // namespace lumeter::cli
