/*
 * Checks that make_directories builds nested paths, accepts existing ones, respects the umask and
 * fails with ENOTDIR where a file is in the way.
 */
#include "sys/directories.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "support/bmp_fixture.h"

namespace lumeter {
namespace {

TEST(Directories, MakesEveryMissingPartAndKeepsWhatIsThere) {
  testing::TempDir dir;
  // The doubled and the trailing slash must not count as parts.
  const std::string deep = dir.file("a/b//c/");
  ASSERT_TRUE(make_directories(deep));
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("a/b/c")));
  // There already: nothing to do.
  EXPECT_TRUE(make_directories(dir.file("a/b")));
  // Mode 0777 less the umask.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat info {};
  ASSERT_EQ(::stat(dir.file("a/b").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0777 & ~mask);
  // A file in the way.
  std::ofstream(dir.file("a/file")) << "x";
  // Cleared so that an earlier error cannot pass for the expected one.
  errno = 0;
  EXPECT_FALSE(make_directories(dir.file("a/file/d/")));
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_FALSE(make_directories(dir.file("a/file")));
  EXPECT_EQ(errno, ENOTDIR);
}

}  // namespace
}  // namespace lumeter
