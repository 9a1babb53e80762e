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

// What the command line says, option by option, before the options are
// checked against each other.
struct ReadOptions {
  Options options;
  std::optional<Mode> mode;
  std::optional<Format> format;
  std::string format_word;  // as given, for the errors about it
  std::optional<TableValues> values;
  std::optional<Background> background;
  std::optional<Aperture> aperture;
  bool max_line = false, force = false, append = false;
};

// A word of -f, -v or --channel in small letters: they are taken in either
// case, as the dialogue takes its answers.
std::string small_letters(std::string_view word) {
  std::string out(word);
  // tolower is undefined for negative values other than EOF, which a plain char above 127 can be;
  // hence the cast to unsigned char first.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The match is exact and in small letters, so the caller lowers the word first; abbreviations such
// as "tab" give nullopt.
std::optional<Format> format_named(std::string_view name) {
  if (name == "table") return Format::table;
  if (name == "list") return Format::list;
  if (name == "grid") return Format::grid;
  if (name == "array") return Format::array;
  if (name == "csv") return Format::csv;
  return std::nullopt;
}

std::optional<TableValues> values_given(std::string_view text) {
  const std::string name = small_letters(text);
  if (name == "both") return TableValues::both;
  if (name == "intensity") return TableValues::intensity;
  if (name == "normalised") return TableValues::normalised;
  return std::nullopt;
}

std::optional<Channel> channel_given(std::string_view text) {
  const std::string name = small_letters(text);
  if (name == "sum") return Channel::sum;
  if (name == "r") return Channel::red;
  if (name == "g") return Channel::green;
  if (name == "b") return Channel::blue;
  if (name == "grey") return Channel::grey;
  return std::nullopt;
}

std::optional<Aperture> aperture_given(std::string_view name) {
  if (name == "auto") return Aperture::automatic;
  if (name == "whole") return Aperture::whole;
  return std::nullopt;
}

std::optional<unsigned> jobs_given(const char* text) {
  // strtoul by itself would skip leading blanks and accept a sign, turning "-1" into a huge
  // number. Asking for a digit first rules that out.
  if (*text < '0' || *text > '9') return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(text, &end, 10);
  // The whole text has to be the number: "4x" stops at x and is refused, as are 0, 4097 and a
  // value too large for unsigned long.
  if (errno != 0 || *end != '\0' || value < 1 || value > 4096) return std::nullopt;
  return static_cast<unsigned>(value);
}

// A whole number from 1 up, in decimal.
std::optional<std::uint32_t> saturation_given(std::string_view text) {
  std::uint64_t level = 0;
  bool valid = !text.empty() && text.size() <= 10;
  for (const char digit : text) {
    valid = valid && digit >= '0' && digit <= '9';
    level = level * 10 + static_cast<std::uint64_t>(digit - '0');
  }
  if (!valid || level < 1 || level > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(level);
}

std::optional<double> wavelength_given(std::string_view text) { return length_in_metres(text); }

// "A:B" with 1 <= A <= B.
std::optional<Band> band_given(const char* text) {
  // Reads one number and moves `at` behind its last digit, so that the caller sees what follows
  // it. On failure `at` stays where it was. The limit matters where unsigned long is wider than 32
  // bits, since the cast would otherwise drop the upper ones.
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
  // In "3:7" the first number leaves `at` on the colon and the second on the end of the text,
  // giving {3, 7}. "3:", "0:4", "7:3" and "3:7x" are refused; "5:5" is a band of one.
  if (!first || *at != ':') return std::nullopt;
  ++at;
  const std::optional<std::uint32_t> last = number(at);
  if (!last || *at != '\0' || *first < 1 || *last < *first) return std::nullopt;
  return Band{*first, *last};
}

// "auto", "min", "none" or a finite number.
std::optional<Background> background_given(std::string_view text) {
  // These words are taken in small letters only; read_options passes the text on unchanged, unlike
  // that of -f, -v and --channel.
  if (text == "auto") return Background{Background::Rule::automatic, 0};
  if (text == "min") return Background{Background::Rule::minimum, 0};
  if (text == "none") return Background{Background::Rule::none, 0};
  double level = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, level);
  // from_chars may stop early or read "inf" and "nan" as numbers, so both the end and the
  // finiteness are checked. "1e3" gives 1000 and "-2.5" is accepted, but "+5" is not, since
  // from_chars takes no plus sign.
  if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(level)) return std::nullopt;
  return Background{Background::Rule::level, level};
}

// "MIN:MAX", finite numbers with 2 <= MIN < MAX.
std::optional<PeriodRange> period_range_given(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  // Has to use up its whole part, so in "4:6:8", split at the first colon, the second part "6:8"
  // fails.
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
  // "4:12.5" passes; "1.5:9" fails for its lower end and "5:5" because the range would be empty.
  if (!least || !most || !(*least >= 2) || !(*least < *most)) return std::nullopt;
  return PeriodRange{*least, *most};
}

// "X0:X1,Y0:Y1" with 1 <= X0 <= X1 and 1 <= Y0 <= Y1.
std::optional<Region> region_given(const char* text) {
  const char* comma = std::strchr(text, ',');
  if (comma == nullptr) return std::nullopt;
  // band_given wants its number pair to end with the text, so the columns are copied out up to the
  // comma, while the rows can be read in place. "10:20,5:8" gives columns 10 to 20 and rows 5 to
  // 8; a second comma makes the rows fail.
  const std::string columns(text, comma);
  const std::optional<Band> x = band_given(columns.c_str());
  const std::optional<Band> y = band_given(comma + 1);
  if (!x || !y) return std::nullopt;
  return Region{x->first, x->last, y->first, y->last};
}

// The field an option sets: one of the options, or one of what is read.
template <typename T>
T& field_of(ReadOptions& read, T Options::*field) {
  return read.options.*field;
}
template <typename T>
T& field_of(ReadOptions& read, T ReadOptions::*field) {
  return read.*field;
}

// What an option does with its argument (nullptr when it takes none): false
// when it refuses it.
using Reader = bool (*)(ReadOptions& read, const char* argument);

// An option that says yes to `flag`.
template <auto flag>
bool set(ReadOptions& read, const char*) {
  field_of(read, flag) = true;
  return true;
}

// An option whose argument `parse` reads into `field`.
template <auto field, auto parse>
bool parsed(ReadOptions& read, const char* argument) {
  auto value = parse(argument);
  if (!value) return false;
  field_of(read, field) = std::move(*value);
  return true;
}

// An option naming a file or a template: any name but an empty one.
template <auto field>
bool named(ReadOptions& read, const char* argument) {
  if (*argument == '\0') return false;
  field_of(read, field) = argument;
  return true;
}

// -c, -r or -p: one of them, given any number of times.
template <Mode chosen>
bool mode_is(ReadOptions& read, const char*) {
  if (read.mode && *read.mode != chosen) return false;
  read.mode = chosen;
  return true;
}

bool zero_min(ReadOptions& read, const char*) {
  read.options.pass.zero_min = true;
  return true;
}

bool format_is(ReadOptions& read, const char* argument) {
  read.format = format_named(small_letters(argument));
  read.format_word = argument;
  return read.format.has_value();
}

// One option of the command line. `age` says when it was added: 1 for the
// first options, one more for each time options were added since (a new
// option takes the next one). Of the long options a beginning is shared by,
// the oldest is the one it stands for, so an abbreviation keeps its meaning
// when options are added. `refusal` is the error when `read` refuses the
// option, with its argument in place of a '%'.
struct OptionRow {
  const char* name;
  char letter;  // 0: none
  int age;
  bool argument;
  Reader read;
  const char* refusal;
};

// In the order of --help.
constexpr OptionRow kOptions[] = {
    {"columns", 'c', 1, false, mode_is<Mode::columns>, "-c, -r and -p exclude each other"},
    {"rows", 'r', 1, false, mode_is<Mode::rows>, "-c, -r and -p exclude each other"},
    {"pixels", 'p', 1, false, mode_is<Mode::pixels>, "-c, -r and -p exclude each other"},
    {"max-line", 'm', 1, false, set<&ReadOptions::max_line>, ""},
    {"zero-min", 'z', 1, false, zero_min, ""},
    {"summary", 's', 1, false, set<&Options::summary>, ""},
    {"background", 0, 2, true, parsed<&ReadOptions::background, background_given>,
     "invalid background '%'"},
    {"dark", 0, 2, true, named<&Options::dark>, "empty name for --dark"},
    {"aperture", 0, 2, true, parsed<&ReadOptions::aperture, aperture_given>,
     "invalid aperture '%'"},
    {"period-range", 0, 3, true, parsed<&Options::period_range, period_range_given>,
     "invalid period range '%'"},
    {"band", 0, 1, true, parsed<&Options::band, band_given>, "invalid band '%'"},
    {"channel", 0, 1, true, parsed<&Options::channel, channel_given>, "invalid channel '%'"},
    {"saturation", 0, 4, true, parsed<&Options::saturation, saturation_given>,
     "invalid saturation level '%'"},
    {"roi", 0, 2, true, parsed<&Options::roi, region_given>, "invalid region '%'"},
    {"pixel-size", 0, 7, true, parsed<&Options::pixel_size, pixel_size_of>,
     "invalid pixel size '%'"},
    {"caustic", 0, 7, false, set<&Options::caustic>, ""},
    {"positions", 0, 7, true, named<&Options::positions>, "empty name for --positions"},
    {"wavelength", 0, 7, true, parsed<&Options::wavelength, wavelength_given>,
     "invalid wavelength '%'"},
    {"plot", 0, 8, true, named<&Options::plot>, "empty name for --plot"},
    {"format", 'f', 1, true, format_is, "invalid format '%'"},
    {"values", 'v', 1, true, parsed<&ReadOptions::values, values_given>, "invalid values '%'"},
    {"with-filename", 'H', 1, false, set<&Options::with_filename>, ""},
    // An empty name would read as "no -o" and send the reports to standard
    // output.
    {"output", 'o', 1, true, named<&Options::output>, "empty name for -o"},
    {"force", 0, 1, false, set<&ReadOptions::force>, ""},
    {"append", 0, 1, false, set<&ReadOptions::append>, ""},
    {"skip-existing", 0, 5, false, set<&Options::skip_existing>, ""},
    {"name", 0, 6, true, named<&Options::name_template>, "empty name for --name"},
    {"jobs", 'j', 1, true, parsed<&Options::jobs, jobs_given>, "invalid number of jobs '%'"},
    {"quiet", 'q', 1, false, set<&Options::quiet>, ""},
    {"help", 'h', 1, false, set<&Options::help>, ""},
    {"version", 0, 1, false, set<&Options::version>, ""},
};

// What getopt returns for a row: its letter, or a number past every letter.
int value_of(const OptionRow& row) {
  return row.letter != 0 ? row.letter : 256 + static_cast<int>(&row - kOptions);
}

const OptionRow* row_of_value(int value) {
  for (const OptionRow& row : kOptions) {
    if (value_of(row) == value) return &row;
  }
  return nullptr;
}

const OptionRow* row_of_letter(char letter) {
  for (const OptionRow& row : kOptions) {
    if (row.letter != 0 && row.letter == letter) return &row;
  }
  return nullptr;
}

// The rows as getopt takes them: the letters (after a ':', so that a missing
// argument is told from an unknown option) and the long options.
const std::string& getopt_letters() {
  static const std::string letters = [] {
    std::string out = ":";
    for (const OptionRow& row : kOptions) {
      if (row.letter == 0) continue;
      out += row.letter;
      if (row.argument) out += ':';
    }
    return out;
  }();
  return letters;
}

const std::vector<option>& getopt_long_options() {
  static const std::vector<option> options = [] {
    std::vector<option> out;
    for (const OptionRow& row : kOptions) {
      out.push_back(
          {row.name, row.argument ? required_argument : no_argument, nullptr, value_of(row)});
    }
    out.push_back({nullptr, 0, nullptr, 0});
    return out;
  }();
  return options;
}

// The row a long option's `name` stands for: the one it names whole, else
// the oldest of those it begins; nullptr when it begins none, or several as
// old as each other.
const OptionRow* long_option_named(std::string_view name) {
  const OptionRow* found = nullptr;
  bool tie = false;
  for (const OptionRow& row : kOptions) {
    const std::string_view full = row.name;
    if (full == name) return &row;
    if (!full.starts_with(name)) continue;
    if (found == nullptr || row.age < found->age) {
      found = &row;
      tie = false;
    } else if (row.age == found->age) {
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
      const OptionRow* named = long_option_named(name);
      if (named == nullptr) continue;
      words[i] = "--" + std::string(named->name) +
                 std::string(equals == word.npos ? "" : word.substr(equals));
      if (named->argument && equals == word.npos) ++i;
    } else if (word.size() > 1 && word[0] == '-') {
      // A bundle of short options; one that takes an argument ends it, and
      // takes the next word when nothing of the bundle is left.
      for (std::size_t k = 1; k < word.size(); ++k) {
        const OptionRow* row = row_of_letter(word[k]);
        if (row == nullptr || !row->argument) continue;
        if (k + 1 == word.size()) ++i;
        break;
      }
    }
  }
  return words;
}

// The edits (insertions, deletions, substitutions) that turn a into b.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  // One row of the usual table is enough: before round i, row[j] holds the distance from the first
  // i - 1 characters of a to the first j of b. The starting row is for an empty a, which needs j
  // insertions.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // `diagonal` keeps the value of the previous round one column to the left, which the row
    // itself has already overwritten.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      // The three candidates are dropping a character of a, inserting one of b, and replacing one,
      // which is free when both are equal. Two swapped neighbours thus cost 2: "bnad" is two edits
      // from "band".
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
  for (const OptionRow& row : kOptions) {
    const std::string full = row.name;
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

// The option an error is about, as the user wrote it: "--name" (without any
// "=value") or "-x".
std::string option_text(const char* word, int short_option) {
  if (std::strncmp(word, "--", 2) == 0) {
    const char* equals = std::strchr(word, '=');
    return equals != nullptr ? std::string(word, equals) : std::string(word);
  }
  // Several short options may share one word, so the letter comes from getopt and not from the
  // word.
  return std::string("-") + static_cast<char>(short_option);
}

// The error of an option getopt does not know, as the user wrote it: an
// unknown long option names itself whole, with the nearest known one if any;
// an unknown short one is the letter getopt stopped at, inside a bundle or
// not.
std::string unrecognized(const char* word, int short_option) {
  if (std::strncmp(word, "--", 2) != 0) {
    return std::string("unrecognized option '-") + static_cast<char>(short_option) + "'";
  }
  std::string error = std::string("unrecognized option '") + word + "'";
  const std::string_view name =
      std::string_view(word + 2).substr(0, std::string_view(word + 2).find('='));
  if (const std::string near = nearest_option(name); !near.empty()) {
    error += " (did you mean --" + near + "?)";
  }
  return error;
}

// The error of a row refusing `argument`.
std::string refusal(const OptionRow& row, const char* argument) {
  std::string error = row.refusal;
  if (const std::size_t at = error.find('%'); at != error.npos && argument != nullptr) {
    error.replace(at, 1, argument);
  }
  return error;
}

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

  opterr = 0;
  // 0, not 1: glibc then starts afresh, whatever a reading before left.
  optind = 0;
  for (;;) {
    // Where the option being read started, for the text of an error about it.
    const int before = optind;
    const int c = getopt_long(argc, argv.data(), getopt_letters().c_str(),
                              getopt_long_options().data(), nullptr);
    if (c == -1) break;
    const int at = optind > before ? optind - 1 : before;
    if (c == ':') {
      error = "option '" + option_text(as_given(at), optopt) + "' requires an argument";
      return false;
    }
    const OptionRow* row = row_of_value(c);
    if (row == nullptr) {
      error = unrecognized(as_given(at), optopt);
      return false;
    }
    if (!row->read(read, optarg)) {
      error = refusal(*row, optarg);
      return false;
    }
    // The rest of the command line is not read, nor checked.
    if (read.options.help || read.options.version) return true;
  }
  for (int i = optind; i < argc; ++i) read.options.bitmaps.emplace_back(as_given(i));
  return true;
}

// The steps of checking that the options read fit together, in the order
// their errors are found, each settling what they leave open: false, with
// `error` set, at a clash.
using Check = bool (*)(ReadOptions& read, std::string& error);

bool settle_pass(ReadOptions& read, std::string& error) {
  Options& options = read.options;
  options.pass.mode = read.mode.value_or(Mode::columns);
  options.pass.source = read.max_line ? Source::line_through_maximum : Source::totals;
  // Saturated pixels are counted only for the warnings, which -q leaves out.
  options.pass.count_saturated = !options.quiet;
  if (read.max_line && options.pass.mode == Mode::pixels) {
    error = "-m does not fit -p";
    return false;
  }
  return true;
}

// What the summary and the caustic do not fit: one table of the frames'
// summaries, fitted or not; nullptr when nothing does.
const char* clash_with_a_summary(const ReadOptions& read) {
  return read.options.pass.mode == Mode::pixels ? "-p"
         : read.max_line                        ? "-m"
         : read.values                          ? "-v"
                                                : nullptr;
}

bool check_caustic(ReadOptions& read, std::string& error) {
  Options& options = read.options;
  if (options.caustic) {
    const char* clash = clash_with_a_summary(read);
    const char* missing = options.positions.empty() ? "--positions"
                          : !options.wavelength     ? "--wavelength"
                          : !options.pixel_size     ? "--pixel-size"
                                                    : nullptr;
    if (clash != nullptr || missing != nullptr) {
      error = clash != nullptr ? std::string("--caustic does not fit ") + clash
                               : std::string("--caustic needs ") + missing;
      return false;
    }
    options.summary = true;
    return true;
  }
  const char* needs = !options.positions.empty() ? "--positions"
                      : options.wavelength       ? "--wavelength"
                                                 : nullptr;
  if (needs != nullptr) {
    error = std::string(needs) + " needs --caustic";
    return false;
  }
  return true;
}

bool check_summary(ReadOptions& read, std::string& error) {
  const Options& options = read.options;
  const bool pixels = options.pass.mode == Mode::pixels;
  if (!options.plot.empty() && pixels) {
    error = "--plot does not fit -p";
    return false;
  }
  if (options.pixel_size && !options.summary) {
    error = "--pixel-size needs -s or --caustic";
    return false;
  }
  if (!options.summary) return true;
  // One table of the summary's columns: tab-separated or CSV.
  if (const char* clash = clash_with_a_summary(read); clash != nullptr) {
    error = std::string("-s does not fit ") + clash;
    return false;
  }
  if (read.format && *read.format != Format::table && *read.format != Format::csv) {
    error = "format '" + read.format_word + "' does not fit -s";
    return false;
  }
  return true;
}

bool check_band(ReadOptions& read, std::string& error) {
  const Options& options = read.options;
  const bool pixels = options.pass.mode == Mode::pixels;
  if (options.band && (read.max_line || pixels)) {
    error = std::string("--band does not fit ") + (pixels ? "-p" : "-m");
    return false;
  }
  return true;
}

bool settle_background(ReadOptions& read, std::string& error) {
  Options& options = read.options;
  options.background = read.background.value_or(Background{});
  options.aperture = read.aperture.value_or(Aperture::automatic);
  if (!options.summary) {
    // The beam's background and area are the summary's.
    const char* needs = read.background         ? "--background"
                        : !options.dark.empty() ? "--dark"
                        : read.aperture         ? "--aperture"
                        : options.period_range  ? "--period-range"
                                                : nullptr;
    if (needs != nullptr) {
      error = std::string(needs) + " needs -s";
      return false;
    }
  } else if (options.pass.zero_min) {
    // -z is the background of the darkest pixel.
    if (read.background && read.background->rule != Background::Rule::minimum) {
      error = "-z does not fit --background";
      return false;
    }
    options.background = {Background::Rule::minimum, 0};
  } else if (!options.dark.empty() && !read.background) {
    // The dark frame is the background, unless one is asked for beside it.
    options.background = {Background::Rule::none, 0};
  }
  return true;
}

bool check_band_in_roi(ReadOptions& read, std::string& error) {
  const Options& options = read.options;
  if (!options.roi || !options.band) return true;
  const bool rows = options.pass.mode == Mode::rows;
  const std::uint32_t first = rows ? options.roi->x0 : options.roi->y0;
  const std::uint32_t last = rows ? options.roi->x1 : options.roi->y1;
  if (options.band->first < first || options.band->last > last) {
    error = "--band outside --roi";
    return false;
  }
  return true;
}

bool settle_format(ReadOptions& read, std::string& error) {
  Options& options = read.options;
  const bool pixels = options.pass.mode == Mode::pixels;
  options.format = read.format.value_or(pixels ? Format::grid : Format::table);
  if (!read.format) read.format_word = pixels ? "grid" : "table";
  const bool profile_form = options.format == Format::table || options.format == Format::list;
  const bool pixel_form = options.format == Format::grid || options.format == Format::array;
  if ((profile_form && pixels) || (pixel_form && !pixels)) {
    error = "format '" + read.format_word + "' does not fit this mode";
    return false;
  }
  const bool both_fits =
      options.format == Format::table || (options.format == Format::csv && !pixels);
  if (read.values == TableValues::both && !both_fits) {
    error = "values 'both' do not fit format '" + read.format_word + "'";
    return false;
  }
  options.values = read.values.value_or(both_fits ? TableValues::both : TableValues::intensity);
  return true;
}

bool settle_existing(ReadOptions& read, std::string& error) {
  Options& options = read.options;
  const bool force = read.force, append = read.append;
  if (force && append) {
    error = "--force and --append exclude each other";
    return false;
  }
  if (options.skip_existing && (force || append)) {
    error = std::string(force ? "--force" : "--append") + " and --skip-existing exclude each other";
    return false;
  }
  if (options.skip_existing && options.summary) {
    error = "--skip-existing does not fit -s";
    return false;
  }
  options.existing = force ? Existing::force : append ? Existing::append : Existing::refuse;
  if (options.output == "-") options.output.clear();
  return true;
}

bool check_bitmaps(ReadOptions& read, std::string& error) {
  const std::vector<std::string>& bitmaps = read.options.bitmaps;
  if (bitmaps.empty()) {
    error = "no bitmap given";
    return false;
  }
  if (std::count(bitmaps.begin(), bitmaps.end(), "-") > 1) {
    error = "'-' given twice";
    return false;
  }
  return true;
}

constexpr Check kChecks[] = {settle_pass,   check_caustic,     check_summary,
                             check_band,    settle_background, check_band_in_roi,
                             settle_format, settle_existing,   check_bitmaps};

// Checks that the options read fit together and settles what they leave
// open; nullopt, with `error` set, at the first clash.
std::optional<Options> check_options(ReadOptions read, std::string& error) {
  if (read.options.help || read.options.version) return std::move(read.options);
  for (const Check check : kChecks) {
    if (!check(read, error)) return std::nullopt;
  }
  return std::move(read.options);
}

}  // namespace

// On success `error` is left as it came, and run_command_line goes on using it for the next check.
// Since all words are read before any are compared, "-m -p --band=x" is told about the invalid
// band and not about -m.
std::optional<Options> parse_options(int argc, char** argv, std::string& error) {
  ReadOptions read;
  if (!read_options(argc, argv, read, error)) return std::nullopt;
  return check_options(std::move(read), error);
}

std::string long_option_for(std::string_view beginning) {
  const OptionRow* named = long_option_named(beginning);
  return named != nullptr ? named->name : "";
}

std::vector<std::string> long_option_names() {
  std::vector<std::string> names;
  for (const OptionRow& row : kOptions) names.emplace_back(row.name);
  return names;
}

// The text is searched as well as printed: nearest_option looks for "--" and the full name in it,
// so each long option should be spelt out here, and moving one can change which of two equally
// near names is suggested. The literal lasts as long as the program, so callers may keep the
// pointer.
const char* usage_text() {
  return R"(Usage: lumeter                        the question-and-answer dialogue
       lumeter [OPTION]... BITMAP...   measure each BITMAP without a question

Measures light intensity in BMP, PNG, TIFF, PGM and PPM pictures (BMP of 1,
4, 8, 16, 24 and 32 bits, run-length coded too): per column, per row or per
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
