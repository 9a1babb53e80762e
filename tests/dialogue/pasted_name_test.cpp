#include "dialogue/pasted_name.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace lumeter {
namespace {

TEST(PastedName, ReadAsAShellWould) {
  struct Case {
    const char* typed;
    const char* name;
  };
  const Case cases[] = {
      // Dragged from a file manager: quoted, with a blank after it.
      {"'/home/u/frame 1.bmp' ", "/home/u/frame 1.bmp"},
      {"\t\"/home/u/frame 1.bmp\"\t ", "/home/u/frame 1.bmp"},
      // Inside quotes nothing else changes: no escapes, no home.
      {"'~/a\\ b.bmp'", "~/a\\ b.bmp"},
      {"\"it's.bmp\"", "it's.bmp"},
      // Backslash escapes, and ~/ for the home directory.
      {"/home/u/frame\\ 1.bmp", "/home/u/frame 1.bmp"},
      {"~/frames/a.bmp", "/home/u/frames/a.bmp"},
      {"  ~/my\\ frames/a\\\\b.bmp ", "/home/u/my frames/a\\b.bmp"},
      {"\\~/a.bmp", "~/a.bmp"},
      // Only a leading ~/, and only one pair of matching quotes.
      {"a~/b.bmp", "a~/b.bmp"},
      {"~user/a.bmp", "~user/a.bmp"},
      {"~", "~"},
      {"'a.bmp\"", "'a.bmp\""},
      {"''a.bmp''", "'a.bmp'"},
      {"'", "'"},
      {"''", ""},
      // A backslash at the end escapes nothing and stays.
      {"a.bmp\\", "a.bmp\\"},
      {" \t ", ""},
      {"plain.bmp", "plain.bmp"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unpasted_name(c.typed, "/home/u"), c.name) << "typed: [" << c.typed << "]";
  }
  // Without a home directory ~/ stays as it is.
  EXPECT_EQ(unpasted_name("~/a\\ b.bmp", ""), "~/a b.bmp");
}

TEST(PastedName, HomeFromTheEnvironmentOrThePasswordDatabase) {
  const char* saved = std::getenv("HOME");
  const std::string kept = saved != nullptr ? saved : "";
  ::setenv("HOME", "/somewhere/else", 1);
  EXPECT_EQ(home_directory(), "/somewhere/else");
  // Unset or empty: the password database's entry of the user.
  const passwd* entry = ::getpwuid(::getuid());
  const std::string expected = entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
  ::setenv("HOME", "", 1);
  EXPECT_EQ(home_directory(), expected);
  ::unsetenv("HOME");
  EXPECT_EQ(home_directory(), expected);
  if (saved != nullptr) ::setenv("HOME", kept.c_str(), 1);
}

}  // namespace
}  // namespace lumeter
