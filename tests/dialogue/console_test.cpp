#include "dialogue/console.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/dialogue.h"

namespace lumeter {
namespace {

using testing::console_output;
using testing::use_console;

// The prompts field counts how often the question is asked: once for the accepted answer and once
// more for each refused line.
struct ChoiceCase {
  const char* name;
  const char* answers;
  char expected;
  int prompts;
};

TEST(AskChoice, TakesFirstCharacterFoldedToLowerCase) {
  // The symbols are the neighbours of the letter ranges, and the two high bytes are negative where
  // char is signed. Byte 0xc1 would become 'A' if its top bit were dropped. Six refusals and the
  // final i make 7 prompts.
  const ChoiceCase cases[] = {
      {"lower case", "n\n", 'n', 1},
      {"upper case", "N\n", 'n', 1},
      {"longer word", "Intensity please\n", 'i', 1},
      {"empty line refused", "\nn\n", 'n', 2},
      {"leading blank refused", " n\nn\n", 'n', 2},
      {"digit refused", "5\nn\n", 'n', 2},
      {"letter not offered", "b\nx\ni\n", 'i', 3},
      {"symbols that fold near letters", "@\n[\n`\n{\n\x80\n\xc1\ni\n", 'i', 7},
      {"last line without line end", "i", 'i', 1},
  };
  for (const ChoiceCase& c : cases) {
    use_console(c.answers);
    // The question offers two letters, so one of them is passed twice.
    EXPECT_EQ(ask_choice('n', 'i', 'i', "Pick (n/i): "), c.expected) << c.name;
    std::string prompts;
    for (int i = 0; i < c.prompts; ++i) prompts += "Pick (n/i): ";
    EXPECT_EQ(console_output(), prompts) << c.name;
  }
}

TEST(AskChoice, RestOfTheLineNeverReachesTheNextQuestion) {
  use_console("yes\nno\n");
  EXPECT_EQ(ask_choice('y', 'y', 'n', "? "), 'y');
  EXPECT_EQ(ask_choice('y', 'y', 'n', "? "), 'n');
}

TEST(AskChoice, EndOfInputEndsTheDialogueWithStatusOne) {
  use_console("x\n");
  // The exception is caught by hand so that its status can be checked too.
  try {
    ask_choice('y', 'y', 'n', "? ");
    FAIL() << "no end of input";
  } catch (const EndOfInput& end) {
    EXPECT_EQ(end.status, 1);
  }
  EXPECT_EQ(console_output(), "? ? ");
}

TEST(AskChoice, PercentSignInPromptPrintsAsItself) {
  use_console("y\n");
  // Used as a printf format, this prompt would contain the conversion "% s".
  ask_choice('y', 'y', 'n', "100% sure? ");
  EXPECT_EQ(console_output(), "100% sure? ");
}

TEST(ReadLine, KeepsLinesOfAnyLengthWhole) {
  const std::string long_name(300, 'a');
  const std::string name79(79, 'b');
  use_console(name79 + "\n" + long_name + "\n  \nlast");
  std::string line = "old";
  ASSERT_TRUE(read_line(line));
  EXPECT_EQ(line, name79);
  ASSERT_TRUE(read_line(line));
  EXPECT_EQ(line, long_name);
  ASSERT_TRUE(read_line(line));
  EXPECT_EQ(line, "  ");
  ASSERT_TRUE(read_line(line));
  EXPECT_EQ(line, "last");
  EXPECT_FALSE(read_line(line));
  EXPECT_EQ(line, "last") << "end of input leaves the buffer as it was";
}

TEST(ReadLine, DropsOneCarriageReturnBeforeTheLineEnd) {
  // Of the two carriage returns that end the third line only the last goes, and the one inside it
  // stays. The last line loses its own although no line end follows.
  use_console("x.bmp\r\n\r\nin\rner\r\r\nlast\r");
  std::string line;
  const char* expected[] = {"x.bmp", "", "in\rner\r", "last"};
  for (const char* e : expected) {
    ASSERT_TRUE(read_line(line));
    EXPECT_EQ(line, e);
  }
  EXPECT_FALSE(read_line(line));
}

// A name goes to the file system as a C string, which ends at the first zero
// character: the line ends there too, so that the name checked and reported
// is the one opened. What follows the zero is dropped, up to the line end.
TEST(ReadLine, EndsALineAtItsFirstZeroCharacter) {
  // The lengths are spelled out because a string made from a plain literal would stop at its first
  // zero. They count the zeros and line ends: 7 + 1 + 4 + 1 + 4 + 1 = 18 in the first row.
  const struct {
    const char* name;
    std::string typed;
    std::vector<std::string> lines;
  } cases[] = {
      {"file name", std::string("pic.bmp\0.txt\nnext\n", 18), {"pic.bmp", "next"}},
      {"choice answer", std::string("y\0es\nn\n", 7), {"y", "n"}},
      {"zero first", std::string("\0n\n", 3), {""}},
      {"two zeros", std::string("a\0b\0c\n", 6), {"a"}},
      {"before a carriage return", std::string("out.txt\0\r\n", 10), {"out.txt"}},
      {"last line without line end", std::string("last\0x", 6), {"last"}},
  };
  for (const auto& c : cases) {
    use_console(c.typed);
    std::string line;
    for (const std::string& expected : c.lines) {
      ASSERT_TRUE(read_line(line)) << c.name;
      EXPECT_EQ(line, expected) << c.name;
    }
    // No further line may follow, which shows that the text after a zero was dropped and not kept
    // as a line of its own.
    EXPECT_FALSE(read_line(line)) << c.name;
  }
}

// A signal whose handler returns interrupts the read of an answer (as,
// under an emulator, even an ignored one can): the answer is read on, whole,
// and the dialogue does not take the interruption for the end of its input.
TEST(ReadLine, ASignalDuringTheReadLeavesTheLineWhole) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  std::FILE* in = ::fdopen(ends[0], "r");
  ASSERT_NE(in, nullptr);
  struct sigaction quiet {
  }, saved{};
  quiet.sa_handler = [](int) {};
  sigemptyset(&quiet.sa_mask);
  quiet.sa_flags = 0;  // no SA_RESTART: the read fails with EINTR
  ASSERT_EQ(::sigaction(SIGUSR2, &quiet, &saved), 0);
  const pthread_t reader = ::pthread_self();
  std::thread typist([&] {
    const auto pause = std::chrono::milliseconds(50);
    std::this_thread::sleep_for(pause);
    ::pthread_kill(reader, SIGUSR2);
    std::this_thread::sleep_for(pause);
    [[maybe_unused]] ssize_t wrote = ::write(ends[1], "pic", 3);
    std::this_thread::sleep_for(pause);
    ::pthread_kill(reader, SIGUSR2);
    std::this_thread::sleep_for(pause);
    wrote = ::write(ends[1], ".bmp\nnext\n", 10);
    ::close(ends[1]);
  });
  use_console("");
  console.in = in;
  std::string line;
  const bool read = read_line(line);
  std::string next;
  const bool read_next = read_line(next);
  typist.join();
  ::sigaction(SIGUSR2, &saved, nullptr);
  console.in = stdin;
  std::fclose(in);
  EXPECT_TRUE(read);
  EXPECT_EQ(line, "pic.bmp");
  EXPECT_TRUE(read_next);
  EXPECT_EQ(next, "next");
}

}  // namespace
}  // namespace lumeter
