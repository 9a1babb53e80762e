// A bitmap file on disk is read through mapped windows of its pages. These
// tests hold that reading to what the block reader gives for the same bytes:
// at the edges of pages and windows, when the system refuses to map, and when
// the file shrinks while a pass reads it, which must end no run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "bmp/bitmap_file.h"
#include "bmp/file_window.h"
#include "bmp/header.h"
#include "bmp/mapped_window.h"
#include "bmp/pixel_form.h"
#include "bmp/pixel_scanner.h"
#include "measure/measure.h"
#include "measure/profile.h"
#include "measure/row_measure.h"
#include "support/bmp_fixture.h"

namespace lumeter {
namespace {

constexpr std::uint32_t kWidth = 700, kHeight = 24;  // rows of 2100 bytes, 12 pages and more

std::string picture(std::uint32_t width, std::uint32_t height) {
  std::vector<int> values;
  for (std::uint32_t i = 0; i < width * height; ++i)
    values.push_back(static_cast<int>(i * 7 % 766));
  return testing::bmp_from_intensities(static_cast<std::int32_t>(width),
                                       static_cast<std::int32_t>(height), values);
}

PixelLayout layout_of(std::uint32_t width, std::uint32_t height) {
  PixelLayout layout;
  layout.width = width;
  layout.height = height;
  return layout;
}

// What a scan hands out: each scanned pixel's intensity, in picture order,
// the pixels handed out more than once, and the saturated pixels. (Pieces
// end where the bytes at hand end, which differs between the readers.)
std::vector<std::int64_t> scan(BitmapFile& file, const PixelLayout& layout, std::uint32_t first,
                               std::uint32_t count, std::size_t block, std::uint32_t join = 1) {
  constexpr std::int64_t kUnseen = 9999;
  std::vector<std::int64_t> seen(std::uint64_t{layout.width} * layout.height, kUnseen);
  std::int64_t again = 0;
  std::uint64_t saturated = 0;
  PixelScanner scanner(file, layout, first, count, block);
  scanner.count_saturated(&saturated);
  scanner.join_rows(join);
  PixelPiece piece;
  std::vector<std::int32_t> values;
  while (scanner.next(piece)) {
    const std::uint32_t top = piece.first_picture_row(layout);
    for (std::uint32_t r = top; r < top + piece.rows; ++r) {
      values.assign(piece.pixels, bmp::kMissingPixel);
      if (piece.rows == 1) piece_intensities(piece, values.data());
      if (piece.rows > 1 && piece.bytes != nullptr) {
        // Joined rows: row i in file order at bytes + i * stride.
        PixelPiece one = piece;
        const std::uint32_t i = layout.top_down ? r - top : top + piece.rows - 1 - r;
        one.rows = 1;
        one.bytes = piece.bytes + i * piece.stride;
        piece_intensities(one, values.data());
      }
      for (std::uint32_t p = 0; p < piece.pixels; ++p) {
        std::int64_t& at = seen[std::uint64_t{r} * layout.width + piece.first_pixel + p];
        again += at != kUnseen;
        at = values[p];
      }
    }
  }
  seen.push_back(again);
  seen.push_back(static_cast<std::int64_t>(saturated));
  return seen;
}

std::vector<std::int64_t> row_totals_of(const std::string& bytes, const PixelLayout& layout) {
  BitmapFile file = BitmapFile::from_bytes(bytes);
  std::vector<std::int64_t> totals(layout.height);
  row_totals(file, layout, totals);
  return totals;
}

void shrink(const std::string& path, off_t size) { ASSERT_EQ(::truncate(path.c_str(), size), 0); }

// Mappings refused for as long as it lives.
struct RefusedMappings {
  RefusedMappings() { MappedWindow::refuse_for_testing(true); }
  ~RefusedMappings() { MappedWindow::refuse_for_testing(false); }
};

TEST(MappedReading, GivesWhatTheBlockReaderGivesAtEveryPageEdge) {
  const std::string whole = picture(kWidth, kHeight);
  const PixelLayout layout = layout_of(kWidth, kHeight);
  const std::size_t page = MappedWindow::page_bytes();
  std::vector<std::size_t> sizes = {0, 54, 54 + 2100 * 5 + 7, whole.size()};
  for (std::size_t edge = page; edge < whole.size(); edge += page) {
    sizes.insert(sizes.end(), {edge - 1, edge, edge + 1});
  }
  testing::TempDir dir;
  const std::string path = dir.file("frame.bmp");
  // Windows of one page, of two pages and a bit (not a whole number of
  // pixels), and of four pages; files of two windows and more are mapped.
  const std::uint64_t mappings = MappedWindow::mappings_made();
  for (std::size_t block : {std::size_t{64}, std::size_t{1001}, std::size_t{2000}}) {
    for (std::size_t size : sizes) {
      const std::string bytes = whole.substr(0, size);
      testing::write_file(path, bytes);
      for (const auto& [first, count] : {std::pair{0u, kWidth}, std::pair{3u, 40u}}) {
        const std::string context = "block " + std::to_string(block) + ", " + std::to_string(size) +
                                    " bytes, from " + std::to_string(first);
        BitmapFile in_memory = BitmapFile::from_bytes(bytes);
        std::optional<BitmapFile> on_disk = BitmapFile::open(path);
        ASSERT_TRUE(on_disk && on_disk->mappable()) << context;
        EXPECT_EQ(scan(*on_disk, layout, first, count, block),
                  scan(in_memory, layout, first, count, block))
            << context;
        EXPECT_EQ(scan(*on_disk, layout, first, count, block, 4),
                  scan(in_memory, layout, first, count, block))
            << context << ", rows joined";
        std::vector<std::int64_t> mapped(kWidth), read(kWidth);
        column_totals(*on_disk, layout, mapped);
        column_totals(in_memory, layout, read);
        EXPECT_EQ(mapped, read) << context << ": column totals";
        EXPECT_TRUE(on_disk->mappable()) << context << ": a mapping failed";
        EXPECT_FALSE(on_disk->take_lost_page()) << context;
      }
    }
  }
  EXPECT_GT(MappedWindow::mappings_made(), mappings + 100);
}

TEST(MappedReading, ReadsByPreadWhenTheSystemWillNotMap) {
  const std::string whole = picture(kWidth, kHeight);
  const PixelLayout layout = layout_of(kWidth, kHeight);
  testing::TempDir dir;
  const std::string path = dir.file("frame.bmp");
  testing::write_file(path, whole);
  BitmapFile in_memory = BitmapFile::from_bytes(whole);
  const std::vector<std::int64_t> expected = scan(in_memory, layout, 0, kWidth, 1001);
  RefusedMappings refused;
  std::optional<BitmapFile> on_disk = BitmapFile::open(path);
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(scan(*on_disk, layout, 0, kWidth, 1001), expected);
  EXPECT_FALSE(on_disk->mappable());
  EXPECT_FALSE(on_disk->take_lost_page());
}

TEST(MappedReading, TellsSmallPagesFromLargeFoliesByTheFaultsOfAWindow) {
  constexpr std::uint64_t window = std::uint64_t{8} << 20;
  // Faults an 8 MiB window took here: 128 in 4 KiB pages, 4 to 32 in the
  // large folios of a file read back after eviction.
  const std::pair<std::uint64_t, bool> cases[] = {{128, true}, {65, true}, {64, false},
                                                  {32, false}, {4, false}, {0, false}};
  for (const auto& [faults, small] : cases) {
    EXPECT_EQ(FileWindow::small_pages(faults, window), small) << faults << " faults";
  }
}

TEST(MappedReading, AFileFoundInSmallPagesIsReadByPreadAndInLargeFoliosMappedEvenSparsely) {
  // Rows of 18 KiB, read sparsely when a pass takes a few pixels of each.
  constexpr std::uint32_t width = 6000, height = 6;
  const std::string whole = picture(width, height);
  const PixelLayout layout = layout_of(width, height);
  testing::TempDir dir;
  const std::string path = dir.file("frame.bmp");
  testing::write_file(path, whole);
  BitmapFile in_memory = BitmapFile::from_bytes(whole);
  for (const auto pages : {BitmapFile::CachePages::small, BitmapFile::CachePages::large}) {
    const bool small = pages == BitmapFile::CachePages::small;
    for (const auto& [first, count] : {std::pair{0u, width}, std::pair{5000u, 3u}}) {
      std::optional<BitmapFile> on_disk = BitmapFile::open(path);
      ASSERT_TRUE(on_disk);
      on_disk->found_cache_pages(pages);
      const std::uint64_t mappings = MappedWindow::mappings_made();
      EXPECT_EQ(scan(*on_disk, layout, first, count, 1001),
                scan(in_memory, layout, first, count, 1001))
          << small << " from " << first;
      EXPECT_EQ(MappedWindow::mappings_made() > mappings, !small) << small << " from " << first;
      EXPECT_EQ(on_disk->mappable(), !small);
    }
  }
}

TEST(MappedReading, APassJudgesThePagesOfTheFileByAProbeWindow) {
  // 10 MB in blocks of 512 KiB: a window of 4 MiB, then a probe window of
  // 2 MiB, judged.
  constexpr std::uint32_t width = 2400, height = 1400;
  const std::string whole = picture(width, height);
  const PixelLayout layout = layout_of(width, height);
  testing::TempDir dir;
  const std::string path = dir.file("frame.bmp");
  testing::write_file(path, whole);
  std::optional<BitmapFile> on_disk = BitmapFile::open(path);
  ASSERT_TRUE(on_disk);
  BitmapFile in_memory = BitmapFile::from_bytes(whole);
  EXPECT_EQ(scan(*on_disk, layout, 0, width, 512 << 10),
            scan(in_memory, layout, 0, width, 512 << 10));
  // Which it is depends on how the page cache took the file in.
  const BitmapFile::CachePages found = on_disk->cache_pages();
  EXPECT_NE(found, BitmapFile::CachePages::unknown);
  EXPECT_EQ(on_disk->mappable(), found == BitmapFile::CachePages::large);
  // A second pass reads it as the first found it, with the same result.
  EXPECT_EQ(scan(*on_disk, layout, 0, width, 512 << 10),
            scan(in_memory, layout, 0, width, 512 << 10));
  EXPECT_FALSE(on_disk->take_lost_page());
}

TEST(MappedReading, WindowsOfALargeFileCoverWholeHugePages) {
  // 20 MiB: windows of 8 MiB, which begin and end on a huge page.
  const std::uint64_t huge = MappedWindow::huge_page_bytes();
  if (huge > (std::uint64_t{2} << 20)) GTEST_SKIP() << "huge pages of " << huge << " bytes";
  std::string bytes(std::size_t{20} << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 >> 7);
  testing::TempDir dir;
  const std::string path = dir.file("big.bin");
  testing::write_file(path, bytes);
  std::optional<BitmapFile> file = BitmapFile::open(path);
  ASSERT_TRUE(file);
  file->found_cache_pages(BitmapFile::CachePages::large);
  FileWindow window(*file, std::size_t{1} << 20, false);
  const std::uint64_t mappings = MappedWindow::mappings_made();
  for (const std::uint64_t offset : {std::uint64_t{54}, (std::uint64_t{7} << 20) + 5,
                                     (std::uint64_t{15} << 20) + 3, bytes.size() - 10}) {
    const std::uint8_t* data = nullptr;
    const std::size_t got = window.bytes_at(offset, 1 << 20, data);
    ASSERT_EQ(got, std::min<std::uint64_t>(1 << 20, bytes.size() - offset)) << offset;
    EXPECT_EQ(std::memcmp(data, bytes.data() + offset, got), 0) << offset;
    const std::uint64_t end = offset + window.at_hand(offset);
    EXPECT_TRUE(end % huge == 0 || end == bytes.size()) << offset << ": ends at " << end;
  }
  EXPECT_GT(MappedWindow::mappings_made(), mappings);
}

// The file shrinks to `size` after the first piece of a scan: the scan goes
// on to the end, and the file knows that what it read is to be read again.
void expect_shrink_marked(off_t size) {
  const std::string whole = picture(kWidth, kHeight);
  const PixelLayout layout = layout_of(kWidth, kHeight);
  testing::TempDir dir;
  const std::string path = dir.file("frame.bmp");
  testing::write_file(path, whole);
  std::optional<BitmapFile> file = BitmapFile::open(path);
  ASSERT_TRUE(file);
  // Known to be in large folios, so mapped from its first byte on.
  file->found_cache_pages(BitmapFile::CachePages::large);
  {
    PixelScanner scanner(*file, layout, 0, kWidth, 1001);
    PixelPiece piece;
    ASSERT_TRUE(scanner.next(piece));
    shrink(path, size);
    // Every byte handed out is read.
    volatile std::int64_t sum = 0;
    while (scanner.next(piece)) sum = sum + piece_total(piece);
  }
  EXPECT_TRUE(file->take_lost_page()) << size << " bytes";
  EXPECT_FALSE(file->mappable());
  // From then on the file is read by pread, the bytes past its end missing.
  std::vector<std::int64_t> totals(kHeight);
  row_totals(*file, layout, totals);
  EXPECT_EQ(totals, row_totals_of(whole.substr(0, static_cast<std::size_t>(size)), layout));
}

TEST(MappedReading, AFileThatShrinksUnderAScanEndsNoRunAndIsReadAgain) {
  const auto page = static_cast<off_t>(MappedWindow::page_bytes());
  // Whole pages of the window gone, which fault; and the end inside the
  // window's second page, whose rest reads as zeros without a fault.
  expect_shrink_marked(page - 1000);
  expect_shrink_marked(page + 1000);
  expect_shrink_marked(0);
}

TEST(MappedReading, APassThatSawTheFileShrinkIsMadeAgain) {
  const std::string whole = picture(kWidth, kHeight);
  const PixelLayout layout = layout_of(kWidth, kHeight);
  testing::TempDir dir;
  const std::string path = dir.file("frame.bmp");
  testing::write_file(path, whole);
  std::optional<BitmapFile> file = BitmapFile::open(path);
  ASSERT_TRUE(file);
  file->found_cache_pages(BitmapFile::CachePages::large);
  const off_t size = 54 + 2100 * 3 + 1000;
  int runs = 0;
  std::vector<std::int64_t> totals(kHeight);
  read_whole(*file, [&] {
    ++runs;
    std::fill(totals.begin(), totals.end(), 0);
    PixelScanner scanner(*file, layout, 0, kWidth, 1001);
    PixelPiece piece;
    while (scanner.next(piece)) {
      if (runs == 1 && piece.stored_row == 1) shrink(path, size);
      const std::uint32_t first = piece.first_picture_row(layout);
      for (std::uint32_t r = first; r < first + piece.rows; ++r) totals[r] += piece_total(piece);
    }
  });
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(totals, row_totals_of(whole.substr(0, static_cast<std::size_t>(size)), layout));
}

// Every kind of pass, on a file another thread keeps cutting short and
// writing back, for a bounded time: each pass ends, with arrays of the
// picture's size, and once the file stays whole every pass reads it whole.
TEST(MappedReading, PassesOfAFileCutShortAgainAndAgainEndNoRun) {
  // 17 MB: more than two windows of 8 MiB, so that it is mapped.
  constexpr std::uint32_t width = 2400, height = 2400;
  const std::string whole = picture(width, height);
  testing::TempDir dir;
  const std::string path = dir.file("frame.bmp");
  testing::write_file(path, whole);

  struct Kind {
    PassChoice choice;
    bool rows_reader;
  };
  std::vector<Kind> kinds;
  for (Mode mode : {Mode::columns, Mode::rows, Mode::pixels}) {
    for (Source source : {Source::totals, Source::line_through_maximum}) {
      if (mode == Mode::pixels && source != Source::totals) continue;
      for (bool rows_reader : {false, true})
        kinds.push_back({{mode, source, false, true}, rows_reader});
    }
  }
  // Runs a pass of `kind`; false when the header could not be read whole.
  const auto run = [&](const Kind& kind, Measurement& m) {
    std::optional<BitmapFile> file = BitmapFile::open(path);
    if (!file) return false;
    const PixelLayout layout = layout_of(width, height);
    if (!kind.rows_reader) return measure(*file, layout, kind.choice, m, std::uint64_t{1} << 30);
    const BitmapHeader header = read_bitmap_header(*file);
    FormResult form = read_pixel_form(*file, header);
    if (!form.form || form.layout.width != width || form.layout.height != height) return false;
    return measure_rows(*file, form.layout, *form.form, Channel::sum, kind.choice, std::nullopt, m,
                        std::uint64_t{1} << 30);
  };

  const std::uint64_t mappings = MappedWindow::mappings_made();
  std::atomic<bool> stop{false};
  std::thread cutter([&] {
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    std::minstd_rand random(7);
    while (!stop.load()) {
      ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(random() % whole.size())), 0);
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 300));
      ASSERT_EQ(::pwrite(fd, whole.data(), whole.size(), 0), static_cast<ssize_t>(whole.size()));
      // Whole for a while, so that passes also start on the whole file,
      // which they map.
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
    }
    ::close(fd);
  });
  // 600 ms, and on a slow machine (an emulator) longer, up to 20 s, until
  // a pass has mapped the file.
  const auto start = std::chrono::steady_clock::now();
  const auto running = [&] {
    const auto now = std::chrono::steady_clock::now();
    return now < start + std::chrono::milliseconds(600) ||
           (MappedWindow::mappings_made() == mappings && now < start + std::chrono::seconds(20));
  };
  int passes = 0;
  while (running()) {
    for (const Kind& kind : kinds) {
      Measurement m;
      if (!run(kind, m)) continue;
      ++passes;
      if (kind.choice.mode == Mode::pixels) {
        EXPECT_EQ(m.matrix.size(), std::uint64_t{width} * height);
      } else {
        EXPECT_EQ(m.profile.size(), kind.choice.mode == Mode::columns ? width : height);
      }
    }
  }
  stop = true;
  cutter.join();
  EXPECT_GT(passes, 0);
  EXPECT_GT(MappedWindow::mappings_made(), mappings);

  BitmapFile in_memory = BitmapFile::from_bytes(whole);
  for (const Kind& kind : kinds) {
    if (kind.rows_reader) continue;
    Measurement read, expected;
    ASSERT_TRUE(run(kind, read));
    ASSERT_TRUE(measure(in_memory, layout_of(width, height), kind.choice, expected, 1u << 30));
    EXPECT_TRUE(std::equal(read.profile.begin(), read.profile.end(), expected.profile.begin(),
                           expected.profile.end()));
    std::visit(
        [](auto got, auto want) {
          EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin(), want.end()));
        },
        read.matrix.view(), expected.matrix.view());
    EXPECT_EQ(read.saturated, expected.saturated);
  }
}

}  // namespace
}  // namespace lumeter
