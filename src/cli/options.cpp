#include "cli/options.h"

#include <getopt.h>

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

namespace lumeter::cli {
namespace {

enum : int { kForce = 256, kAppend, kVersion, kBand, kChannel };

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
    {nullptr, 0, nullptr, 0},
};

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

// The option an error is about, as the user wrote it: "--name" (without any
// "=value") or "-x".
std::string option_text(char** argv, int index, int short_option) {
  const char* word = argv[index];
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
};

// Reads the words of the command line into `read`, checking each option's
// own value; false, with `error` set, at the first that is wrong.
bool read_options(int argc, char** argv, ReadOptions& read, std::string& error) {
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
  optind = 1;
  for (;;) {
    // Where the option being read started, for the text of an error about it.
    const int before = optind;
    const int c = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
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
        const std::string_view name = optarg;
        if (name != "sum" && name != "r" && name != "g" && name != "b") {
          error = std::string("invalid channel '") + optarg + "'";
          return false;
        }
        options.channel = name[0];
        break;
      }
      case 'f':
        format = format_named(optarg);
        if (!format) {
          error = std::string("invalid format '") + optarg + "'";
          return false;
        }
        format_word = optarg;
        break;
      case 'v':
        values = values_named(optarg);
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
        error = "option '" + option_text(argv, at, optopt) + "' requires an argument";
        return false;
      default: {
        // An unknown long option names itself whole; an unknown short one is
        // the letter getopt stopped at, inside a bundle or not.
        const char* word = argv[at];
        error = std::strncmp(word, "--", 2) == 0
                    ? std::string("unrecognized option '") + word + "'"
                    : std::string("unrecognized option '-") + static_cast<char>(optopt) + "'";
        return false;
      }
    }
  }
  for (int i = optind; i < argc; ++i) options.bitmaps.emplace_back(argv[i]);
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
                           total, peak, saturated pixels, centroids,
                           second-moment diameters, FWHM, fringe visibility
                           and period (tab-separated, or with -f csv)
      --band=A:B         totals over rows A to B only (with -c) or columns
                           A to B (with -r), 1-based and inclusive
      --channel=WHICH    sum (of the three, the default), r, g or b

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
