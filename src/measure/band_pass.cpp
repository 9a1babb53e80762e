#include "measure/band_pass.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "bmp/file_window.h"
#include "bmp/intensity_matrix.h"
#include "measure/pass_parts.h"
#include "measure/working_array.h"

namespace lumeter {

bool pass_in_bands(BitmapFile& file, const PixelLayout& layout, BandSink& sink,
                   std::uint64_t* saturated) {
  // Bands of about 128 Ki pixels: each in the cache from its reading to its
  // formatting, and little memory beyond them.
  constexpr std::uint64_t kBandPixels = std::uint64_t{1} << 17;
  const std::uint64_t width = layout.width;
  const std::uint32_t rows_a_band = static_cast<std::uint32_t>(
      std::clamp<std::uint64_t>(kBandPixels / std::max<std::uint64_t>(width, 1), 1,
                                std::max<std::uint32_t>(layout.height, 1)));
  const std::uint64_t bands = (std::uint64_t{layout.height} + rows_a_band - 1) / rows_a_band;
  const bool bottom_up = sink.bottom_up();
  // Band b's picture rows.
  const auto band_rows = [&](std::uint64_t b, std::uint32_t& first, std::uint32_t& count) {
    const auto done = static_cast<std::uint32_t>(b * rows_a_band);
    count = std::min(rows_a_band, layout.height - done);
    first = bottom_up ? layout.height - done - count : done;
  };
  // Formatting costs several times the reading: a few threads each take the
  // next band, read and format it, and write its text out in turn. They
  // copy the file's bytes, as the parts of a pass do, so that no reader
  // maps it. A thread waits only for bands taken before its own, by threads
  // that are running: the parts may also run one after the other.
  const auto threads =
      static_cast<unsigned>(std::clamp<std::uint64_t>(bands / 2, 1, std::max(1u, pass_threads())));
  const std::uint64_t before = saturated != nullptr ? *saturated : 0;
  file.begin_passes();
  if (file.descriptor() >= 0) FileWindow::judge_cache_pages(file, PixelScanner::kBlockBytes);
  sink.begin();
  {
    // One thread reads as a pass alone would, mapping the file if it maps.
    struct Copying {
      BitmapFile& file;
      bool before;
      ~Copying() { file.read_by_copying(before); }
    } copying{file, file.reads_by_copying()};
    if (threads > 1) file.read_by_copying(true);
    std::vector<std::uint64_t> counts(threads, 0);
    std::mutex mutex;
    std::condition_variable turn_signal;
    std::uint64_t next = 0, turn = 0;
    bool failed = false;
    run_parts(threads, [&](unsigned k) {
      try {
        WorkingArray<std::int16_t> rows(std::uint64_t{rows_a_band} * width);
        const std::unique_ptr<BandSink::Part> part = sink.part();
        for (;;) {
          std::uint64_t b;
          {
            const std::lock_guard lock(mutex);
            if (failed || next == bands) return;
            b = next++;
          }
          std::uint32_t first = 0, count = 0;
          band_rows(b, first, count);
          read_picture_rows(file, layout, first, count, rows.data(),
                            saturated != nullptr ? &counts[k] : nullptr);
          part->take(std::span<const std::int16_t>(rows.data(), std::uint64_t{count} * width), b);
          std::unique_lock lock(mutex);
          turn_signal.wait(lock, [&] { return turn == b || failed; });
          if (failed) return;
          part->hand_on();
          ++turn;
          turn_signal.notify_all();
        }
      } catch (...) {
        {
          const std::lock_guard lock(mutex);
          failed = true;
        }
        turn_signal.notify_all();
        throw;
      }
    });
    if (saturated != nullptr)
      for (const std::uint64_t n : counts) *saturated += n;
  }
  sink.end();
  if (!file.pass_again()) return true;
  if (saturated != nullptr) *saturated = before;
  return false;
}

}  // namespace lumeter
