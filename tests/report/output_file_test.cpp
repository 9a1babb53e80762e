#include "report/output_file.h"

#include <gtest/gtest.h>

#include "support/bmp_fixture.h"

namespace lumeter {
namespace {

using testing::TempDir;

TEST(OutputFile, CreatesOnlyWhatDoesNotExist) {
  TempDir dir;
  const std::string path = dir.file("report.txt");
  auto created = OutputFile::open(path, OutputFile::Mode::create_new);
  ASSERT_TRUE(created);
  created->text().put("first\n");
  EXPECT_TRUE(created->close());
  EXPECT_FALSE(OutputFile::open(path, OutputFile::Mode::create_new));
  EXPECT_EQ(testing::read_file(path), "first\n");

  auto appended = OutputFile::open(path, OutputFile::Mode::append);
  ASSERT_TRUE(appended);
  appended->text().put("second\n");
  EXPECT_TRUE(appended->close());
  EXPECT_EQ(testing::read_file(path), "first\nsecond\n");
}

TEST(OutputFile, ExistenceIsAnyEntryOfThatName) {
  TempDir dir;
  EXPECT_FALSE(path_exists(dir.file("missing")));
  EXPECT_TRUE(path_exists(dir.path().string()));
  std::filesystem::create_symlink(dir.file("nowhere"), dir.file("dangling"));
  EXPECT_TRUE(path_exists(dir.file("dangling")));
  EXPECT_FALSE(OutputFile::open(dir.file("dangling"), OutputFile::Mode::create_new));
}

TEST(OutputFile, FailedWritesAreReportedByClose) {
  auto full = OutputFile::open("/dev/full", OutputFile::Mode::overwrite);
  ASSERT_TRUE(full);
  full->text().put("data that cannot land\n");
  EXPECT_FALSE(full->close());
}

TEST(OutputFile, DestructorKeepsWhatWasWritten) {
  TempDir dir;
  {
    auto file = OutputFile::open(dir.file("kept.txt"), OutputFile::Mode::create_new);
    ASSERT_TRUE(file);
    file->text().put("half a report");
  }
  EXPECT_EQ(testing::read_file(dir.file("kept.txt")), "half a report");
}

}  // namespace
}  // namespace lumeter
