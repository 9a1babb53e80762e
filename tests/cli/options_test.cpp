// How the words of a command line are read: every abbreviation of the first
// options keeps its meaning beside the options added since, an option's
// argument is never read as an option, and the summary's own options are
// checked against the rest.
#include "cli/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumeter::cli {
namespace {

// Runs parse_options as a program would be started: the words get a program name in front, and
// argv holds a pointer into each one, ended by a null pointer that the count leaves out. The words
// are taken by value because argv needs writable characters that last for the whole call.
std::optional<Options> parsed(std::vector<std::string> words, std::string& error) {
  // Has to come before any pointer is taken, since inserting can move the strings and leave
  // earlier pointers dangling.
  words.insert(words.begin(), "lumeter");
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return parse_options(static_cast<int>(words.size()), argv.data(), error);
}

// For command lines that should parse. A refusal fails the test with the parser's message, but
// default options are returned, so the remaining expectations still run.
Options parsed(const std::vector<std::string>& words) {
  std::string error;
  const std::optional<Options> options = parsed(words, error);
  EXPECT_TRUE(options) << error;
  return options.value_or(Options{});
}

TEST(Options, AbbreviationsKeepTheirMeaning) {
  // "--ba" begins both --band and --background, and "--b" does too; the older --band must win both
  // instead of the word being refused as ambiguous.
  EXPECT_TRUE(parsed({"--ba=2:3", "x.bmp"}).band);
  EXPECT_TRUE(parsed({"--b", "2:3", "x.bmp"}).band);
  EXPECT_EQ(parsed({"--ro", "x.bmp"}).pass.mode, Mode::rows);
  EXPECT_EQ(parsed({"--r", "x.bmp"}).pass.mode, Mode::rows);
  EXPECT_EQ(parsed({"--pix", "x.bmp"}).pass.mode, Mode::pixels);
  EXPECT_EQ(parsed({"--ap", "x.bmp"}).existing, Existing::append);
  EXPECT_EQ(parsed({"--a", "x.bmp"}).existing, Existing::append);
  EXPECT_TRUE(parsed({"--s", "x.bmp"}).summary);

  // The options added since, by the prefixes the first ones leave free.
  EXPECT_EQ(parsed({"-s", "--bac=none", "x.bmp"}).background.rule, Background::Rule::none);
  // "--ap" still means --append, so "--ape" is the shortest prefix that reaches --aperture.
  EXPECT_EQ(parsed({"-s", "--ape", "whole", "x.bmp"}).aperture, Aperture::whole);
  EXPECT_EQ(parsed({"-s", "--d=dark.bmp", "x.bmp"}).dark, "dark.bmp");
  const Options roi = parsed({"--roi=2:5,3:4", "x.bmp"});
  // ASSERT stops the test here, before an empty optional would be dereferenced below.
  ASSERT_TRUE(roi.roi);
  EXPECT_EQ(roi.roi->x0, 2u);
  EXPECT_EQ(roi.roi->x1, 5u);
  EXPECT_EQ(roi.roi->y0, 3u);
  EXPECT_EQ(roi.roi->y1, 4u);
  const Options range = parsed({"-s", "--pe=400:1000.5", "x.bmp"});
  ASSERT_TRUE(range.period_range);
  EXPECT_EQ(range.period_range->least, 400);
  EXPECT_EQ(range.period_range->most, 1000.5);
  // --pixel-size, --period-range, --positions and --plot begin with "p" as well, yet "--p" stays
  // with --pixels. Even "--pixel", which is also the start of --pixel-size, does.
  EXPECT_EQ(parsed({"--p", "x.bmp"}).pass.mode, Mode::pixels);
  EXPECT_EQ(parsed({"--pixel", "x.bmp"}).pass.mode, Mode::pixels);
  EXPECT_EQ(parsed({"--w", "x.bmp"}).with_filename, true);
  // The trailing hyphen in "--pixel-" is what parts --pixel-size from --pixels. Lengths come out
  // in metres: 632.8nm is 632.8e-9 and 5um is 5e-6.
  const Options caustic =
      parsed({"--ca", "--po=z.csv", "--wa=632.8nm", "--pixel-=5um", "a.bmp", "b.bmp"});
  EXPECT_TRUE(caustic.caustic);
  // No -s is among the words: --caustic turns the summary on by itself.
  EXPECT_TRUE(caustic.summary);
  EXPECT_EQ(caustic.positions, "z.csv");
  EXPECT_DOUBLE_EQ(caustic.wavelength.value(), 632.8e-9);
  EXPECT_DOUBLE_EQ(caustic.pixel_size.value().width, 5e-6);
}

TEST(Options, AnArgumentIsNeverReadAsAnOption) {
  EXPECT_EQ(parsed({"-o", "--ba", "x.bmp"}).output, "--ba");
  EXPECT_EQ(parsed({"--output", "--ro", "x.bmp"}).output, "--ro");
  // In a cluster the last letter takes the next word, so "-qo" gives "--ro" to -o.
  EXPECT_EQ(parsed({"-qo", "--ro", "x.bmp"}).output, "--ro");
  EXPECT_EQ(parsed({"--out=--ro", "x.bmp"}).output, "--ro");
  // After "--" the word is a bitmap's name, so the mode stays at its default, columns.
  const Options after = parsed({"--", "--ro"});
  EXPECT_EQ(after.pass.mode, Mode::columns);
  EXPECT_EQ(after.bitmaps, std::vector<std::string>{"--ro"});
  // Bitmaps among the options keep their names.
  EXPECT_EQ(parsed({"a.bmp", "--ro", "b.bmp"}).bitmaps,
            (std::vector<std::string>{"a.bmp", "b.bmp"}));
}

TEST(Options, TheSummarysOwnOptions) {
  EXPECT_EQ(parsed({"-s", "x.bmp"}).background.rule, Background::Rule::automatic);
  EXPECT_EQ(parsed({"-s", "-z", "x.bmp"}).background.rule, Background::Rule::minimum);
  // A dark frame changes the default rule from automatic to none; the next case shows that an
  // explicit --background still wins over that.
  EXPECT_EQ(parsed({"-s", "--dark=d.bmp", "x.bmp"}).background.rule, Background::Rule::none);
  EXPECT_EQ(parsed({"-s", "--dark=d.bmp", "--background=auto", "x.bmp"}).background.rule,
            Background::Rule::automatic);
  // -z and --background=min ask for the same rule and may stand together, while -z with a level
  // such as 5 is refused in the table below.
  EXPECT_EQ(parsed({"-s", "-z", "--background=min", "x.bmp"}).background.rule,
            Background::Rule::minimum);
  const Options level = parsed({"-s", "--background=12.5", "x.bmp"});
  EXPECT_EQ(level.background.rule, Background::Rule::level);
  EXPECT_EQ(level.background.level, 12.5);
  // A band may reach the region's edges exactly: rows 2 to 8 in a region of rows 2 to 8. In the
  // table, 1:8 starts one row too early.
  EXPECT_TRUE(parsed({"-s", "--roi=1:9,2:8", "--band=2:8", "x.bmp"}).band);

  // Each entry pairs a command line with the exact message it must give. Some lines have more than
  // one fault, which fixes the order of the checks: --caustic with a wavelength of -1um also lacks
  // positions and a pixel size, but the bad value is reported first.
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
    // Fresh for each entry, so a message left by the one before cannot satisfy the comparison.
    std::string error;
    EXPECT_FALSE(parsed(c.words, error)) << c.error;
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace lumeter::cli
