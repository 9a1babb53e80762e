// The jobs of a command line: a bitmap each, a page each of a file of
// several, found by a look at the headers before any is measured.
#include "engine/job_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/bmp_fixture.h"

namespace lumeter {
namespace {

using testing::TempDir;
using testing::write_file;

using testing::one_pixel_pgm_frames;

// The three pages take jobs 0 to 2 and the other five arguments one job each, 8 in all. A missing
// file, a text file and a directory keep their jobs too.
TEST(JobList, AJobEachPageAndOneEachOtherArgument) {
  TempDir dir;
  write_file(dir.file("one.pgm"), one_pixel_pgm_frames(1));
  write_file(dir.file("three.pgm"), one_pixel_pgm_frames(3));
  write_file(dir.file("text.pgm"), "not a bitmap\n");
  const std::vector<std::string> bitmaps = {
      dir.file("three.pgm"), dir.file("missing.pgm"), "-",
      dir.file("text.pgm"),  dir.file("one.pgm"),     dir.path()};
  const JobList jobs(bitmaps);
  ASSERT_EQ(jobs.count(), 8u);
  // Only a file of several pictures has page numbers added: `one.pgm` keeps its plain name.
  const std::vector<std::string> names = {
      bitmaps[0] + "[1]", bitmaps[0] + "[2]", bitmaps[0] + "[3]", bitmaps[1], "-",
      bitmaps[3],         bitmaps[4],         bitmaps[5]};
  const std::vector<std::size_t> arguments = {0, 0, 0, 1, 2, 3, 4, 5};
  for (std::size_t i = 0; i < jobs.count(); ++i) {
    EXPECT_EQ(jobs.name_of(i), names[i]) << i;
    EXPECT_EQ(jobs.argument_of(i), arguments[i]) << i;
  }
  // Takes an argument's index and gives a job's: argument 4 comes after 3 + 1 + 1 + 1 jobs.
  EXPECT_EQ(jobs.first_of(4), 6u);
  EXPECT_EQ(jobs.pages_of(0), 3u);
  EXPECT_EQ(jobs.pages_of(4), 1u);
  // Only what could be read has a form.
  EXPECT_TRUE(jobs.probe(0).form);
  // Probes go by argument, not by job: 3 is the text file, whereas job 3 is the missing one.
  EXPECT_FALSE(jobs.probe(3).form);
  EXPECT_EQ(jobs.probe(0).page_offsets.size(), 3u);
}

TEST(JobList, ManyBitmapsLookedAtInThreadsKeepTheirOrder) {
  TempDir dir;
  // Past the count from which the headers are looked at in several threads.
  std::vector<std::string> bitmaps;
  for (int i = 0; i < 300; ++i) {
    bitmaps.push_back(dir.file(std::to_string(i) + ".pgm"));
    // Page counts run 1, 2, 3, 1 and so on, so results put in the wrong place would shift the
    // first jobs checked below: argument 4 must start at job 1 + 2 + 3 + 1 = 7.
    write_file(bitmaps.back(), one_pixel_pgm_frames(1 + i % 3));
  }
  const JobList jobs(bitmaps);
  std::size_t job = 0;
  for (std::size_t argument = 0; argument < bitmaps.size(); ++argument) {
    ASSERT_EQ(jobs.first_of(argument), job);
    ASSERT_EQ(jobs.pages_of(argument), 1 + argument % 3);
    job += 1 + argument % 3;
  }
  EXPECT_EQ(jobs.count(), job);
  EXPECT_EQ(jobs.argument_of(job - 1), bitmaps.size() - 1);
}

TEST(JobList, SmallPicturesOnlyWhenEveryFileIsReadAndSmall) {
  TempDir dir;
  write_file(dir.file("small.pgm"), one_pixel_pgm_frames(2));
  write_file(dir.file("wide.pgm"), std::string("P5\n4 1\n255\n") + std::string(4, '\0'));
  const std::vector<std::string> small = {dir.file("small.pgm")};
  const std::vector<std::string> mixed = {dir.file("small.pgm"), dir.file("wide.pgm")};
  const std::vector<std::string> unread = {dir.file("small.pgm"), "-"};
  // The bound is exclusive and holds for each picture, not for their sum: two pictures of one
  // pixel pass under 2 but not under 1.
  EXPECT_TRUE(JobList(small).only_pictures_under(2));
  EXPECT_FALSE(JobList(small).only_pictures_under(1));
  EXPECT_TRUE(JobList(mixed).only_pictures_under(5));
  EXPECT_FALSE(JobList(mixed).only_pictures_under(4));
  // Standard input is not read ahead, so its size is unknown and even a generous bound gives
  // false.
  EXPECT_FALSE(JobList(unread).only_pictures_under(1000));
}

}  // namespace
}  // namespace lumeter
