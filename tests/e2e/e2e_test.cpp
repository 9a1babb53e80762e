// Whole runs of the lumeter binary: answer lines in, exact output and files out.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "dialogue/run_state.h"
#include "support/bmp_fixture.h"
#include "support/dialogue.h"
#include "support/nan_text.h"

namespace lumeter {
namespace {

using testing::read_file;
using testing::run_binary;
using testing::TempDir;
using testing::Transcript;

// The questions are spelled out here in full, so a changed word or blank in the binary fails the
// tests. Answers are not echoed in the output, which is why expected transcripts join one question
// directly to the next.
const std::string kInput = "Input file name (leave blank to quit): ";
const std::string kMode = "Find intensity of Columns, Rows or each Pixel (c/r/p): ";
const std::string kColumnSource =
    "Find Total of each column or along row with Max intensity (t/m): ";
const std::string kRowSource = "Find Total of each row or along column with Max intensity (t/m): ";
const std::string kAdjust = "Adjust minimum intensity to zero? (y/n): ";
const std::string kOutput = "Output file name (leave blank to output to screen): ";
const std::string kExisting = "Overwrite, Append or Choose again (o/a/c): ";
const std::string kListQuestion = "Output as Mathematica style array (y/n): ";
const std::string kContent = "Output Normalised intensity, Intensity or Both (n/i/b): ";
const std::string kListData = "Output Normalised intensity or Intensity (n/i): ";
const std::string kArrayQuestion = "Output as Mathematica style 2d array? (y/n): ";
const std::string kScreenData = "Output Normalised intensity or Intensity to screen (n/i): ";

// The size is passed as text because this screen message shows the height as the header has it,
// for example "-2" for a top-down file. The leading line break ends the line of the unechoed file
// name.
std::string accepted(const std::string& name, const std::string& width, const std::string& height) {
  return "\nFile: " + name + "\nBitmap file: ok\nImage width: " + width +
         " pixels. Image height: " + height + " pixels\n24 bit encoded: ok\n\n";
}

// The heading of a report file. Unlike the screen message it gives the height without its sign, so
// a file of height -2 is expected here with 2.
std::string file_header(const std::string& name, int width, int height) {
  return "Image file name: " + name + "\nImage width: " + std::to_string(width) +
         " pixels\nImage height: " + std::to_string(height) + " pixels\n\n";
}

// Both constants describe the pic.bmp that SetUp writes, with rows 30 60 and 90 120. Its column
// totals are 30 + 90 = 120 and 60 + 120 = 180, and the largest total is the divisor: 120 / 180 =
// 0.666667. A change to the picture must be carried over to these and to the numbers in the tests.
const std::string kPic = accepted("pic.bmp", "2", "2");
const std::string kColumnTable =
    "Column Number\tIntensity\tNormalised Intensity\n1\t            120\t\t0.666667  \n"
    "2\t            180\t\t1         \n";

// GoogleTest builds a new fixture object for every test, so a test starts with a directory that
// holds only pic.bmp. Report files stay between several runs within one test, which the append and
// overwrite checks depend on.
class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::write_file(dir_.file("pic.bmp"),
                        testing::bmp_from_intensities(2, 2, {30, 60, 90, 120}));
  }
  // Error messages of the dialogue belong to standard output, so this also checks on behalf of its
  // callers that standard error stayed empty, even in runs that fail.
  Transcript run(const std::string& answers) {
    Transcript t = run_binary(dir_.path().string(), answers);
    EXPECT_EQ(t.error, "") << "nothing goes to standard error";
    return t;
  }
  std::string file(const std::string& name) { return read_file(dir_.file(name)); }
  TempDir dir_;
};

// A blank line and the end of input both quit with status 0 at this prompt, but the end of input
// adds a line break, as no typed one has ended the prompt's line.
TEST_F(EndToEnd, BlankNameOrNoInputEndsTheRunWithStatusZero) {
  Transcript blank = run("\n");
  EXPECT_EQ(blank.output, kInput);
  EXPECT_EQ(blank.status, 0);
  Transcript nothing = run("");
  EXPECT_EQ(nothing.output, kInput + "\n");
  EXPECT_EQ(nothing.status, 0);
}

// Capital letters must work like small ones, so the second pass is answered with R, T and N. Its
// row totals are 30 + 60 = 90 and 90 + 120 = 210, and 90 / 210 = 0.428571.
TEST_F(EndToEnd, ColumnTotalsOnTheScreenThenAnotherPass) {
  Transcript t = run("pic.bmp\nc\nt\nn\n\npic.bmp\nR\nT\nN\n\n\n");
  EXPECT_EQ(t.output, kInput + kPic + kMode + kColumnSource + kAdjust + kOutput + "\n" +
                          kColumnTable + "\n" + kInput + kPic + kMode + kRowSource + kAdjust +
                          kOutput +
                          "\nRow Number\tIntensity\tNormalised Intensity\n"
                          "1\t             90\t\t0.428571  \n2\t            210\t\t1         \n\n" +
                          kInput);
  EXPECT_EQ(t.status, 0);
}

// The maximum, 600, lies in row 1 and column 1. Rows are read along that column as 600 and 150;
// taking off the minimum leaves 450 and 0, but the divisor stays 600, which gives 0.75. Columns
// are read along row 1 as 600 and 10, and there the adjusted maximum, 590, is the divisor, which
// gives 1. The two directions differ on purpose in what is expected here, so they must not be
// unified.
TEST_F(EndToEnd, LineThroughTheMaximumKeepsTheBrightestPixelAsRowDivisor) {
  testing::write_file(dir_.file("spot.bmp"),
                      testing::bmp_from_intensities(2, 2, {600, 10, 150, 20}));
  const std::string spot = accepted("spot.bmp", "2", "2");
  Transcript t = run("spot.bmp\nr\nm\ny\n\nspot.bmp\nc\nm\ny\n\n\n");
  EXPECT_EQ(t.output, kInput + spot + kMode + kRowSource + kAdjust + kOutput +
                          "\nRow Number\tIntensity\tNormalised Intensity\n"
                          "1\t            450\t\t0.75      \n2\t              0\t\t0         \n\n" +
                          kInput + spot + kMode + kColumnSource + kAdjust + kOutput +
                          "\nColumn Number\tIntensity\tNormalised Intensity\n"
                          "1\t            590\t\t1         \n2\t              0\t\t0         \n\n" +
                          kInput);
}

// Normalised pixels are divided by the brightest one: 30 / 120 = 0.25. In the black picture that
// division is 0 / 0, so the matrix shows the text of a NaN, padded to the column width of 10.
TEST_F(EndToEnd, PixelMatricesOnTheScreen) {
  testing::write_file(dir_.file("black.bmp"), testing::bmp_from_intensities(1, 1, {0}));
  Transcript t = run("pic.bmp\np\nn\n\ni\npic.bmp\np\nn\n\nn\nblack.bmp\np\ny\n\nn\n\n");
  EXPECT_EQ(t.output,
            kInput + kPic + kMode + kAdjust + kOutput + kScreenData +
                "Intensity matrix:\n       30        60 \n       90       120 \n\n" + kInput +
                kPic + kMode + kAdjust + kOutput + kScreenData +
                "Normalised intensity matrix:\n0.25      0.5       \n0.75      1         \n\n" +
                kInput + accepted("black.bmp", "1", "1") + kMode + kAdjust + kOutput + kScreenData +
                "Normalised intensity matrix:\n" + testing::nan_text(10) + "\n\n" + kInput);
}

// The three runs build on each other through out.txt, so their order matters. The first finds no
// such file and creates it.
TEST_F(EndToEnd, ReportFileIsCreatedAppendedToAndOverwritten) {
  Transcript created = run("pic.bmp\nc\nt\nn\nout.txt\nn\nb\n\n");
  EXPECT_EQ(created.output, kInput + kPic + kMode + kColumnSource + kAdjust + kOutput +
                                "Attempting to create file: out.txt\nDone.\n" + kListQuestion +
                                kContent + "Data successfully written to file out.txt\n\n" +
                                kInput);
  const std::string first = file_header("pic.bmp", 2, 2) + kColumnTable + "\n";
  EXPECT_EQ(file("out.txt"), first);

  // An appended report follows the old content after one more line break and brings its own
  // heading. Choosing the list form also narrows the next question to two kinds of data, since a
  // list holds only one.
  Transcript appended = run("pic.bmp\nr\nt\nn\nout.txt\na\ny\ni\n\n");
  EXPECT_EQ(appended.output, kInput + kPic + kMode + kRowSource + kAdjust + kOutput +
                                 "File out.txt already exists.\n" + kExisting + kListQuestion +
                                 kListData + "Data successfully written to file out.txt\n\n" +
                                 kInput);
  EXPECT_EQ(file("out.txt"), first + "\n" + file_header("pic.bmp", 2, 2) + "{90,210}\n");

  // The answer c leads back to the question for the output name, where the same name is given
  // again and then overwritten. A pixel pass asks for the data first and the array form second,
  // the reverse of a row or column pass. The array starts with the bottom row, 90 and 120, while
  // the matrix on the screen starts with the top one.
  Transcript overwritten = run("pic.bmp\np\nn\nout.txt\nc\nout.txt\no\ni\ny\n\n");
  EXPECT_EQ(overwritten.output,
            kInput + kPic + kMode + kAdjust + kOutput + "File out.txt already exists.\n" +
                kExisting + kOutput + "File out.txt already exists.\n" + kExisting + kListData +
                kArrayQuestion + "Data successfully written to file out.txt\n\n" + kInput);
  EXPECT_EQ(file("out.txt"), file_header("pic.bmp", 2, 2) + "{{90,120}, {30,60}}\n");
}

TEST_F(EndToEnd, ReportFormsInFiles) {
  // Answers after the file name are list form, then data for columns, but data, then array form
  // for pixels. With the adjustment, the column totals 120 and 180 become 0 and 60. The pixels
  // become 0, 30, 60 and 90 and are divided by the new maximum, so 60 / 90 = 0.666667.
  const struct {
    const char* answers;
    std::string body;
  } cases[] = {
      {"c\nt\nn\nf.txt\nn\ni\n",
       "Column Number\tIntensity\n1\t            120\n2\t            180\n\n"},
      {"c\nt\nn\nf.txt\nn\nn\n",
       "Column Number\tNormalised Intensity\n1\t\t0.666667  \n2\t\t1         \n\n"},
      {"c\nt\nn\nf.txt\ny\nn\n", "{0.666667,1}\n"},
      {"c\nt\ny\nf.txt\nY\nI\n", "{0,60}\n"},
      {"p\nn\nf.txt\nn\nn\n", "0.25      \t0.5       \t\n0.75      \t1         \t\n\n"},
      {"p\nn\nf.txt\ni\nn\n", "        30\t        60\t\n        90\t       120\t\n\n"},
      {"p\ny\nf.txt\nn\ny\n", "{{0.666667,1}, {0,0.333333}}\n"},
  };
  for (const auto& c : cases) {
    // A file left by the case before would bring up the question about an existing file, which
    // these answers do not provide for.
    std::filesystem::remove(dir_.file("f.txt"));
    Transcript t = run(std::string("pic.bmp\n") + c.answers + "\n");
    EXPECT_EQ(t.status, 0) << c.answers;
    EXPECT_EQ(file("f.txt"), file_header("pic.bmp", 2, 2) + c.body) << c.answers;
  }
}

// The answers stop at the question for the content, after half.txt has been created. Such a pass
// must remove the file it created and end with status 1.
TEST_F(EndToEnd, EndOfInputInsideAPassLeavesNoTraceAndExitsWithOne) {
  Transcript t = run("pic.bmp\nc\nt\nn\nhalf.txt\nn\n");
  EXPECT_EQ(t.output, kInput + kPic + kMode + kColumnSource + kAdjust + kOutput +
                          "Attempting to create file: half.txt\nDone.\n" + kListQuestion +
                          kContent + "\n");
  EXPECT_EQ(t.status, 1);
  EXPECT_FALSE(std::filesystem::exists(dir_.file("half.txt"))) << "a created file goes again";

  // For a file that was there before, the old content must survive if the input ends at the last
  // question, whether overwriting or appending was chosen.
  testing::write_file(dir_.file("old.txt"), "old content\n");
  for (const char* answer : {"o", "a"}) {
    Transcript cut = run(std::string("pic.bmp\np\nn\nold.txt\n") + answer + "\ni\n");
    EXPECT_EQ(cut.output, kInput + kPic + kMode + kAdjust + kOutput +
                              "File old.txt already exists.\n" + kExisting + kListData +
                              kArrayQuestion + "\n");
    EXPECT_EQ(cut.status, 1);
    EXPECT_EQ(file("old.txt"), "old content\n") << answer;
  }

  // A last line without a line break still counts as an answer: the bitmap is opened, and the
  // input ends only at the next question.
  Transcript at_mode = run("pic.bmp");
  EXPECT_EQ(at_mode.output, kInput + kPic + kMode + "\n");
  EXPECT_EQ(at_mode.status, 1);

  // Once a pass is complete, the end of input at the prompt for the next file is a normal end,
  // with status 0.
  Transcript after_pass = run("pic.bmp\nc\nt\nn\n\n");
  EXPECT_EQ(after_pass.output, kInput + kPic + kMode + kColumnSource + kAdjust + kOutput + "\n" +
                                   kColumnTable + "\n" + kInput + "\n");
  EXPECT_EQ(after_pass.status, 0);
}

// The carriage return has to go from every kind of answer: a blank line must still choose the
// screen or quit, and the report must not end up in a file whose name ends in \r.
TEST_F(EndToEnd, AnswersWithWindowsLineEndsWorkAsTheirPlainLines) {
  const std::string plain = "pic.bmp\nc\nt\nn\n\npic.bmp\nr\nt\nn\nout.txt\ny\ni\n\n";
  std::string windows;
  for (char c : plain) windows += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const Transcript expected = run(plain);
  const std::string report = file("out.txt");
  // The second run needs the same starting point; with out.txt still there it would be asked
  // whether to overwrite, and the answers would shift by one.
  std::filesystem::remove(dir_.file("out.txt"));
  const Transcript t = run(windows);
  EXPECT_EQ(t.output, expected.output);
  EXPECT_EQ(t.status, 0);
  EXPECT_EQ(file("out.txt"), report);
  EXPECT_FALSE(std::filesystem::exists(dir_.file("out.txt\r")));
}

// On Linux /dev/full can be opened but refuses written data, so the error comes after all
// questions and the dialogue returns to the input name. A directory and a path in a missing
// directory fail on opening instead; then only the output name is asked for again, and the blank
// answer sends the same table to the screen.
TEST_F(EndToEnd, FailedWritesAndUnopenableFilesAreReported) {
  std::filesystem::create_directory(dir_.file("sub"));
  Transcript t =
      run("pic.bmp\nc\nt\nn\n/dev/full\no\ny\ni\npic.bmp\nc\nt\nn\nsub\no\nsub/none/x.txt\n\n\n");
  EXPECT_EQ(t.output, kInput + kPic + kMode + kColumnSource + kAdjust + kOutput +
                          "File /dev/full already exists.\n" + kExisting + kListQuestion +
                          kListData + "Error. Data could not be written to file /dev/full\n\n" +
                          kInput + kPic + kMode + kColumnSource + kAdjust + kOutput +
                          "File sub already exists.\n" + kExisting +
                          "Error: Output file could not be opened, please try again.\n" + kOutput +
                          "Attempting to create file: sub/none/x.txt\n" +
                          "Error. Output file could not be opened. Please try again.\n" + kOutput +
                          "\n" + kColumnTable + "\n" + kInput);
}

// The header claims 3,000,000 x 2,000,000 = 6,000,000,000,000 pixels, while the file holds only 24
// KiB of them. The message must come right after the mode is chosen, before the question about the
// minimum, and the dialogue must then go on to measure another file.
TEST_F(EndToEnd, HugeClaimedSizeGetsTheMemoryMessageAtOnce) {
  testing::write_file(
      dir_.file("huge.bmp"),
      testing::bmp_with_pixel_area(3'000'000, 2'000'000, std::string(24 * 1024, '\x7f')));
  Transcript t = run("huge.bmp\np\npic.bmp\nc\nt\nn\n\n\n");
  EXPECT_EQ(t.output, kInput + accepted("huge.bmp", "3000000", "2000000") + kMode +
                          "Error. Not enough memory for this image. Please try again.\n" + kInput +
                          kPic + kMode + kColumnSource + kAdjust + kOutput + "\n" + kColumnTable +
                          "\n" + kInput);
}

// A longer info header moves the pixels further into the file, and the negative height reverses
// the order of the stored rows. The array must still equal the one from the ordinary pic.bmp. The
// names of 100 and 120 characters must come through uncut in messages and as file names.
TEST_F(EndToEnd, TopDownFileWithALongHeaderAndLongNames) {
  testing::BmpOptions options;
  options.info_header_size = 124;
  const std::string name(100, 'n');
  testing::write_file(dir_.file(name),
                      testing::bmp_from_intensities(2, -2, {30, 60, 90, 120}, options));
  const std::string report(120, 'r');
  Transcript t = run(name + "\np\nn\n" + report + "\ni\ny\n\n");
  EXPECT_EQ(t.output, kInput + accepted(name, "2", "-2") + kMode + kAdjust + kOutput +
                          "Attempting to create file: " + report + "\nDone.\n" + kListData +
                          kArrayQuestion + "Data successfully written to file " + report + "\n\n" +
                          kInput);
  EXPECT_EQ(file(report), file_header(name, 2, 2) + "{{90,120}, {30,60}}\n");
}

// Runs the dialogue inside the test process, because the global state of a separate binary could
// not be looked at afterwards. The four passes cover the pixel matrix and row and column profiles,
// on the screen and in a file.
TEST(Passes, HoldNoArraysBetweenThem) {
  TempDir dir;
  testing::write_file(dir.file("pic.bmp"), testing::bmp_from_intensities(3, 2, {1, 2, 3, 4, 5, 6}));
  const Transcript t =
      testing::run_in_process(dir.path().string(),
                              "pic.bmp\np\nn\n\ni\npic.bmp\nc\nm\nn\n\npic.bmp\nr\nt\nn\n\npic."
                              "bmp\nr\nm\nn\nout.txt\ny\ni\n\n");
  EXPECT_EQ(t.status, 0);
  // Capacity is checked rather than size, since a vector that is merely cleared keeps its memory
  // and would hold a large picture's arrays while the next name is awaited.
  EXPECT_EQ(state.measurement.profile.capacity(), 0u);
  EXPECT_EQ(state.measurement.normalised_profile.capacity(), 0u);
  EXPECT_EQ(state.measurement.matrix.capacity(), 0u);
  EXPECT_FALSE(state.input_stream.has_value());
  EXPECT_FALSE(state.output_stream.has_value());
}

}  // namespace
}  // namespace lumeter
