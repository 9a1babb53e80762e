// Bitmaps read from a pipe: the same numbers as from a file, in every mode,
// without holding the file in memory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "measure/memory_budget.h"
#include "support/bmp_fixture.h"
#include "support/dialogue.h"
#include "support/process.h"

namespace lumeter {
namespace {

using testing::TempDir;

// Feeds `bytes` into the FIFO `path` once a reader has opened it; stops
// early when the reader goes away or none comes within a few seconds.
// `filler` more bytes of value `fill` follow `bytes`, made as they are written,
// so that the test itself does not hold a large file.
class FifoWriter {
 public:
  FifoWriter(const std::string& path, std::string bytes, std::size_t filler = 0, char fill = 0)
      : bytes_(std::move(bytes)), filler_(filler), fill_(fill) {
    ::unlink(path.c_str());
    if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    thread_ = std::thread([this, path] { feed(path); });
  }
  ~FifoWriter() { thread_.join(); }
  FifoWriter(const FifoWriter&) = delete;
  FifoWriter& operator=(const FifoWriter&) = delete;

 private:
  void feed(const std::string& path) {
    ::signal(SIGPIPE, SIG_IGN);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int fd = -1;
    while ((fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && errno == ENXIO &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (fd < 0) return;
    ::fcntl(fd, F_SETFL, 0);
    if (put(fd, bytes_.data(), bytes_.size())) {
      const std::string block(std::size_t{1} << 16, fill_);
      for (std::size_t left = filler_; left > 0;) {
        const std::size_t step = std::min(left, block.size());
        if (!put(fd, block.data(), step)) break;
        left -= step;
      }
    }
    ::close(fd);
  }

  static bool put(int fd, const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
      const ssize_t wrote = ::write(fd, data + done, size - done);
      if (wrote <= 0) return false;
      done += static_cast<std::size_t>(wrote);
    }
    return true;
  }

  std::string bytes_;
  std::size_t filler_;
  char fill_;
  std::thread thread_;
};

std::string picture(int width, int height) {
  std::vector<int> values;
  for (int i = 0; i < width * height; ++i) values.push_back((i * 37 + i / width * 11) % 766);
  return testing::bmp_from_intensities(width, height, values);
}

TEST(PipeInput, EveryModeReadsAPipeAsItReadsTheFile) {
  const std::string whole = picture(37, 23);
  const std::string files[] = {whole, whole.substr(0, whole.size() / 2 + 5),
                               whole + std::string(5000, 'x')};
  const char* passes[] = {"c\nt\nn\n\n", "c\nm\ny\n\n", "r\nt\nn\n\n",
                          "r\nm\nn\n\n", "r\nm\ny\n\n", "p\nn\n\ni\n"};
  TempDir from_file, from_pipe;
  for (const std::string& bytes : files) {
    testing::write_file(from_file.file("in.bmp"), bytes);
    for (const char* pass : passes) {
      const std::string answers = std::string("in.bmp\n") + pass + "\n";
      const testing::Transcript expected =
          testing::run_in_process(from_file.path().string(), answers);
      testing::Transcript piped;
      {
        FifoWriter writer(from_pipe.file("in.bmp"), bytes);
        piped = testing::run_in_process(from_pipe.path().string(), answers);
      }
      EXPECT_EQ(piped.output, expected.output) << pass << " of " << bytes.size() << " bytes";
      EXPECT_EQ(piped.status, expected.status);
    }
  }
}

// The peak memory of a run of column totals of a `height`-row bitmap of
// 4000 columns fed through a pipe, and its report.
testing::ChildResult totals_through_a_pipe(const TempDir& dir, std::uint32_t height) {
  const std::string header =
      testing::bmp_with_pixel_area(4000, static_cast<std::int32_t>(height), "");
  std::filesystem::remove(dir.file("out.txt"));
  testing::ChildResult result;
  {
    FifoWriter writer(dir.file("big.bmp"), header, std::size_t{12'000} * height, '\x21');
    result = testing::run_limited(dir.path().string(), "big.bmp\nc\nt\nn\nout.txt\ny\ni\n\n");
  }
  result.output = testing::read_file(dir.file("out.txt"));
  return result;
}

TEST(PipeInput, TotalsOfALargeBitmapAreNotHeldInMemory) {
  TempDir dir;
  // A child's peak counts what it shared with this process before its exec,
  // so a small bitmap gives the baseline.
  const testing::ChildResult small = totals_through_a_pipe(dir, 10);
  const testing::ChildResult big = totals_through_a_pipe(dir, 8000);  // 96 MB
  EXPECT_EQ(big.status, 0);
  EXPECT_NE(big.output.find("{792000,792000,"), std::string::npos) << big.output.substr(0, 200);
  EXPECT_LT(big.max_rss_kb - small.max_rss_kb, 24 * 1024)
      << "the pipe's bytes are dropped once summed";
}

TEST(PipeInput, RowsThroughTheMaximumCountThePictureTheyHold) {
  // A profile of a few kilobytes, a picture of 2 MB held while it is searched.
  const std::string bytes = picture(1000, 1000);
  TempDir from_file, from_pipe;
  testing::write_file(from_file.file("in.bmp"), bytes);
  limit_pass_memory(std::uint64_t{1} << 20);
  const std::string answers = "in.bmp\nr\nm\nn\nout.txt\ny\ni\n\n";
  const testing::Transcript file = testing::run_in_process(from_file.path().string(), answers);
  testing::Transcript piped;
  {
    FifoWriter writer(from_pipe.file("in.bmp"), bytes);
    piped = testing::run_in_process(from_pipe.path().string(), answers);
  }
  limit_pass_memory(0);
  EXPECT_EQ(file.output.find("Not enough memory"), std::string::npos);
  EXPECT_NE(piped.output.find("Error. Not enough memory for this image. Please try again.\n"),
            std::string::npos);
}

}  // namespace
}  // namespace lumeter
