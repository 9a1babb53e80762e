// The command-line mode, through the real binary: its reports against the
// dialogue's, its CSV through an independent reader, every usage error and
// error text, the exit status, standard input, the -o rules, existing files,
// and command-line order with several jobs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/bmp_fixture.h"
#include "support/process.h"

namespace lumeter {
namespace {

using testing::ChildResult;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Usage errors, the ones that end with status 2, carry this line after their message. Failures met
// while the run is under way end with status 1 and come without it, so the expected texts below
// show which of the two kinds a case is.
const std::string kTry = "Try 'lumeter --help' for more information.\n";

// Value i is (i * 37 + seed * 101) % 766, so it lies in 0..765 and the same arguments give the
// same picture: seed 1 begins 101, 138, 175. A negative height is passed on to the fixture with
// its sign, and only the count of values uses its magnitude: 6 by -3 makes 18 values.
std::string picture(int width, int height, int seed) {
  std::vector<int> values;
  for (int i = 0; i < width * std::abs(height); ++i) values.push_back((i * 37 + seed * 101) % 766);
  return testing::bmp_from_intensities(width, height, values);
}

// GoogleTest builds a new fixture for each test, so each one starts with its own directory holding
// just the three pictures of SetUp. The program is run with that directory as its working place,
// which is why the tests pass bare names and find the results again through file().
class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string pic = picture(7, 5, 1);
    write_file(dir_.file("pic.bmp"), pic);
    // The same header as pic.bmp with the last 40 bytes of the pixels missing. Such a file is
    // still measured with status 0, as the comparison with the dialogue requires.
    write_file(dir_.file("cut.bmp"), pic.substr(0, pic.size() - 40));
    // In the bitmap format a negative height means that the rows are stored from the top down.
    write_file(dir_.file("top.bmp"), picture(6, -3, 2));
  }
  // With -q: the test pictures have saturated pixels, whose warnings are
  // tested with the summary.
  ChildResult run(std::vector<std::string> arguments, const std::string& input = "") {
    // The -q goes in front of the caller's arguments, so that a case ending in an option without
    // its value, or in a bare --, keeps that ending. A test that wants to see the notes has to
    // call run_limited itself.
    testing::RunLimits limits;
    limits.arguments = {"-q"};
    limits.arguments.insert(limits.arguments.end(), arguments.begin(), arguments.end());
    return testing::run_limited(dir_.path().string(), input, limits);
  }
  // No option is given here; the answers arrive on standard input, one to a line, in the order the
  // dialogue asks for them.
  ChildResult dialogue(const std::string& answers) {
    return testing::run_limited(dir_.path().string(), answers);
  }
  std::string file(const std::string& name) { return read_file(dir_.file(name)); }
  // remove_all takes a whole directory as well as a file, and a name that does not exist is no
  // error, so a loop can call this before its first round too.
  void remove(const std::string& name) { std::filesystem::remove_all(dir_.file(name)); }
  TempDir dir_;
};

// Builds 48 choices, 40 for column and row reports and 8 for pixel reports, each as options and as
// the matching answers. Each is then run on three bitmaps, once through the dialogue and twice
// through the command line, and the reports must be equal byte for byte.
TEST_F(CommandLine, ReportsAreTheDialoguesForEveryChoice) {
  struct Choice {
    std::vector<std::string> options;
    std::string answers;  // after the bitmap, up to the output file name
    std::string form;     // after the output file name
  };
  std::vector<Choice> choices;
  for (const char* mode : {"c", "r"}) {
    for (const char* source : {"t", "m"}) {
      for (const char* adjust : {"y", "n"}) {
        // Options are added only for m and y, since t and n are what the command line does without
        // being told. For c, m, y the options are -c -m -z and the answers are c, m, y on three
        // lines.
        std::vector<std::string> base = {std::string("-") + mode};
        if (*source == 'm') base.push_back("-m");
        if (*adjust == 'y') base.push_back("-z");
        const std::string answers = std::string(mode) + "\n" + source + "\n" + adjust + "\n";
        // The first answer of a form is y for a list and n for a table, the second picks the
        // values. A list with both values is left out because the program refuses that pair.
        const struct {
          const char* format;
          const char* values;
          const char* form;
        } forms[] = {{"table", "both", "n\nb\n"},
                     {"table", "intensity", "n\ni\n"},
                     {"table", "normalised", "n\nn\n"},
                     {"list", "intensity", "y\ni\n"},
                     {"list", "normalised", "y\nn\n"}};
        for (const auto& f : forms) {
          std::vector<std::string> options = base;
          options.insert(options.end(), {std::string("--format=") + f.format, "-v", f.values});
          choices.push_back({options, answers, f.form});
        }
      }
    }
  }
  for (const char* adjust : {"y", "n"}) {
    for (const char* format : {"grid", "array"}) {
      for (const char* values : {"intensity", "normalised"}) {
        // Options are spelt differently here than above, with the value joined to -f and --values=
        // in place of -v, so both ways of writing them are covered.
        std::vector<std::string> options = {"-p", std::string("-f") + format,
                                            std::string("--values=") + values};
        if (*adjust == 'y') options.push_back("-z");
        // For pixels the order of the questions is the other way round: first the values, then
        // whether an array is wanted. Normalised values as a grid are therefore n, n, and
        // intensities as an array are i, y.
        const std::string form = std::string(values[0] == 'i' ? "i" : "n") + "\n" +
                                 (format[0] == 'a' ? "y" : "n") + "\n";
        // There is no t or m in these answers, as pixel reports have no such question; the command
        // line likewise refuses -m with -p.
        choices.push_back({options, std::string("p\n") + adjust + "\n", form});
      }
    }
  }
  for (const char* bitmap : {"pic.bmp", "cut.bmp", "top.bmp"}) {
    for (const Choice& choice : choices) {
      std::string context = bitmap;
      for (const std::string& o : choice.options) context += " " + o;
      // Both names are used again in each round, and -o refuses a file that exists, so without
      // this the second round would fail.
      remove("d.txt");
      remove("c.txt");
      // For pic.bmp with the first choice the whole input is pic.bmp, c, t, y, d.txt, n, b and
      // then one empty line. An ASSERT stops here because a dialogue that failed leaves nothing to
      // compare with.
      ASSERT_EQ(
          dialogue(std::string(bitmap) + "\n" + choice.answers + "d.txt\n" + choice.form + "\n")
              .status,
          0)
          << context;
      std::vector<std::string> arguments = choice.options;
      // These three go last so that the erase below can drop exactly -o and c.txt by counting back
      // from the end, leaving the bitmap in place.
      arguments.insert(arguments.end(), {"-o", "c.txt", bitmap});
      const ChildResult cli = run(arguments);
      EXPECT_EQ(cli.status, 0) << context << cli.error;
      EXPECT_EQ(cli.output, "") << context;
      EXPECT_EQ(file("c.txt"), file("d.txt")) << context;
      // The same on standard output.
      arguments.erase(arguments.end() - 3, arguments.end() - 1);
      EXPECT_EQ(run(arguments).output, file("d.txt")) << context;
    }
  }
}

// A strict reader of RFC 4180 records with LF line ends.
std::vector<std::vector<std::string>> read_csv(const std::string& text) {
  // Written apart from the program's own CSV code, so an error in its quoting cannot cancel itself
  // out. It walks the text once, with quoted telling whether commas and line ends are data, and
  // in_field telling whether a quote may still open a field.
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string field;
  bool quoted = false, in_field = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // Inside quotes a doubled quote stands for one, and the extra ++i skips its second half.
      // This must be tested before the lone quote, which would otherwise end the field too early.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        // in_field stays true after the closing quote, so a further quote before the next comma is
        // taken as plain text and does not open the field anew.
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"' && !in_field) {
      // A quote opens a quoted field only as the first character of it; elsewhere it is kept as an
      // ordinary character by the last branch.
      quoted = in_field = true;
    } else if (c == ',') {
      record.push_back(field);
      field.clear();
      in_field = false;
    } else if (c == '\n') {
      // The line end closes the last field as well as the record, so an empty last field is kept,
      // and an empty line reads as one record with a single empty field.
      record.push_back(field);
      records.push_back(record);
      record.clear();
      field.clear();
      in_field = false;
    } else {
      field += c;
      in_field = true;
    }
  }
  // Text left over here belongs to a record without its line end, or to a quote that was never
  // closed. The check does not stop the reader; the records completed so far are still returned.
  EXPECT_TRUE(record.empty() && field.empty()) << "every record ends with a line end";
  return records;
}

TEST_F(CommandLine, CsvReadsBackAsTheTableSays) {
  // The comma and the quotes in this name force the writer to quote the field and to double its
  // quotes, as in "a, ""b"".bmp", which must read back as the name itself.
  write_file(dir_.file("a, \"b\".bmp"), picture(4, 3, 3));
  const ChildResult csv = run({"-f", "csv", "-r", "pic.bmp", "a, \"b\".bmp"});
  ASSERT_EQ(csv.status, 0) << csv.error;
  const auto records = read_csv(csv.output);
  // One header serves both bitmaps, then come five rows of pic.bmp and three of the other. It is
  // an ASSERT because the records are indexed below.
  ASSERT_EQ(records.size(), 1u + 5 + 3);
  EXPECT_EQ(records[0], (std::vector<std::string>{"file", "row", "intensity", "normalised"}));
  const ChildResult table = run({"-r", "-v", "intensity", "-o", "-", "pic.bmp"});
  // The table's data lines: "n\t<intensity>".
  std::vector<long long> intensities;
  // The heading is 21 characters long: 10 for Row Number, 1 for the tab, 9 for Intensity and 1 for
  // the line end. Adding that puts the position on the first data line.
  std::size_t at = table.output.find("Row Number\tIntensity\n") + 21;
  for (int k = 0; k < 5; ++k) {
    const std::size_t tab = table.output.find('\t', at);
    // stoll stops at the first character that is no digit, here the line end, so the rest of the
    // report can be handed over as it is.
    intensities.push_back(std::stoll(table.output.substr(tab + 1)));
    at = table.output.find('\n', tab) + 1;
  }
  // Normalised means divided by the greatest total of the same bitmap, so only the five rows of
  // pic.bmp count for it.
  long long greatest = 0;
  for (long long v : intensities) greatest = std::max(greatest, v);
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(records[1 + k][0], "pic.bmp");
    EXPECT_EQ(records[1 + k][1], std::to_string(k + 1));
    EXPECT_EQ(std::stoll(records[1 + k][2]), intensities[k]);
    // The comparison is exact on purpose: the CSV has to carry enough digits for strtod to give
    // back the very double that the division yields.
    EXPECT_EQ(std::strtod(records[1 + k][3].c_str(), nullptr),
              static_cast<double>(intensities[k]) / static_cast<double>(greatest));
  }
  // Record 0 is the header and 1 to 5 are pic.bmp, so 6 is the first row of the second bitmap.
  EXPECT_EQ(records[6][0], "a, \"b\".bmp");

  const ChildResult pixels = run({"-p", "-f", "csv", "-z", "-v", "normalised", "pic.bmp"});
  const auto rows = read_csv(pixels.output);
  // A CSV of pixels has no header line: the 7 by 5 picture gives just five records of seven
  // fields.
  ASSERT_EQ(rows.size(), 5u);
  for (const auto& row : rows) EXPECT_EQ(row.size(), 7u);
  // In a picture that is black throughout the greatest value is 0, and 0 / 0 is not a number. The
  // CSV writes that as nan and does not put a zero in its place.
  const ChildResult black = run({"-p", "-f", "csv", "-v", "normalised", "-"},
                                testing::bmp_from_intensities(2, 1, {0, 0}));
  EXPECT_EQ(black.output, "nan,nan\n");
}

TEST_F(CommandLine, UsageErrorsSayWhatAndMeasureNothing) {
  // Some cases show more than their text. With -cx the -c is accepted and only the x is named.
  // With -p and no -f, the message names grid, the default there. The file sub/pic.bmp does not
  // exist, yet the clash is reported, so names are compared before any bitmap is opened; both
  // would become out/pic.txt.
  const struct {
    std::vector<std::string> arguments;
    std::string what;
  } cases[] = {
      {{"--bogus", "pic.bmp"}, "unrecognized option '--bogus'"},
      {{"-cx", "pic.bmp"}, "unrecognized option '-x'"},
      {{"pic.bmp", "--format"}, "option '--format' requires an argument"},
      {{"pic.bmp", "-j"}, "option '-j' requires an argument"},
      {{"-f", "xml", "pic.bmp"}, "invalid format 'xml'"},
      {{"--values=some", "pic.bmp"}, "invalid values 'some'"},
      {{"-j", "0", "pic.bmp"}, "invalid number of jobs '0'"},
      {{"--jobs=2x", "pic.bmp"}, "invalid number of jobs '2x'"},
      {{"-p", "-f", "table", "pic.bmp"}, "format 'table' does not fit this mode"},
      {{"-f", "grid", "pic.bmp"}, "format 'grid' does not fit this mode"},
      {{"-f", "list", "-v", "both", "pic.bmp"}, "values 'both' do not fit format 'list'"},
      {{"-p", "-v", "both", "pic.bmp"}, "values 'both' do not fit format 'grid'"},
      {{"-p", "-f", "csv", "-v", "both", "pic.bmp"}, "values 'both' do not fit format 'csv'"},
      {{"-c", "-r", "pic.bmp"}, "-c, -r and -p exclude each other"},
      {{"--force", "--append", "pic.bmp"}, "--force and --append exclude each other"},
      {{"-p", "-m", "pic.bmp"}, "-m does not fit -p"},
      {{"-", "-"}, "'-' given twice"},
      {{"-o", "one.txt", "pic.bmp", "top.bmp"},
       "several bitmaps need -o to name a directory (end it with / to create it)"},
      {{"-p", "-f", "csv", "pic.bmp", "top.bmp"},
       "several bitmaps need -o to name a directory (end it with / to create it)"},
      {{"-o", "out/", "pic.bmp", "sub/pic.bmp"}, "two bitmaps would write the same report pic.txt"},
      {{"-q"}, "no bitmap given"},
      {{"--"}, "no bitmap given"},
  };
  for (const auto& c : cases) {
    const ChildResult result = run(c.arguments);
    EXPECT_EQ(result.error, "lumeter: " + c.what + "\n" + kTry) << c.what;
    EXPECT_EQ(result.status, 2) << c.what;
    EXPECT_EQ(result.output, "") << c.what;
  }
  // Two of the cases name these as outputs, and a refused command line must not leave an empty
  // file or a new directory behind.
  EXPECT_FALSE(std::filesystem::exists(dir_.file("one.txt")));
  EXPECT_FALSE(std::filesystem::exists(dir_.file("out")));
}

// -o DIR/ makes the directory and its parents before anything is measured;
// one that cannot be made is one error, and nothing is measured.
TEST_F(CommandLine, AnOutputDirectoryIsMadeWithItsParents) {
  const ChildResult made = run({"-f", "csv", "-o", "prof/cols/", "pic.bmp", "top.bmp"});
  EXPECT_EQ(made.status, 0) << made.error;
  EXPECT_EQ(made.error, "");
  EXPECT_TRUE(std::filesystem::is_regular_file(dir_.file("prof/cols/pic.csv")));
  EXPECT_TRUE(std::filesystem::is_regular_file(dir_.file("prof/cols/top.csv")));
  // A regular file stands where the path needs a directory, so creating plain/cols has to fail.
  // This is status 1 and not a usage error, and with two bitmaps given the message still comes
  // only once.
  write_file(dir_.file("plain"), "x");
  const ChildResult refused = run({"-f", "csv", "-o", "plain/cols/", "pic.bmp", "top.bmp"});
  EXPECT_EQ(refused.error, "lumeter: plain/cols/: could not create directory: Not a directory\n");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.output, "");
}

// An unknown long option within two edits of a known one names it; the
// words of -f, -v and --channel are taken in either case.
TEST_F(CommandLine, MessagesSayWhatWasMeant) {
  // The distance is taken on the name before the = sign, while the message repeats the argument
  // whole: --chanel=r is one letter short of --channel, and the =r does not count against it.
  const struct {
    std::vector<std::string> arguments;
    std::string error;
  } cases[] = {
      {{"--colums", "pic.bmp"}, "unrecognized option '--colums' (did you mean --columns?)"},
      {{"--chanel=r", "pic.bmp"}, "unrecognized option '--chanel=r' (did you mean --channel?)"},
      // One edit from --rows and from --roi: the first that --help lists.
      {{"--rois", "pic.bmp"}, "unrecognized option '--rois' (did you mean --rows?)"},
      {{"--xyzzy", "pic.bmp"}, "unrecognized option '--xyzzy'"},
  };
  for (const auto& c : cases) {
    const ChildResult result = run(c.arguments);
    EXPECT_EQ(result.error, "lumeter: " + c.error + "\n" + kTry) << c.error;
    EXPECT_EQ(result.status, 2);
  }
  // Three words differ between the two runs only in their case, so equal output shows that each
  // was understood as the same choice.
  const ChildResult lower = run({"-f", "csv", "-v", "intensity", "--channel=sum", "pic.bmp"});
  const ChildResult upper = run({"-f", "CSV", "-v", "Intensity", "--channel=SUM", "pic.bmp"});
  EXPECT_EQ(upper.status, 0) << upper.error;
  EXPECT_EQ(upper.output, lower.output);
}

// --append adds a summary or a CSV table only to a file that holds the same
// table, by its header line; the file of another is left as it was.
TEST_F(CommandLine, AnAppendGoesOnlyUnderTheSameHeader) {
  ASSERT_EQ(run({"-s", "-o", "sum.tsv", "pic.bmp"}).status, 0);
  const std::string tab_table = file("sum.tsv");
  // The file holds the summary with tabs; the same summary as CSV has another header line, so it
  // is refused and the file must stay as it was, byte for byte.
  const ChildResult csv = run({"-s", "--append", "-f", "csv", "-o", "sum.tsv", "top.bmp"});
  EXPECT_EQ(csv.error, "lumeter: sum.tsv: holds another kind of table, not appended\n");
  EXPECT_EQ(csv.status, 1);
  EXPECT_EQ(file("sum.tsv"), tab_table);
  const ChildResult tab = run({"-s", "--append", "-o", "sum.tsv", "top.bmp"});
  EXPECT_EQ(tab.status, 0) << tab.error;
  const std::string both = file("sum.tsv");
  // Three line ends are the header, the line of pic.bmp and the appended line of top.bmp. A
  // repeated header would make it four.
  EXPECT_EQ(std::count(both.begin(), both.end(), '\n'), 3);
  // Column totals, then row totals, into one CSV file.
  ASSERT_EQ(run({"-f", "csv", "-o", "cols.csv", "pic.bmp"}).status, 0);
  const std::string columns = file("cols.csv");
  // Both tables are CSV here, so the format alone cannot tell them apart; the header line for rows
  // differs from the one for columns.
  const ChildResult rows = run({"-r", "--append", "-f", "csv", "-o", "cols.csv", "pic.bmp"});
  EXPECT_EQ(rows.error, "lumeter: cols.csv: holds another kind of table, not appended\n");
  EXPECT_EQ(rows.status, 1);
  EXPECT_EQ(file("cols.csv"), columns);
  EXPECT_EQ(run({"--append", "-f", "csv", "-o", "cols.csv", "top.bmp"}).status, 0);
  // The dialogue's forms have no header, and append as they did.
  write_file(dir_.file("notes.txt"), "some notes\n");
  EXPECT_EQ(run({"--append", "-o", "notes.txt", "pic.bmp"}).status, 0);
}

// A re-run with --skip-existing leaves the reports there already, regular
// files, as they are, and measures the rest.
TEST_F(CommandLine, AReRunKeepsTheReportsThereAlready) {
  ASSERT_EQ(run({"-o", "out/", "pic.bmp"}).status, 0);
  // The real report is replaced by a text the program would not write, so any rewriting of it
  // would show.
  write_file(dir_.file("out/pic.txt"), "kept\n");
  // run() is not used because its -q silences the note about kept reports, as the check with run()
  // further down confirms.
  testing::RunLimits limits;
  limits.arguments = {"--skip-existing", "-o", "out/", "pic.bmp", "top.bmp"};
  const ChildResult again = testing::run_limited(dir_.path().string(), "", limits);
  EXPECT_EQ(again.status, 0) << again.error;
  // Warnings about the saturated pixels of top.bmp may come before the note, so the comparison
  // starts at the note. If the note is missing, find gives npos and substr throws, which also
  // fails the test.
  EXPECT_EQ(again.error.substr(again.error.find("lumeter: 1 report")),
            "lumeter: 1 report existed and was kept\n");
  EXPECT_EQ(file("out/pic.txt"), "kept\n");
  EXPECT_TRUE(std::filesystem::is_regular_file(dir_.file("out/top.txt")));
  limits.arguments.insert(limits.arguments.begin(), "-H");
  const ChildResult both = testing::run_limited(dir_.path().string(), "", limits);
  // By now both reports are there, so the plural form is expected, and it must be all of standard
  // error, with no warning from a bitmap that was not measured.
  EXPECT_EQ(both.error, "lumeter: 2 reports existed and were kept\n");
  EXPECT_EQ(run({"--skip-existing", "-o", "out/", "pic.bmp"}).error, "");
  // A name taken by anything but a regular file is refused as without it.
  remove("out/top.txt");
  // With a directory under the report's name, nothing counts as an existing report to keep, and
  // the run fails with status 1.
  std::filesystem::create_directory(dir_.file("out/top.txt"));
  const ChildResult directory = run({"--skip-existing", "-o", "out/", "top.bmp"});
  EXPECT_EQ(directory.status, 1);
  const struct {
    std::vector<std::string> arguments;
    std::string what;
  } usage[] = {
      {{"--skip-existing", "--force", "-o", "out/", "pic.bmp"},
       "--force and --skip-existing exclude each other"},
      {{"--skip-existing", "--append", "-o", "out/", "pic.bmp"},
       "--append and --skip-existing exclude each other"},
      {{"--skip-existing", "-s", "-o", "s.tsv", "pic.bmp"}, "--skip-existing does not fit -s"},
      {{"--skip-existing", "-o", "one.txt", "pic.bmp"},
       "--skip-existing needs -o to name a directory"},
      {{"--skip-existing", "pic.bmp"}, "--skip-existing needs -o to name a directory"},
  };
  for (const auto& c : usage) {
    const ChildResult result = run(c.arguments);
    EXPECT_EQ(result.error, "lumeter: " + c.what + "\n" + kTry) << c.what;
    EXPECT_EQ(result.status, 2) << c.what;
  }
}

// --name names the reports in a directory from a template.
TEST_F(CommandLine, ReportNamesFollowTheTemplate) {
  // Two complete images of one pixel each, one after the other in a single file, the pixels being
  // the bytes x and y. They give two reports, which only {page} can tell apart.
  write_file(dir_.file("frames.pgm"), "P5\n1 1\n255\nxP5\n1 1\n255\ny");
  const ChildResult named =
      run({"-r", "-f", "csv", "-o", "out/", "--name={index}-{stem}-{mode}{page}.{ext}{{}}",
           "pic.bmp", "frames.pgm"});
  EXPECT_EQ(named.status, 0) << named.error;
  // Doubled braces in the template stand for literal ones, hence the {} at the end of the names.
  // {page} is empty for the single picture of pic.bmp, and both images of the second file share
  // the index 2.
  for (const char* name : {"1-pic-rows.csv{}", "2-frames-rows1.csv{}", "2-frames-rows2.csv{}"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(dir_.file(std::string("out/") + name))) << name;
  }
  // {name} keeps the extension of the bitmap, where {stem} drops it, so this report is
  // pic.bmp.txt.
  EXPECT_EQ(run({"-o", "all/", "--name={name}.txt", "pic.bmp"}).status, 0);
  EXPECT_TRUE(std::filesystem::is_regular_file(dir_.file("all/pic.bmp.txt")));
  const struct {
    std::vector<std::string> arguments;
    std::string what;
  } usage[] = {
      {{"-o", "out/", "--name=x/{stem}", "pic.bmp"}, "--name must not hold /"},
      {{"-o", "out/", "--name={stem}{x}", "pic.bmp"}, "unknown field {x} in --name"},
      {{"-o", "out/", "--name={stem", "pic.bmp"}, "unknown field {stem in --name"},
      {{"-o", "out/", "--name=same", "pic.bmp", "top.bmp"},
       "two bitmaps would write the same report same"},
      {{"--name={stem}", "pic.bmp"}, "--name needs -o to name a directory"},
  };
  for (const auto& c : usage) {
    const ChildResult result = run(c.arguments);
    EXPECT_EQ(result.error, "lumeter: " + c.what + "\n" + kTry) << c.what;
    EXPECT_EQ(result.status, 2) << c.what;
  }
}

// {index} is the bitmap's place on the command line, zero-padded to the
// digits of the count: unpadded for 9 bitmaps, two digits from 10, three
// from 100; whatever the names' order and however many are measured at once.
TEST_F(CommandLine, IndexInReportNamesIsThePlaceOnTheCommandLine) {
  for (const std::size_t count :
       {std::size_t{9}, std::size_t{10}, std::size_t{12}, std::size_t{100}}) {
    for (const char* jobs : {"-j1", "-j4"}) {
      const std::string context = std::to_string(count) + " bitmaps, " + jobs;
      // Reports of the round before would be refused as existing files, and would also turn up in
      // the listing of the directory below.
      remove("many");
      remove("out");
      std::vector<std::string> arguments = {
          "-c", "-f", "list", jobs, "-o", "out/", "--name={index}-{stem}.{ext}"};
      std::vector<std::string> want;
      // The stem is a letter running from z back to a, then one more q for each full turn of 26:
      // zq for 0, aq for 25, zqq for 26, eqqqq for 99. All are different, and sorting them does
      // not give the order of the command line.
      for (std::size_t i = 0; i < count; ++i) {
        // Names whose order is not the command line's, none of them a number.
        const std::string stem =
            std::string(1, static_cast<char>('z' - i % 26)) + std::string(i / 26 + 1, 'q');
        const std::string bitmap = "many/" + stem + ".bmp";
        std::filesystem::create_directories(dir_.file("many"));
        write_file(dir_.file(bitmap), picture(2, 1, static_cast<int>(i)));
        arguments.push_back(bitmap);
        std::string index = std::to_string(i + 1);
        // The width is the number of digits in the count: with 100 bitmaps the first is 001, with
        // 12 it is 01, and with 9 nothing is added. An index is at most the count, so the
        // subtraction cannot go below zero.
        index.insert(0, std::to_string(count).size() - index.size(), '0');
        want.push_back(index + "-" + stem + ".txt");
      }
      const ChildResult result = run(arguments);
      EXPECT_EQ(result.status, 0) << context << result.error;
      std::vector<std::string> names;
      for (const auto& entry : std::filesystem::directory_iterator(dir_.file("out"))) {
        names.push_back(entry.path().filename().string());
      }
      // A directory is listed in no particular order, so both lists are sorted. The names wanted
      // are sorted as a copy, because the loop below needs them in command-line order.
      std::sort(names.begin(), names.end());
      std::vector<std::string> sorted = want;
      std::sort(sorted.begin(), sorted.end());
      EXPECT_EQ(names, sorted) << context;
      for (std::size_t i = 0; i < count && i < want.size(); ++i) {
        const std::string report = file("out/" + want[i]);
        // Seven arguments come before the bitmaps, so bitmap i is arguments[7 + i]. Its name at
        // the head of the report proves that the index went to the right bitmap, which the list of
        // names alone would not. rfind with position 0 tests for a prefix.
        EXPECT_EQ(report.rfind("Image file name: " + arguments[7 + i] + "\n", 0), 0u)
            << context << ": " << want[i];
      }
    }
  }
}

TEST_F(CommandLine, HelpAndVersion) {
  // --help takes effect as soon as it is met: the unknown option after it is not reported, and the
  // status is 0.
  const ChildResult help = run({"--help", "--bogus"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.output.rfind("Usage: lumeter", 0), 0u);
  const ChildResult version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output.rfind("lumeter " + std::string(LUMETER_TEST_VERSION) + "\n", 0), 0u);
  EXPECT_NE(version.output.find("MIT"), std::string::npos);
}

TEST_F(CommandLine, BitmapsThatCannotBeMeasuredAreReportedAndTheRestMeasured) {
  std::string compressed = picture(2, 2, 4);
  // In a bitmap's header the compression field begins at byte 30 and the bits per pixel at byte
  // 28, low byte first. The first picture thus claims to be compressed, and the second to have 2
  // bits per pixel, which is the number its message repeats.
  compressed[30] = 1;
  std::string eight_bit = picture(2, 2, 4);
  eight_bit[28] = 2;
  write_file(dir_.file("rle.bmp"), compressed);
  write_file(dir_.file("grey.bmp"), eight_bit);
  write_file(dir_.file("zero.bmp"), testing::bmp_with_pixel_area(0, 5, ""));
  // The header promises 6,000,000,000,000 pixels and no pixel data follows. The size must lead to
  // a message for this one bitmap and not end the run.
  write_file(dir_.file("huge.bmp"), testing::bmp_with_pixel_area(3'000'000, 2'000'000, ""));
  write_file(dir_.file("text.txt"), "hello\n");
  std::filesystem::create_directory(dir_.file("folder.bmp"));
  // The one good bitmap comes last, so its report shows that seven failures in a row did not stop
  // the run. The messages keep the order of the command line, and the status is still 1.
  const ChildResult result = run({"-p", "-o", "out/", "missing.bmp", "folder.bmp", "text.txt",
                                  "grey.bmp", "zero.bmp", "rle.bmp", "huge.bmp", "pic.bmp"});
  EXPECT_EQ(result.error,
            "lumeter: missing.bmp: could not open file: No such file or directory\n"
            "lumeter: folder.bmp: could not open file: Is a directory\n"
            "lumeter: text.txt: not a bitmap\n"
            "lumeter: grey.bmp: bitmap form not supported (2 bit)\n"
            "lumeter: zero.bmp: image size not supported\n"
            "lumeter: rle.bmp: compressed bitmap not supported\n"
            "lumeter: huge.bmp: not enough memory for this image\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(std::filesystem::exists(dir_.file("out/pic.txt")));

  // Without a / at the end the path names a file, and missing parents are not created for it,
  // unlike for -o DIR/.
  const ChildResult unwritable = run({"-o", "nowhere/at/all.txt", "pic.bmp"});
  EXPECT_EQ(unwritable.error,
            "lumeter: nowhere/at/all.txt: data could not be written: No such file or directory\n");
  EXPECT_EQ(unwritable.status, 1);
  // On Linux each write to /dev/full fails for lack of space, which tests an error that appears
  // only after the output was opened.
  EXPECT_EQ(run({"-o", "/dev/full", "pic.bmp"}).error,
            "lumeter: /dev/full: data could not be written: No space left on device\n");
}

TEST_F(CommandLine, StandardInputAndTheOutputRules) {
  const ChildResult piped = run({"-r", "-f", "list", "-v", "intensity", "-"}, file("pic.bmp"));
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.output.rfind("Image file name: -\n", 0), 0u);

  // A pixel report of a bitmap of several bands from a pipe, read front to
  // back, is the report of the same file read by offset.
  std::vector<int> values(700 * 800);
  // The 560,000 values repeat after 766 steps, which does not fit evenly into a row of 700, so
  // neighbouring rows differ and a row read from the wrong place would show.
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int>(i * 7 % 766);
  const std::string bands = testing::bmp_from_intensities(700, 800, values);
  write_file(dir_.file("bands.bmp"), bands);
  for (const std::string form : {"grid", "array", "csv"}) {
    EXPECT_EQ(run({"-p", "-f", form, "-o", "named." + form, "bands.bmp"}).status, 0);
    testing::RunLimits piped_run;
    piped_run.arguments = {"-q", "-p", "-f", form, "-o", "piped." + form, "-"};
    // A pipe cannot be read by offset, so this run has to take the pixels in the order they
    // arrive.
    piped_run.piped_input = true;
    EXPECT_EQ(testing::run_limited(dir_.path().string(), bands, piped_run).status, 0);
    // The file reports begin with the bitmap's name.
    std::string named = file("named." + form), from_pipe = file("piped." + form);
    // The first line names bands.bmp in one report and - in the other, so it is cut off both. A
    // CSV of pixels has no such line and is compared whole.
    if (form != "csv") {
      named.erase(0, named.find('\n'));
      from_pipe.erase(0, from_pipe.find('\n'));
    }
    // Comparing inside EXPECT_TRUE keeps GoogleTest from printing both reports, each of 560,000
    // values, when they differ.
    EXPECT_TRUE(named == from_pipe) << form;
  }

  std::filesystem::create_directory(dir_.file("existing"));
  // A directory that exists needs no / at the end. The last two bitmaps are not there, which gives
  // status 1 while the report of the first is still written.
  EXPECT_EQ(run({"-o", "existing", "pic.bmp", "frame.v2.bmp", ".hidden"}).status, 1);
  EXPECT_TRUE(std::filesystem::exists(dir_.file("existing/pic.txt")));
  EXPECT_EQ(run({"-o", "made/", "-f", "csv", "pic.bmp", "top.bmp"}).status, 0);
  EXPECT_TRUE(std::filesystem::exists(dir_.file("made/pic.csv")));
  EXPECT_TRUE(std::filesystem::exists(dir_.file("made/top.csv")));
  // The directory was made by the run above, so the name alone now means a directory, and standard
  // input offers no file name to derive a report's name from.
  EXPECT_EQ(run({"-o", "made", "-"}).error,
            "lumeter: '-' has no name for a report in a directory\n" + kTry);

  // Several reports on standard output: each after the first follows an empty line.
  const ChildResult two = run({"-f", "list", "-v", "intensity", "pic.bmp", "top.bmp"});
  EXPECT_EQ(two.output, run({"-f", "list", "-v", "intensity", "pic.bmp"}).output + "\n" +
                            run({"-f", "list", "-v", "intensity", "top.bmp"}).output);
  // A report is never written over its own bitmap.
  const ChildResult own = run({"--force", "-o", "pic.bmp", "pic.bmp"});
  EXPECT_EQ(own.error, "lumeter: the report pic.bmp would replace the bitmap pic.bmp\n" + kTry);
  EXPECT_EQ(own.status, 2);
}

// No output goes over a file the run reads or another output, by any name
// and with --force or not: a usage error names both, and nothing is
// measured or written. Devices are written as often as named.
TEST_F(CommandLine, AnOutputNeverReplacesAnInputOrAnotherOutput) {
  // Kept to compare with at the end, since several cases aim an output at this very file.
  const std::string pic = file("pic.bmp");
  write_file(dir_.file("d.bmp"), pic);
  write_file(dir_.file("p.csv"), "pic.bmp,0\n");
  // The link leads to pic.bmp under a name that has nothing in common with it, so comparing the
  // names as text would not find the clash.
  std::filesystem::create_symlink("pic.bmp", dir_.file("link.txt"));
  std::filesystem::create_directory(dir_.file("out"));
  // This file has the name of a report but holds a bitmap, so it can serve as an input that the
  // template {name}.txt hits when applied to pic.bmp.
  write_file(dir_.file("out/pic.bmp.txt"), file("top.bmp"));
  const struct {
    std::vector<std::string> arguments;
    std::string what;
  } cases[] = {
      {{"-o", "r.txt", "--plot=r.txt", "pic.bmp"}, "the plot r.txt would replace the report r.txt"},
      {{"--force", "--plot=pic.bmp", "pic.bmp"},
       "the plot pic.bmp would replace the bitmap pic.bmp"},
      {{"-s", "--force", "--dark=d.bmp", "-o", "d.bmp", "pic.bmp"},
       "the table d.bmp would replace the dark frame d.bmp"},
      {{"--caustic", "--force", "--positions=p.csv", "--wavelength=632.8nm", "--pixel-size=5um",
        "-o", "p.csv", "pic.bmp"},
       "the table p.csv would replace the positions file p.csv"},
      {{"--force", "-o", "link.txt", "pic.bmp"},
       "the report link.txt would replace the bitmap pic.bmp"},
      {{"--append", "-o", "link.txt", "pic.bmp"},
       "the report link.txt would replace the bitmap pic.bmp"},
      // A name made up in the directory that another bitmap has.
      {{"--force", "-o", "out/", "--name={name}.txt", "pic.bmp", "out/pic.bmp.txt"},
       "the report out/pic.bmp.txt would replace the bitmap out/pic.bmp.txt"},
      {{"-o", "new/", "--plot=new/pic.txt", "pic.bmp"},
       "the plot new/pic.txt would replace the report new/pic.txt"},
      {{"--plot=-", "pic.bmp"}, "--plot=- needs -o to name a file or a directory"},
      {{"-s", "-o", "-", "--plot=-", "pic.bmp"}, "--plot=- needs -o to name a file or a directory"},
  };
  for (const auto& c : cases) {
    const ChildResult result = run(c.arguments);
    EXPECT_EQ(result.error, "lumeter: " + c.what + "\n" + kTry) << c.what;
    EXPECT_EQ(result.status, 2) << c.what;
    EXPECT_EQ(result.output, "") << c.what;
  }
  EXPECT_EQ(file("pic.bmp"), pic);
  EXPECT_EQ(file("d.bmp"), pic);
  EXPECT_EQ(file("p.csv"), "pic.bmp,0\n");
  // The file was made from the bytes of top.bmp, which no case touches, so that picture can stand
  // in for a saved copy.
  EXPECT_EQ(file("out/pic.bmp.txt"), file("top.bmp"));
  EXPECT_FALSE(std::filesystem::exists(dir_.file("r.txt")));
  EXPECT_FALSE(std::filesystem::exists(dir_.file("new")));
  EXPECT_FALSE(std::filesystem::exists(dir_.file("-")));

  // A report --skip-existing keeps is not written: the same folder and
  // names run as a re-run.
  const ChildResult kept =
      run({"--skip-existing", "-o", "out/", "--name={name}.txt", "pic.bmp", "out/pic.bmp.txt"});
  // For pic.bmp the report would be out/pic.bmp.txt, which exists and is kept, so nothing is
  // replaced and the same arguments that were a usage error above now succeed.
  EXPECT_EQ(kept.error, "");
  EXPECT_EQ(kept.status, 0);
  EXPECT_EQ(file("out/pic.bmp.txt"), file("top.bmp"));

  // The report and the plot go to the same device, which would be a clash for a regular file; nor
  // is /dev/null refused for existing already.
  const ChildResult devices = run({"-o", "/dev/null", "--plot=/dev/null", "pic.bmp"});
  EXPECT_EQ(devices.error, "");
  EXPECT_EQ(devices.status, 0);
  EXPECT_EQ(devices.output, "");
  // --plot=- writes the plot to standard output when the reports go elsewhere.
  ASSERT_EQ(run({"-o", "r1.txt", "--plot=plot.svg", "pic.bmp"}).status, 0);
  const ChildResult plotted = run({"-o", "r2.txt", "--plot=-", "pic.bmp"});
  EXPECT_EQ(plotted.error, "");
  EXPECT_EQ(plotted.status, 0);
  // Sending the plot to standard output must change neither its bytes nor those of the report,
  // which is why the two runs write to r1.txt and r2.txt and are compared.
  EXPECT_EQ(plotted.output, file("plot.svg"));
  EXPECT_EQ(file("r2.txt"), file("r1.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir_.file("-")));
}

TEST_F(CommandLine, ExistingFilesAreTouchedOnlyWhenSaidSo) {
  write_file(dir_.file("r.txt"), "old\n");
  const ChildResult refused = run({"-o", "r.txt", "pic.bmp"});
  EXPECT_EQ(refused.error, "lumeter: r.txt: file exists (use --force to overwrite or --append)\n");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(file("r.txt"), "old\n");

  const std::string report = run({"pic.bmp"}).output;
  EXPECT_EQ(run({"--append", "-o", "r.txt", "pic.bmp"}).status, 0);
  // An appended report is set off by an empty line, as several reports on standard output are:
  // old, an empty line, then the report.
  EXPECT_EQ(file("r.txt"), "old\n\n" + report);
  EXPECT_EQ(run({"--force", "-o", "r.txt", "pic.bmp"}).status, 0);
  EXPECT_EQ(file("r.txt"), report);

  // CSV appends only its data lines to a non-empty file; a missing file is made.
  const std::string table = run({"-f", "csv", "pic.bmp"}).output;
  // Everything after the first line end, that is the table without its header. The first append
  // makes the file and writes the header; the second adds only these lines.
  const std::string lines = table.substr(table.find('\n') + 1);
  EXPECT_EQ(run({"--append", "-f", "csv", "-o", "t.csv", "pic.bmp"}).status, 0);
  EXPECT_EQ(file("t.csv"), table);
  EXPECT_EQ(run({"--append", "-f", "csv", "-o", "t.csv", "pic.bmp"}).status, 0);
  EXPECT_EQ(file("t.csv"), table + lines);
}

TEST_F(CommandLine, SeveralJobsKeepCommandLineOrder) {
  std::vector<std::string> arguments = {"-j", "8", "-f", "csv", "-v", "intensity"};
  std::string expected_errors;
  for (int i = 0; i < 24; ++i) {
    std::string name = "f";
    name += std::to_string(i);
    name += ".bmp";
    // This leaves out 3, 8, 13, 18 and 23, so five missing files are spread among the good ones
    // and their messages must come in that order too.
    if (i % 5 == 3) {
      expected_errors += "lumeter: " + name + ": could not open file: No such file or directory\n";
    } else {
      // The pictures grow from 40 by 30 to 326 by 52, so the jobs take unequal time and may well
      // finish in another order than they were started.
      write_file(dir_.file(name), picture(40 + i * 13, 30 + i, i));
    }
    arguments.push_back(name);
  }
  const ChildResult parallel = run(arguments);
  // Replaces the 8 after -j, so the two runs differ in nothing but the number of jobs.
  arguments[1] = "1";
  const ChildResult serial = run(arguments);
  EXPECT_EQ(parallel.output, serial.output);
  EXPECT_EQ(parallel.error, expected_errors);
  EXPECT_EQ(serial.error, expected_errors);
  EXPECT_EQ(parallel.status, 1);
}

// A plot names its bitmaps in UTF-8 whatever bytes their names hold: the
// bytes that are no UTF-8 character are shown as U+FFFD.
TEST_F(CommandLine, PlotsNameBitmapsInUtf8) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  // A lone lead byte gives one mark. A character cut short after two of its three bytes also gives
  // one for both bytes together. C0 can begin no character and AF cannot stand alone, so the last
  // name gets two marks.
  const struct {
    std::string name, shown;
  } names[] = {
      {"Messung-\xE4.bmp", "Messung-" + r + ".bmp"},
      {"cut-\xE2\x82.bmp", "cut-" + r + ".bmp"},
      {"long-\xC0\xAF.bmp", "long-" + r + r + ".bmp"},
  };
  std::vector<std::string> profiles = {"-c", "--plot=profiles.svg"};
  for (const auto& n : names) {
    std::filesystem::copy_file(dir_.file("pic.bmp"), dir_.file(n.name));
    profiles.push_back(n.name);
  }
  ASSERT_EQ(run(profiles).status, 0);
  ASSERT_EQ(run({"-s", "--plot=beam.svg", names[0].name}).status, 0);
  const std::string plots[] = {file("profiles.svg"), file("beam.svg")};
  for (const auto& n : names) {
    // The > and < around the name tie the match to a complete text element of the SVG, so a name
    // with one mark too many or too few does not pass.
    EXPECT_NE(plots[0].find(">" + n.shown + "<"), std::string::npos) << n.shown;
    // The raw bytes must not appear anywhere in the plot, as a single one of them would make the
    // whole file invalid UTF-8.
    EXPECT_EQ(plots[0].find(n.name), std::string::npos) << n.shown;
  }
  EXPECT_NE(plots[1].find(">Beam: " + names[0].shown + "<"), std::string::npos);
  EXPECT_EQ(plots[1].find(names[0].name), std::string::npos);
}

}  // namespace
}  // namespace lumeter
