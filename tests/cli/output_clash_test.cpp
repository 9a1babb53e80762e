// Which files of a run clash: an output over an input or over another
// output, by device and inode for files there, by resolved path for files
// to be made; devices, pipes and links a made-up name is not written
// through never do.
#include "cli/output_clash.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/bmp_fixture.h"

namespace lumeter::cli {
namespace {

using testing::TempDir;
using testing::write_file;

// `text` with every @ replaced by `dir`.
std::string in_dir(const std::string& text, const std::string& dir) {
  std::string out;
  for (const char c : text) out += c == '@' ? dir : std::string(1, c);
  return out;
}

TEST(OutputClash, AnOutputClashesWithAnInputOrAnotherOutputThatIsTheSameFile) {
  TempDir temp;
  // The folder as the real path has it, for the names to be made.
  const std::string dir = std::filesystem::canonical(temp.path()).string();
  const auto at = [&](const std::string& name) { return dir + "/" + name; };
  for (const char* name : {"frame.bmp", "d.png", "p.csv", "r.txt"}) write_file(at(name), name);
  std::filesystem::create_directory(at("out"));
  write_file(at("out/a.txt"), "old\n");
  std::filesystem::create_hard_link(at("out/a.txt"), at("out/b.txt"));
  std::filesystem::create_hard_link(at("frame.bmp"), at("hard.bmp"));
  std::filesystem::create_symlink("frame.bmp", at("link.bmp"));
  std::filesystem::create_symlink(at("frame.bmp"), at("out/l.txt"));
  std::filesystem::create_symlink("out/made.txt", at("dangling"));
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0666), 0);

  using R = FileRole;
  struct File {
    R role;
    const char* name;  // in the folder, or absolute
    bool made_up = false;
  };
  const struct {
    std::vector<File> files;
    const char* clash;  // @ for the folder
  } cases[] = {
      {{{R::report, "new.txt"}, {R::plot, "new.txt"}},
       "the plot @/new.txt would replace the report @/new.txt"},
      // Of two outputs, the one written later replaces the other, whichever
      // is added first.
      {{{R::plot, "new.txt"}, {R::table, "new.txt"}},
       "the plot @/new.txt would replace the table @/new.txt"},
      {{{R::table, "r.txt"}, {R::plot, "out/../r.txt"}},
       "the plot @/out/../r.txt would replace the table @/r.txt"},
      {{{R::report, "gone/new/r.txt"}, {R::plot, "gone/./new/r.txt"}},
       "the plot @/gone/./new/r.txt would replace the report @/gone/new/r.txt"},
      {{{R::bitmap, "frame.bmp"}, {R::plot, "frame.bmp"}},
       "the plot @/frame.bmp would replace the bitmap @/frame.bmp"},
      {{{R::dark_frame, "d.png"}, {R::bitmap, "frame.bmp"}, {R::table, "d.png"}},
       "the table @/d.png would replace the dark frame @/d.png"},
      {{{R::positions, "p.csv"}, {R::table, "p.csv"}},
       "the table @/p.csv would replace the positions file @/p.csv"},
      // A name given is followed; a link or a hard link is the same file.
      {{{R::bitmap, "frame.bmp"}, {R::report, "link.bmp"}},
       "the report @/link.bmp would replace the bitmap @/frame.bmp"},
      {{{R::bitmap, "link.bmp"}, {R::report, "hard.bmp"}},
       "the report @/hard.bmp would replace the bitmap @/link.bmp"},
      {{{R::report, "dangling"}, {R::plot, "out/made.txt"}},
       "the plot @/out/made.txt would replace the report @/dangling"},
      // A name made up in a directory is not followed, and clashes with
      // another made up only as a hard link of it.
      {{{R::bitmap, "frame.bmp"}, {R::report, "out/l.txt", true}}, ""},
      {{{R::bitmap, "out/l.txt"}, {R::report, "frame.bmp", true}},
       "the report @/frame.bmp would replace the bitmap @/out/l.txt"},
      {{{R::plot, "out/c.txt"}, {R::report, "out/c.txt", true}},
       "the plot @/out/c.txt would replace the report @/out/c.txt"},
      {{{R::plot, "gone/x.txt"}, {R::report, "out/x.txt", true}, {R::report, "gone/x.txt", true}},
       "the plot @/gone/x.txt would replace the report @/gone/x.txt"},
      {{{R::report, "out/a.txt", true}, {R::report, "out/b.txt", true}},
       "the report @/out/b.txt would replace the report @/out/a.txt"},
      {{{R::report, "out/a.txt", true}, {R::report, "out/a.txt", true}}, ""},
      {{{R::report, "out/c.txt", true}, {R::report, "out/c.txt", true}}, ""},
      // Devices and pipes never clash; inputs never with each other; a
      // file not there is no input to replace.
      {{{R::report, "/dev/null"}, {R::plot, "/dev/null"}}, ""},
      {{{R::bitmap, "fifo"}, {R::report, "fifo"}, {R::plot, "fifo"}}, ""},
      {{{R::bitmap, "frame.bmp"}, {R::bitmap, "link.bmp"}, {R::dark_frame, "hard.bmp"}}, ""},
      {{{R::bitmap, "new.txt"}, {R::report, "new.txt"}}, ""},
      {{{R::bitmap, "frame.bmp"}, {R::report, "r.txt"}, {R::plot, "new.txt"}}, ""},
  };
  for (const auto& c : cases) {
    OutputClash clash;
    std::string context;
    for (const File& file : c.files) {
      const std::string path = file.name[0] == '/' ? file.name : at(file.name);
      context += std::string(" ") + file.name;
      if (file.role < R::report) {
        clash.input(file.role, path);
      } else {
        clash.output(file.role, path, file.made_up);
      }
    }
    EXPECT_EQ(clash.found(), in_dir(c.clash, dir)) << context;
  }
  // Nothing was made or changed on the way.
  EXPECT_FALSE(std::filesystem::exists(at("new.txt")));
  EXPECT_FALSE(std::filesystem::exists(at("out/made.txt")));
  EXPECT_EQ(testing::read_file(at("out/a.txt")), "old\n");
}

// A bitmap of - is standard input: the file it was redirected from, if any.
TEST(OutputClash, StandardInputIsTheFileItComesFrom) {
  TempDir temp;
  const std::string frame = temp.file("frame.bmp");
  write_file(frame, "BM");
  const int kept = ::dup(STDIN_FILENO);
  ASSERT_GE(kept, 0);
  const int file = ::open(frame.c_str(), O_RDONLY);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::dup2(file, STDIN_FILENO), STDIN_FILENO);
  ::close(file);
  OutputClash redirected;
  redirected.input(FileRole::bitmap, "-");
  redirected.output(FileRole::report, frame);
  OutputClash named;
  named.input(FileRole::positions, "-");
  named.output(FileRole::plot, frame);
  ASSERT_EQ(::dup2(kept, STDIN_FILENO), STDIN_FILENO);
  ::close(kept);
  EXPECT_EQ(redirected.found(), "the report " + frame + " would replace the bitmap -");
  // Only a bitmap of - is standard input.
  EXPECT_EQ(named.found(), "");
}

TEST(OutputClash, APathNotThereResolvesThroughTheNearestFolderThere) {
  TempDir temp;
  const std::string dir = std::filesystem::canonical(temp.path()).string();
  std::filesystem::create_directory(dir + "/real");
  std::filesystem::create_directory_symlink("real", dir + "/via");
  std::filesystem::create_symlink("real/target.txt", dir + "/dangling");
  const struct {
    const char* path;
    bool follow;
    const char* resolved;
  } cases[] = {
      {"@/via/x.txt", false, "@/real/x.txt"},
      {"@/via//./new/../y.txt", false, "@/real/y.txt"},
      {"@/via/gone/deeper/z.txt", false, "@/real/gone/deeper/z.txt"},
      {"@/dangling", true, "@/real/target.txt"},
      {"@/dangling", false, "@/dangling"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolved_path(in_dir(c.path, dir), c.follow), in_dir(c.resolved, dir)) << c.path;
  }
}

}  // namespace
}  // namespace lumeter::cli
