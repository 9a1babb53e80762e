// How the words of a command line are read: every abbreviation of the first
// options keeps its meaning beside the options added since, an option's
// argument is never read as an option, and the summary's own options are
// checked against the rest.
#include "cli/options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace lumeter::cli {
namespace {

// Takes the words by value because it changes them: the program's name goes in front and the
// parser gets writable pointers into these strings. The result is empty when the line is refused,
// and `error` then says why.
std::optional<Options> parsed(std::vector<std::string> words, std::string& error) {
  words.insert(words.begin(), "lumeter");
  // The pointers are gathered only after the insertion above, since inserting can move the strings
  // and leave earlier pointers dangling. From here on `words` must not change.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  // The closing null pointer ends argv as it does for main, but is not counted: {"-s", "x.bmp"}
  // comes to an argc of 3 and an argv of four entries.
  argv.push_back(nullptr);
  return parse_options(static_cast<int>(words.size()), argv.data(), error);
}

// For lines that must be accepted. A refusal fails the test with the parser's message but does not
// stop it: the caller gets default Options, so further mismatches may follow from that one
// refusal.
Options parsed(const std::vector<std::string>& words) {
  std::string error;
  const std::optional<Options> options = parsed(words, error);
  EXPECT_TRUE(options) << error;
  return options.value_or(Options{});
}

TEST(Options, AbbreviationsKeepTheirMeaning) {
  EXPECT_TRUE(parsed({"--ba=2:3", "x.bmp"}).band);
  // Without "=" the next word is the argument, so "2:3" is the band here and not a bitmap.
  EXPECT_TRUE(parsed({"--b", "2:3", "x.bmp"}).band);
  EXPECT_EQ(parsed({"--ro", "x.bmp"}).pass.mode, Mode::rows);
  EXPECT_EQ(parsed({"--r", "x.bmp"}).pass.mode, Mode::rows);
  EXPECT_EQ(parsed({"--pix", "x.bmp"}).pass.mode, Mode::pixels);
  // "ap" begins both append and aperture, and "a" does too; append has to win both.
  EXPECT_EQ(parsed({"--ap", "x.bmp"}).existing, Existing::append);
  EXPECT_EQ(parsed({"--a", "x.bmp"}).existing, Existing::append);
  EXPECT_TRUE(parsed({"--s", "x.bmp"}).summary);

  // The options added since, by the prefixes the first ones leave free.
  EXPECT_EQ(parsed({"-s", "--bac=none", "x.bmp"}).background.rule, Background::Rule::none);
  // "ape" is the shortest beginning that append does not share. The argument is given as a word of
  // its own here, joined by "=" in the lines around it.
  EXPECT_EQ(parsed({"-s", "--ape", "whole", "x.bmp"}).aperture, Aperture::whole);
  EXPECT_EQ(parsed({"-s", "--d=dark.bmp", "x.bmp"}).dark, "dark.bmp");
  // The first range is x and the second y, each as least:most. Four different numbers show up any
  // swap of axes or of ends.
  const Options roi = parsed({"--roi=2:5,3:4", "x.bmp"});
  ASSERT_TRUE(roi.roi);
  EXPECT_EQ(roi.roi->x0, 2u);
  EXPECT_EQ(roi.roi->x1, 5u);
  EXPECT_EQ(roi.roi->y0, 3u);
  EXPECT_EQ(roi.roi->y1, 4u);
  // The ends need not be whole numbers. Both 400 and 1000.5 are exact in binary, so plain equality
  // will do.
  const Options range = parsed({"-s", "--pe=400:1000.5", "x.bmp"});
  ASSERT_TRUE(range.period_range);
  EXPECT_EQ(range.period_range->least, 400);
  EXPECT_EQ(range.period_range->most, 1000.5);
  // "p" also begins period-range, positions and plot, and "pixel" also begins pixel-size; both
  // stay with pixels. Only the hyphen in "pixel-", used below, leads to pixel-size.
  EXPECT_EQ(parsed({"--p", "x.bmp"}).pass.mode, Mode::pixels);
  EXPECT_EQ(parsed({"--pixel", "x.bmp"}).pass.mode, Mode::pixels);
  EXPECT_EQ(parsed({"--w", "x.bmp"}).with_filename, true);
  const Options caustic =
      parsed({"--ca", "--po=z.csv", "--wa=632.8nm", "--pixel-=5um", "a.bmp", "b.bmp"});
  // --caustic turns the summary on by itself: no -s is among the words, yet both flags are set.
  EXPECT_TRUE(caustic.caustic);
  EXPECT_TRUE(caustic.summary);
  EXPECT_EQ(caustic.positions, "z.csv");
  // Lengths are kept in metres whatever unit they were written in: 632.8nm becomes 632.8e-9 and
  // 5um becomes 5e-6. Scaling may round the last bits, hence the comparison within a few units in
  // the last place.
  EXPECT_DOUBLE_EQ(caustic.wavelength.value(), 632.8e-9);
  EXPECT_DOUBLE_EQ(caustic.pixel_size.value().width, 5e-6);
}

// Each argument here looks like an option that would change the mode or the band. It must come out
// unchanged as the output's name, whether it follows -o, the long name, or "=".
TEST(Options, AnArgumentIsNeverReadAsAnOption) {
  EXPECT_EQ(parsed({"-o", "--ba", "x.bmp"}).output, "--ba");
  EXPECT_EQ(parsed({"--output", "--ro", "x.bmp"}).output, "--ro");
  // In a cluster of short options q takes no argument, so the o after it takes the next word.
  EXPECT_EQ(parsed({"-qo", "--ro", "x.bmp"}).output, "--ro");
  EXPECT_EQ(parsed({"--out=--ro", "x.bmp"}).output, "--ro");
  // After "--" every word is a bitmap, even one shaped like an option, so the mode stays at its
  // default, columns.
  const Options after = parsed({"--", "--ro"});
  EXPECT_EQ(after.pass.mode, Mode::columns);
  EXPECT_EQ(after.bitmaps, std::vector<std::string>{"--ro"});
  // Bitmaps among the options keep their names.
  EXPECT_EQ(parsed({"a.bmp", "--ro", "b.bmp"}).bitmaps,
            (std::vector<std::string>{"a.bmp", "b.bmp"}));
}

// First the background rule that each combination leads to, then the lines that must be refused
// with their exact messages.
TEST(Options, TheSummarysOwnOptions) {
  EXPECT_EQ(parsed({"-s", "x.bmp"}).background.rule, Background::Rule::automatic);
  EXPECT_EQ(parsed({"-s", "-z", "x.bmp"}).background.rule, Background::Rule::minimum);
  // A dark frame changes the default from automatic to none, but a rule asked for by name still
  // holds beside it, as the next check shows.
  EXPECT_EQ(parsed({"-s", "--dark=d.bmp", "x.bmp"}).background.rule, Background::Rule::none);
  EXPECT_EQ(parsed({"-s", "--dark=d.bmp", "--background=auto", "x.bmp"}).background.rule,
            Background::Rule::automatic);
  // -z and --background=min ask for the same rule, so they may stand together. With --background=5
  // they disagree, and the table below has that refused.
  EXPECT_EQ(parsed({"-s", "-z", "--background=min", "x.bmp"}).background.rule,
            Background::Rule::minimum);
  // A number in place of a rule's name selects the level rule and is kept as the level.
  const Options level = parsed({"-s", "--background=12.5", "x.bmp"});
  EXPECT_EQ(level.background.rule, Background::Rule::level);
  EXPECT_EQ(level.background.level, 12.5);
  // A band that reaches exactly to the ends of the region's y range, 2:8, still counts as inside
  // it.
  EXPECT_TRUE(parsed({"-s", "--roi=1:9,2:8", "--band=2:8", "x.bmp"}).band);

  // Each message is compared whole, so a change of wording must be made here too. Regions count
  // from 1, so 0:2 is refused. The band 1:8 would fit the x range 1:9, but with columns it is held
  // against the y range 2:8. A bad value is reported before a missing option: the line with -1um
  // also lacks --positions, yet the wavelength is what it complains of.
  const struct {
    std::vector<std::string> words;
    const char* error;
  } wrong[] = {
      {{"--background=none", "x.bmp"}, "--background needs -s"},
      {{"-p", "--dark=d.bmp", "x.bmp"}, "--dark needs -s"},
      {{"-r", "--aperture=whole", "x.bmp"}, "--aperture needs -s"},
      {{"-s", "-z", "--background=5", "x.bmp"}, "-z does not fit --background"},
      {{"-s", "--background=dim", "x.bmp"}, "invalid background 'dim'"},
      {{"-s", "--background=", "x.bmp"}, "invalid background ''"},
      {{"-s", "--background=inf", "x.bmp"}, "invalid background 'inf'"},
      {{"-s", "--aperture=round", "x.bmp"}, "invalid aperture 'round'"},
      {{"-s", "--dark=", "x.bmp"}, "empty name for --dark"},
      {{"-c", "--period-range=4:40", "x.bmp"}, "--period-range needs -s"},
      {{"-s", "--period-range=40:4", "x.bmp"}, "invalid period range '40:4'"},
      {{"-s", "--period-range=1:4", "x.bmp"}, "invalid period range '1:4'"},
      {{"-s", "--period-range=4", "x.bmp"}, "invalid period range '4'"},
      {{"--roi=1:2", "x.bmp"}, "invalid region '1:2'"},
      {{"--roi=0:2,1:2", "x.bmp"}, "invalid region '0:2,1:2'"},
      {{"--roi=3:2,1:2", "x.bmp"}, "invalid region '3:2,1:2'"},
      {{"--roi=1:2,1:2,", "x.bmp"}, "invalid region '1:2,1:2,'"},
      {{"--roi=1:9,2:8", "--band=1:8", "x.bmp"}, "--band outside --roi"},
      {{"-r", "--roi=1:9,2:8", "--band=2:10", "x.bmp"}, "--band outside --roi"},
      {{"-c", "--pixel-size=5um", "x.bmp"}, "--pixel-size needs -s or --caustic"},
      {{"-s", "--pixel-size=5", "x.bmp"}, "invalid pixel size '5'"},
      {{"-s", "--wavelength=633nm", "x.bmp"}, "--wavelength needs --caustic"},
      {{"-s", "--positions=z.csv", "x.bmp"}, "--positions needs --caustic"},
      {{"--caustic", "--wavelength=1um", "--pixel-size=5um", "x.bmp"},
       "--caustic needs --positions"},
      {{"--caustic", "--positions=z.csv", "--pixel-size=5um", "x.bmp"},
       "--caustic needs --wavelength"},
      {{"--caustic", "--positions=z.csv", "--wavelength=1um", "x.bmp"},
       "--caustic needs --pixel-size"},
      {{"--caustic", "-p", "--positions=z.csv", "--wavelength=1um", "--pixel-size=5um", "x.bmp"},
       "--caustic does not fit -p"},
      {{"--caustic", "--wavelength=-1um", "x.bmp"}, "invalid wavelength '-1um'"},
      {{"-p", "--plot=p.svg", "x.bmp"}, "--plot does not fit -p"},
      {{"--plot=", "x.bmp"}, "empty name for --plot"},
      // Ambiguous among the first options, as before.
      {{"--f", "x.bmp"}, "unrecognized option '--f'"},
  };
  for (const auto& c : wrong) {
    std::string error;
    // Both halves matter: no options may come back, and the message must be the one listed. The
    // fresh `error` of each turn keeps a message from carrying over.
    EXPECT_FALSE(parsed(c.words, error)) << c.error;
    EXPECT_EQ(error, c.error);
  }
}

// What a command line comes to: the error, or some of what it sets.
std::string outcome(const std::vector<std::string>& words) {
  // Reduces a command line to one string so that two spellings can be compared. The mode and most
  // other settings are not in it, so options that change only those have to be told apart by the
  // error they provoke, which is what the probes are for.
  std::string error;
  const std::optional<Options> options = parsed(words, error);
  if (!options) return error;
  return "help " + std::to_string(options->help) + " version " + std::to_string(options->version) +
         " quiet " + std::to_string(options->quiet) + " with-filename " +
         std::to_string(options->with_filename) + " bitmaps " +
         std::to_string(options->bitmaps.size());
}

// Words that, after a long option, make a command line show which option it
// was: each line one way of giving it, "=" joining its argument to it.
std::vector<std::vector<std::string>> probes_of(const std::string& name) {
  // Options that take no argument. Their words either clash with the option or leave a result that
  // shows in the outcome: zero-min with -s and --background=5 gives "-z does not fit
  // --background", while quiet with a bitmap gives "quiet 1". An option without an argument that
  // is missing here would be probed as if it took one.
  const std::map<std::string, std::vector<std::string>> alone = {
      {"columns", {"-r"}},
      {"rows", {"-c"}},
      {"pixels", {"-c"}},
      {"max-line", {"-p"}},
      {"zero-min", {"-s", "--background=5"}},
      {"summary", {"-p"}},
      {"force", {"--append"}},
      {"append", {"--force"}},
      {"with-filename", {"x.bmp"}},
      {"quiet", {"x.bmp"}},
      {"help", {}},
      {"version", {}},
      {"skip-existing", {"-s"}},
      {"caustic", {}},
  };
  // An empty list of words is still one probe, the option standing alone, so help, version and
  // caustic are tried once and not skipped.
  if (const auto found = alone.find(name); found != alone.end()) return {found->second};
  // A name (an empty one is refused), or a value no option takes.
  const std::set<std::string> names = {"output", "dark", "name", "positions", "plot"};
  // Any non-empty name would be accepted and show nothing, so those options get an empty one. For
  // dark the probes are "=" and "", for aperture "=x" and "x": the joined and the separate form.
  const std::string wrong = names.contains(name) ? "" : "x";
  return {{"=" + wrong}, {wrong}};
}

// The command line of a probe with the option written as `word`.
std::vector<std::string> probed(const std::string& word, std::vector<std::string> probe) {
  // The test for empty comes first because an empty probe has no probe[0]. With "--ape", {"=x"}
  // becomes the one word "--ape=x", while {"x"} becomes the two words "--ape" and "x".
  if (!probe.empty() && probe[0].starts_with("=")) {
    probe[0] = word + probe[0];
  } else {
    probe.insert(probe.begin(), word);
  }
  return probe;
}

// Every beginning of every long option, and what it stood for when the
// options were last added to: one option, or the error that refused it. An
// option added since must leave every one of these as it is.
const struct Beginning {
  // Without the leading dashes. A beginning shared by several options is listed once, under the
  // one that it selects.
  const char* word;
  // The full name, or empty when the beginning is refused.
  const char* option;
  // Read only when `option` is empty. It holds the whole message, with any suggestion at its end.
  const char* error = "";
} kBeginnings[] = {
    {"a", "append"},
    {"ap", "append"},
    {"ape", "aperture"},
    {"aper", "aperture"},
    {"apert", "aperture"},
    {"apertu", "aperture"},
    {"apertur", "aperture"},
    {"aperture", "aperture"},
    {"app", "append"},
    {"appe", "append"},
    {"appen", "append"},
    {"append", "append"},
    {"b", "band"},
    {"ba", "band"},
    {"bac", "background"},
    {"back", "background"},
    {"backg", "background"},
    {"backgr", "background"},
    {"backgro", "background"},
    {"backgrou", "background"},
    {"backgroun", "background"},
    {"background", "background"},
    {"ban", "band"},
    {"band", "band"},
    {"c", "", "unrecognized option '--c'"},
    {"ca", "caustic"},
    {"cau", "caustic"},
    {"caus", "caustic"},
    {"caust", "caustic"},
    {"causti", "caustic"},
    {"caustic", "caustic"},
    {"ch", "channel"},
    {"cha", "channel"},
    {"chan", "channel"},
    {"chann", "channel"},
    {"channe", "channel"},
    {"channel", "channel"},
    {"co", "columns"},
    {"col", "columns"},
    {"colu", "columns"},
    {"colum", "columns"},
    {"column", "columns"},
    {"columns", "columns"},
    {"d", "dark"},
    {"da", "dark"},
    {"dar", "dark"},
    {"dark", "dark"},
    {"f", "", "unrecognized option '--f'"},
    {"fo", "", "unrecognized option '--fo' (did you mean --roi?)"},
    {"for", "", "unrecognized option '--for' (did you mean --roi?)"},
    {"forc", "force"},
    {"force", "force"},
    {"form", "format"},
    {"forma", "format"},
    {"format", "format"},
    {"h", "help"},
    {"he", "help"},
    {"hel", "help"},
    {"help", "help"},
    {"j", "jobs"},
    {"jo", "jobs"},
    {"job", "jobs"},
    {"jobs", "jobs"},
    {"m", "max-line"},
    {"ma", "max-line"},
    {"max", "max-line"},
    {"max-", "max-line"},
    {"max-l", "max-line"},
    {"max-li", "max-line"},
    {"max-lin", "max-line"},
    {"max-line", "max-line"},
    {"n", "name"},
    {"na", "name"},
    {"nam", "name"},
    {"name", "name"},
    {"o", "output"},
    {"ou", "output"},
    {"out", "output"},
    {"outp", "output"},
    {"outpu", "output"},
    {"output", "output"},
    {"p", "pixels"},
    {"pe", "period-range"},
    {"per", "period-range"},
    {"peri", "period-range"},
    {"perio", "period-range"},
    {"period", "period-range"},
    {"period-", "period-range"},
    {"period-r", "period-range"},
    {"period-ra", "period-range"},
    {"period-ran", "period-range"},
    {"period-rang", "period-range"},
    {"period-range", "period-range"},
    {"pi", "pixels"},
    {"pix", "pixels"},
    {"pixe", "pixels"},
    {"pixel", "pixels"},
    {"pixel-", "pixel-size"},
    {"pixel-s", "pixel-size"},
    {"pixel-si", "pixel-size"},
    {"pixel-siz", "pixel-size"},
    {"pixel-size", "pixel-size"},
    {"pixels", "pixels"},
    {"pl", "plot"},
    {"plo", "plot"},
    {"plot", "plot"},
    {"po", "positions"},
    {"pos", "positions"},
    {"posi", "positions"},
    {"posit", "positions"},
    {"positi", "positions"},
    {"positio", "positions"},
    {"position", "positions"},
    {"positions", "positions"},
    {"q", "quiet"},
    {"qu", "quiet"},
    {"qui", "quiet"},
    {"quie", "quiet"},
    {"quiet", "quiet"},
    {"r", "rows"},
    {"ro", "rows"},
    {"roi", "roi"},
    {"row", "rows"},
    {"rows", "rows"},
    {"s", "summary"},
    {"sa", "saturation"},
    {"sat", "saturation"},
    {"satu", "saturation"},
    {"satur", "saturation"},
    {"satura", "saturation"},
    {"saturat", "saturation"},
    {"saturati", "saturation"},
    {"saturatio", "saturation"},
    {"saturation", "saturation"},
    {"sk", "skip-existing"},
    {"ski", "skip-existing"},
    {"skip", "skip-existing"},
    {"skip-", "skip-existing"},
    {"skip-e", "skip-existing"},
    {"skip-ex", "skip-existing"},
    {"skip-exi", "skip-existing"},
    {"skip-exis", "skip-existing"},
    {"skip-exist", "skip-existing"},
    {"skip-existi", "skip-existing"},
    {"skip-existin", "skip-existing"},
    {"skip-existing", "skip-existing"},
    {"su", "summary"},
    {"sum", "summary"},
    {"summ", "summary"},
    {"summa", "summary"},
    {"summar", "summary"},
    {"summary", "summary"},
    {"v", "", "unrecognized option '--v'"},
    {"va", "values"},
    {"val", "values"},
    {"valu", "values"},
    {"value", "values"},
    {"values", "values"},
    {"ve", "version"},
    {"ver", "version"},
    {"vers", "version"},
    {"versi", "version"},
    {"versio", "version"},
    {"version", "version"},
    {"w", "with-filename"},
    {"wa", "wavelength"},
    {"wav", "wavelength"},
    {"wave", "wavelength"},
    {"wavel", "wavelength"},
    {"wavele", "wavelength"},
    {"wavelen", "wavelength"},
    {"waveleng", "wavelength"},
    {"wavelengt", "wavelength"},
    {"wavelength", "wavelength"},
    {"wi", "with-filename"},
    {"wit", "with-filename"},
    {"with", "with-filename"},
    {"with-", "with-filename"},
    {"with-f", "with-filename"},
    {"with-fi", "with-filename"},
    {"with-fil", "with-filename"},
    {"with-file", "with-filename"},
    {"with-filen", "with-filename"},
    {"with-filena", "with-filename"},
    {"with-filenam", "with-filename"},
    {"with-filename", "with-filename"},
    {"z", "zero-min"},
    {"ze", "zero-min"},
    {"zer", "zero-min"},
    {"zero", "zero-min"},
    {"zero-", "zero-min"},
    {"zero-m", "zero-min"},
    {"zero-mi", "zero-min"},
    {"zero-min", "zero-min"},
};

// Checks first that the table lists exactly the beginnings that exist, then that each one still
// means what its line says, both in the lookup and in the parser itself.
TEST(Options, EveryBeginningOfALongOptionKeepsItsMeaning) {
  // Sets, because options share beginnings: "p" arises from pixels, pixel-size, period-range,
  // positions and plot, but counts once. Being sorted, they also compare without regard to the
  // table's order.
  std::set<std::string> listed, beginnings;
  for (const Beginning& b : kBeginnings) listed.insert(b.word);
  for (const std::string& name : long_option_names()) {
    // From one letter up to the whole name, so roi gives "r", "ro" and "roi".
    for (std::size_t n = 1; n <= name.size(); ++n) beginnings.insert(name.substr(0, n));
  }
  // A new option's beginnings are listed here with what they stand for.
  EXPECT_EQ(beginnings, listed);

  for (const Beginning& b : kBeginnings) {
    const std::string word = std::string("--") + b.word;
    EXPECT_EQ(long_option_for(b.word), b.option) << word;
    // There is no full name to compare a refused beginning with, so its message is checked
    // directly, and must be the same with or without a bitmap after it.
    if (*b.option == '\0') {
      EXPECT_EQ(outcome({word}), b.error);
      EXPECT_EQ(outcome({word, "x.bmp"}), b.error);
      continue;
    }
    // The same probe is run with the beginning and with the full name, and both must come to the
    // same outcome: "--ze -s --background=5" has to fail just as "--zero-min -s --background=5"
    // does. This goes through the whole parser, which the lookup above does not.
    for (const std::vector<std::string>& probe : probes_of(b.option)) {
      EXPECT_EQ(outcome(probed(word, probe)), outcome(probed(std::string("--") + b.option, probe)))
          << word << " " << (probe.empty() ? "" : probe[0]);
    }
  }
}

// The manual's list of the shortest beginnings, as its source writes it.
std::string shortest_beginnings() {
  // In roff source a hyphen meant as a literal minus is written "\-", and the manual's text is
  // compared character by character.
  const auto roff = [](const std::string& text) {
    std::string out;
    for (const char c : text) out += c == '-' ? "\\-" : std::string(1, c);
    return out;
  };
  const std::vector<std::string> names = long_option_names();
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Lengthens the beginning until the lookup gives this very option: pixel-size needs the six
    // characters of "pixel-", because the shorter ones mean pixels, and roi needs all three. The
    // search ends only because a full name stands for itself, which the table of beginnings
    // demands.
    std::size_t n = 1;
    while (long_option_for(names[i].substr(0, n)) != names[i]) ++n;
    // "A, B, ... Y and Z," as a sentence lists them.
    if (i + 1 == names.size()) list += "and\n";
    // .BR sets its arguments in bold and roman by turns, so the part that must be typed is bold
    // and the rest roman, as in ".BR \-\-pixel\- size,". When nothing is left over, the comma
    // alone is the roman part. Only the last but one goes without a comma, as "and" follows it.
    list += ".BR \\-\\-" + roff(names[i].substr(0, n)) + " " + roff(names[i].substr(n)) +
            (i + 2 == names.size() ? "\n" : ",\n");
  }
  return list;
}

// Ties the order of long_option_names() to that of the help text, by requiring each option's place
// to lie after the one before.
TEST(Options, TheLongOptionsComeInTheOrderOfHelp) {
  const std::string help = usage_text();
  std::size_t last = 0;
  for (const std::string& name : long_option_names()) {
    // Where its line starts it: "  -c, --columns  ..." or "      --band=A:B  ...".
    const std::size_t at = std::min(help.find(" --" + name + " "), help.find(" --" + name + "="));
    // The smaller of the two places is the one that was found, since npos is the largest value;
    // npos remains only if neither form occurs. Stopping here keeps it from becoming `last`.
    ASSERT_NE(at, std::string::npos) << name;
    EXPECT_LT(last, at) << name;
    last = at;
  }
}

TEST(Options, TheManualListsTheShortestBeginnings) {
  // Found from this source file's own path, so the test needs the source tree in place when it
  // runs.
  const std::filesystem::path manual =
      std::filesystem::path(__FILE__).parent_path() / "../../man/lumeter.1";
  std::ifstream in(manual);
  ASSERT_TRUE(in) << manual;
  // Reads the file whole with its line breaks, which the comparison below depends on. With
  // parentheses in place of the braces this would declare a function.
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::string before = "The shortest beginnings are\n", after = "and takes its argument";
  const std::size_t start = text.find(before);
  ASSERT_NE(start, std::string::npos);
  // Searched from `start` on, so that the same words earlier in the manual cannot be taken for the
  // end of the list.
  const std::size_t end = text.find(after, start);
  ASSERT_NE(end, std::string::npos);
  // The slice runs from just after the line break that ends `before` to the first letter of
  // `after`, so it must match to the last comma and line break. When a new option changes any
  // shortest beginning, the manual has to change with it.
  EXPECT_EQ(text.substr(start + before.size(), end - start - before.size()), shortest_beginnings());
}

}  // namespace
}  // namespace lumeter::cli
