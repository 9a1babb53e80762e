// Files of several pictures (PNM frames, TIFF pages) through the real binary:
// a picture each, named FILE[N], with a report each in a directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/bmp_fixture.h"
#include "support/png_chunks.h"
#include "support/process.h"

namespace lumeter {
namespace {

using testing::ChildResult;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Frames of 2 x 1 grey pixels, each frame's levels `first` and `first + 1`.
std::string pgm_frames(int frames) {
  std::string out;
  for (int f = 0; f < frames; ++f) {
    out += "P5\n2 1\n255\n";
    out += static_cast<char>(10 * f);
    out += static_cast<char>(10 * f + 1);
  }
  return out;
}

// An uncompressed little-endian TIFF of `pages` pages of 1 x 1 grey byte.
std::string tiff_pages(int pages) {
  const auto le = [](std::uint32_t v, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
  };
  std::string out = "II*" + std::string(1, '\0') + le(8, 4);
  for (int p = 0; p < pages; ++p) {
    const auto ifd = static_cast<std::uint32_t>(out.size());
    const std::uint32_t pixel = ifd + 2 + 8 * 12 + 4;
    const std::uint32_t next = p + 1 < pages ? pixel + 2 : 0;
    const std::uint16_t tags[][3] = {{256, 4, 1}, {257, 4, 1}, {258, 3, 8}, {259, 3, 1},
                                     {262, 3, 1}, {273, 4, 0}, {278, 4, 1}, {279, 4, 1}};
    out += le(8, 2);
    for (const auto& tag : tags) {
      out += le(tag[0], 2) + le(tag[1], 2) + le(1, 4);
      out += tag[0] == 273
                 ? le(pixel, 4)
                 : le(tag[2], tag[1] == 3 ? 2 : 4) + std::string(tag[1] == 3 ? 2 : 0, '\0');
    }
    out += le(next, 4);
    out += static_cast<char>(100 + p);
    out += '\0';
  }
  return out;
}

using testing::big_endian;
using testing::png_chunk;

class CameraForms : public ::testing::Test {
 protected:
  ChildResult run(std::vector<std::string> arguments, const std::string& input = "") {
    testing::RunLimits limits;
    limits.arguments = std::move(arguments);
    return testing::run_limited(dir_.path().string(), input, limits);
  }
  TempDir dir_;
};

TEST_F(CameraForms, EveryPictureOfAFileIsAFrameOfItsOwn) {
#if !defined(LUMETER_PNG_TIFF)
  GTEST_SKIP() << "a build without libpng and libtiff";
#endif
  write_file(dir_.file("frames.pgm"), pgm_frames(3));
  write_file(dir_.file("pages.tif"), tiff_pages(2));
  const ChildResult summary = run({"-s", "-f", "csv", "frames.pgm", "pages.tif"});
  EXPECT_EQ(summary.status, 0) << summary.error;
  std::vector<std::string> files;
  for (std::size_t at = summary.output.find('\n'); at != std::string::npos;
       at = summary.output.find('\n', at + 1)) {
    const std::size_t comma = summary.output.find(',', at + 1);
    if (comma != std::string::npos) files.push_back(summary.output.substr(at + 1, comma - at - 1));
  }
  EXPECT_EQ(files, (std::vector<std::string>{"frames.pgm[1]", "frames.pgm[2]", "frames.pgm[3]",
                                             "pages.tif[1]", "pages.tif[2]"}));
  EXPECT_NE(summary.output.find("\nframes.pgm[3],2,1,41,21,2,1,0,"), std::string::npos)
      << summary.output;
  EXPECT_NE(summary.output.find("\npages.tif[2],1,1,101,101,1,1,0,"), std::string::npos)
      << summary.output;

  // A report each in a directory, STEM-N, N as wide as the count.
  write_file(dir_.file("ten.pgm"), pgm_frames(10));
  const ChildResult reports = run({"-q", "-c", "-f", "list", "-o", "out/", "ten.pgm", "pages.tif"});
  EXPECT_EQ(reports.status, 0) << reports.error;
  EXPECT_EQ(read_file(dir_.file("out/ten-07.txt")),
            "Image file name: ten.pgm[7]\nImage width: 2 pixels\nImage height: 1 pixels\n\n"
            "{60,61}\n");
  EXPECT_EQ(read_file(dir_.file("out/pages-2.txt")),
            "Image file name: pages.tif[2]\nImage width: 1 pixels\nImage height: 1 pixels\n\n"
            "{101}\n");
  EXPECT_TRUE(std::filesystem::exists(dir_.file("out/ten-10.txt")));
  EXPECT_FALSE(std::filesystem::exists(dir_.file("out/ten-1.txt")));
}

// A stack whose last directory leads back to an earlier one (itself
// included): each directory is a page once, whether the loop closes within
// the first few thousand pages or past them.
TEST_F(CameraForms, AStackWhoseDirectoriesLoopHasEachPageOnce) {
#if !defined(LUMETER_PNG_TIFF)
  GTEST_SKIP() << "a build without libpng and libtiff";
#endif
  struct Case {
    int pages, back_to;  // the page (from 0) the last one's next directory is
  };
  for (const Case& c :
       {Case{5, 1}, Case{5, 4}, Case{5000, 2}, Case{9000, 4500}, Case{9000, 8999}}) {
    std::string stack = tiff_pages(c.pages);
    // Each page is 104 bytes from offset 8; its next directory's offset 98
    // bytes into it.
    const auto page_at = [](int page) { return static_cast<std::uint32_t>(8 + 104 * page); };
    for (int i = 0; i < 4; ++i) {
      stack[page_at(c.pages - 1) + 98 + i] =
          static_cast<char>((page_at(c.back_to) >> (8 * i)) & 0xFF);
    }
    write_file(dir_.file("loop.tif"), stack);
    const std::string context =
        std::to_string(c.pages) + " pages, back to " + std::to_string(c.back_to);
    const ChildResult summary = run({"-q", "-s", "loop.tif"});
    EXPECT_EQ(summary.status, 0) << context << "\n" << summary.error;
    EXPECT_EQ(std::count(summary.output.begin(), summary.output.end(), '\n'), c.pages + 1)
        << context;
    const std::string last = "\nloop.tif[" + std::to_string(c.pages) + "]\t1\t1\t";
    EXPECT_NE(summary.output.find(last), std::string::npos) << context;
  }
}

TEST_F(CameraForms, SeveralPicturesKeepTheRulesOfSeveralBitmaps) {
#if !defined(LUMETER_PNG_TIFF)
  GTEST_SKIP() << "a build without libpng and libtiff";
#endif
  write_file(dir_.file("frames.pgm"), pgm_frames(2));
  write_file(dir_.file("frames-1.pgm"), pgm_frames(1));
  // One file of reports for several pictures: refused once, for the file.
  const ChildResult one = run({"-c", "-o", "one.txt", "frames.pgm"});
  EXPECT_EQ(one.error,
            "lumeter: frames.pgm: several bitmaps need -o to name a directory (end it with / "
            "to create it)\n");
  EXPECT_EQ(one.status, 1);
  EXPECT_FALSE(std::filesystem::exists(dir_.file("one.txt")));
  // A page's report name that another bitmap's takes: the later is refused.
  const ChildResult both = run({"-q", "-c", "-o", "out/", "frames-1.pgm", "frames.pgm"});
  EXPECT_EQ(both.error,
            "lumeter: frames.pgm[1]: two bitmaps would write the same report "
            "frames-1.txt\n");
  EXPECT_EQ(both.status, 1);
  EXPECT_TRUE(std::filesystem::exists(dir_.file("out/frames-2.txt")));
  // A name without the page: every picture after the first is refused, and
  // those of another file whose names differ are written.
  write_file(dir_.file("three.pgm"), pgm_frames(3));
  const ChildResult same = run({"-q", "-c", "-o", "same/", "--name={stem}.{ext}", "three.pgm",
                                "frames.pgm", "frames-1.pgm"});
  EXPECT_EQ(same.error,
            "lumeter: three.pgm[2]: two bitmaps would write the same report three.txt\n"
            "lumeter: three.pgm[3]: two bitmaps would write the same report three.txt\n"
            "lumeter: frames.pgm[2]: two bitmaps would write the same report frames.txt\n");
  EXPECT_EQ(same.status, 1);
  EXPECT_EQ(read_file(dir_.file("same/three.txt")).substr(0, 30),
            "Image file name: three.pgm[1]\n");
  EXPECT_TRUE(std::filesystem::exists(dir_.file("same/frames-1.txt")));
  // From a pipe: a TIFF is refused; a PNM's first picture is measured.
  ASSERT_EQ(::mkfifo(dir_.file("in.tif").c_str(), 0600), 0);
  std::thread writer([&] {
    const int fd = ::open(dir_.file("in.tif").c_str(), O_WRONLY);
    if (fd < 0) return;
    const std::string bytes = tiff_pages(1);
    // The reader may stop early: a write to a pipe no one reads fails.
    ::signal(SIGPIPE, SIG_IGN);
    [[maybe_unused]] const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    ::close(fd);
  });
  const ChildResult tiff = run({"-c", "in.tif"});
  writer.join();
  EXPECT_EQ(tiff.error, "lumeter: in.tif: a TIFF file cannot be read from a pipe\n");
  EXPECT_EQ(tiff.status, 1);
  const ChildResult pnm = run({"-q", "-c", "-f", "list", "-"}, pgm_frames(2));
  EXPECT_EQ(pnm.output,
            "Image file name: -\nImage width: 2 pixels\nImage height: 1 pixels\n\n{0,1}\n");
}

// After a picture of a PNM file, anything but white space and NUL bytes is
// a later picture: one whose header is broken is a frame refused as a TIFF
// page of an unread form is, the pictures before it measured.
TEST_F(CameraForms, ABrokenLaterPnmHeaderIsAFrameRefused) {
  const std::string first = pgm_frames(1);
  const std::string third = "P5\n2 1\n255\n\x05\x06";
  const struct {
    std::string what, header, reason;
  } broken[] = {
      {"maxval 0", "P5\n2 1\n0\n\x01\x02", "bitmap form not supported (PNM header)"},
      {"a width x", "P5\nx 1\n255\n\x01\x02", "bitmap form not supported (PNM header)"},
      {"a plain P2", "\nP2\n2 1\n255\n1 2\n", "bitmap form not supported (PNM header)"},
      {"a header cut short", "P6\n2 1\n25", "bitmap form not supported (PNM header)"},
      {"no P", std::string("\n\0", 2) + "xP5\n2 1\n255\n\x01\x02",
       "bitmap form not supported (PNM header)"},
      {"a width 0", "P5\n0 1\n255\n", "image size not supported"},
  };
  for (const auto& c : broken) {
    write_file(dir_.file("s.pgm"), first + c.header + third);
    const ChildResult result = run({"-s", "-f", "csv", "s.pgm"});
    EXPECT_EQ(result.error, "lumeter: s.pgm[2]: " + c.reason + "\n") << c.what;
    EXPECT_EQ(result.status, 1) << c.what;
    const std::size_t line = result.output.find('\n') + 1;
    EXPECT_EQ(result.output.substr(line, result.output.find(',', line) - line + 7),
              "s.pgm[1],2,1,1,")
        << c.what;
    EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 2) << c.what;
  }
  // White space and NUL bytes after the last picture are passed over; white
  // space before a P is part of the gap between two pictures.
  const struct {
    std::string what, after;
    std::vector<std::string> files;
  } passed[] = {
      {"a newline", "\n", {"s.pgm,"}},
      {"white space", " \t\r\n\v\f", {"s.pgm,"}},
      {"NUL bytes", std::string(3, '\0'), {"s.pgm,"}},
      {"both, mixed", std::string("\n\0 \0\n", 5), {"s.pgm,"}},
      {"white space, then a picture", " \n\t" + third, {"s.pgm[1],", "s.pgm[2],2,1,11,"}},
  };
  for (const auto& c : passed) {
    write_file(dir_.file("s.pgm"), first + c.after);
    const ChildResult result = run({"-s", "-f", "csv", "s.pgm"});
    EXPECT_EQ(result.error, "") << c.what;
    EXPECT_EQ(result.status, 0) << c.what;
    EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'),
              static_cast<std::ptrdiff_t>(c.files.size() + 1))
        << c.what;
    for (const std::string& file : c.files) {
      EXPECT_NE(result.output.find("\n" + file), std::string::npos) << c.what << ": " << file;
    }
  }
}

// Small files that claim 300000 x 300000 pixels of 16 bits: the passes
// that hold the picture are refused by the memory check at once, the
// totals run through the missing rows as one.
TEST_F(CameraForms, HugeClaimsAreRefusedByTheMemoryCheck) {
#if !defined(LUMETER_PNG_TIFF)
  GTEST_SKIP() << "a build without libpng and libtiff";
#endif
  const std::uint32_t side = 300000;
  write_file(dir_.file("huge.pgm"), "P5\n300000 300000\n65535\n");
  // An IDAT of one deflate block that ends at once, which libpng takes as
  // rows cut short.
  const std::string ihdr = big_endian(side) + big_endian(side) + std::string("\x10\0\0\0\0", 5);
  write_file(dir_.file("huge.png"),
             "\x89PNG\r\n\x1a\n" + png_chunk("IHDR", ihdr) +
                 png_chunk("IDAT", std::string("\x78\x9c\x03\0\0\0\0\x01", 8)) +
                 png_chunk("IEND", ""));
  std::string tiff = tiff_pages(1);
  // Width and height of the one page: 300000 each.
  const auto at = [&](std::size_t entry) { return 8 + 2 + 12 * entry + 8; };
  for (const std::size_t entry : {std::size_t{0}, std::size_t{1}}) {
    for (int i = 0; i < 4; ++i) tiff[at(entry) + i] = static_cast<char>((side >> (8 * i)) & 0xFF);
  }
  write_file(dir_.file("huge.tif"), tiff);
  for (const char* name : {"huge.pgm", "huge.png", "huge.tif"}) {
    // The PNG's few coded bytes cannot hold its rows: it is refused as cut
    // short in every pass, before the memory check.
    const bool coded = std::string(name) == "huge.png";
    for (const std::vector<std::string>& pass :
         {std::vector<std::string>{"-s"}, {"-p"}, {"-c", "-m"}, {"-c"}}) {
      if (pass.size() == 1 && pass[0] == "-c" && !coded) continue;
      std::vector<std::string> arguments = pass;
      arguments.insert(arguments.begin(), "-q");
      arguments.push_back(name);
      const ChildResult result = run(arguments);
      EXPECT_EQ(result.error,
                std::string("lumeter: ") + name +
                    (coded ? ": the file is cut short: its coded data holds at most 1 of its "
                             "300000 rows\n"
                           : ": not enough memory for this image\n"))
          << pass[0];
      EXPECT_EQ(result.status, 1) << name << " " << pass[0];
    }
    if (coded) continue;
    const ChildResult totals = run({"-q", "-c", "-f", "csv", "-v", "intensity", name});
    EXPECT_EQ(totals.status, 0) << name << ": " << totals.error;
    EXPECT_EQ(std::count(totals.output.begin(), totals.output.end(), '\n'), side + 1) << name;
    // Missing samples count 0 with 16 bits, -1 with 8 (the TIFF's).
    EXPECT_EQ(totals.output.substr(0, totals.output.find('\n', 17) + 1),
              std::string("column,intensity\n1,") +
                  (std::string(name) == "huge.tif" ? "-300000\n" : "0\n"))
        << name;
  }
}

TEST_F(CameraForms, AStackIsADarkFrameOnlyByAPageNamed) {
  // Frames of 0 1, 10 11 and 20 21 under one of 50 51; pages of 100, 101
  // and 102 under a picture of 150.
  write_file(dir_.file("frames.pgm"), pgm_frames(3));
  write_file(dir_.file("spot.pgm"), "P5\n2 1\n255\n\x32\x33");
  write_file(dir_.file("lit.pgm[2]"), pgm_frames(1));
  const bool tiff =
#if defined(LUMETER_PNG_TIFF)
      true;
#else
      false;
#endif
  write_file(dir_.file("pages.tif"), tiff_pages(3));
  write_file(dir_.file("one.pgm"), "P5\n1 1\n255\n\x96");
  const struct {
    std::string dark, bitmap;
    std::string total;  // empty: refused with `error`
    std::string error;
  } cases[] = {
      {"frames.pgm", "spot.pgm", "",
       "lumeter: frames.pgm: dark frame of 3 pictures: name one as frames.pgm[N]\n"},
      {"frames.pgm[2]", "spot.pgm", "80", ""},
      {"frames.pgm[3]", "spot.pgm", "60", ""},
      {"frames.pgm[4]", "spot.pgm", "", "lumeter: frames.pgm[4]: no picture 4 in the file\n"},
      {"frames.pgm[0]", "spot.pgm", "",
       "lumeter: frames.pgm[0]: could not open file: No such file or directory\n"},
      // A file named so is that file.
      {"lit.pgm[2]", "spot.pgm", "100", ""},
      {"pages.tif", "one.pgm", "",
       "lumeter: pages.tif: dark frame of 3 pictures: name one as pages.tif[N]\n"},
      {"pages.tif[1]", "one.pgm", "50", ""},
      {"pages.tif[3]", "one.pgm", "48", ""},
  };
  for (const auto& c : cases) {
    if (!tiff && c.dark.starts_with("pages.tif")) continue;
    SCOPED_TRACE(c.dark);
    const ChildResult result = run({"-q", "-s", "-f", "csv", "--dark=" + c.dark, c.bitmap});
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(result.status, c.total.empty() ? 1 : 0);
    const std::string line = '\n' + c.bitmap + ',' + std::to_string(c.bitmap == "one.pgm" ? 1 : 2) +
                             ",1," + c.total + ',';
    EXPECT_EQ(result.output.find(line) != std::string::npos, !c.total.empty()) << result.output;
  }
}

}  // namespace
}  // namespace lumeter
