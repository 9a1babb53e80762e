/*
 * Takes a job from its picture's name to a worked-out memory cost. open_bitmap() reads the header
 * into the job, settles the channel, then holds band, region and dark frame against that header,
 * so the layout, form and channel must be set before open_dark() compares with them. Each failing
 * check ends in refuse() or its dark-frame counterpart, which close the files, set the message and
 * return false. Only a picture that passes them all gets its reader chosen and its pass_cost
 * summed.
 */
#include "engine/bitmap_opening.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "measure/memory_budget.h"
#include "measure/pass_parts.h"
#include "report/escaped_name.h"

namespace lumeter {
namespace {

// What a pixel report's texts take for each intensity they are made for.
constexpr std::uint64_t kPixelTextBytes = 64;

// Opens the dark frame for a job; false, with the job refused, when it
// cannot be read or is not of the bitmap's size.
bool open_dark(Job& job, const OpeningChoices& choices) {
  // A dark frame that cannot be read is the dark frame's error.
  const auto refuse_dark = [&](const std::string& reason) {
    // Not refuse(), which would put the job's own name in the message: here the dark frame's name
    // is wanted. Both files are closed all the same.
    job.dark.reset();
    job.file.reset();
    job.message = failure(choices.dark, reason);
    job.ok = false;
    return false;
  };
  const NamedPage named = named_page(choices.dark);
  // Cleared so that an open that fails without setting errno is reported as ENOENT, not with an
  // older call's error.
  errno = 0;
  job.dark = BitmapFile::open(named.file);
  if (!job.dark) {
    return refuse_dark(std::string("could not open file: ") +
                       std::strerror(errno != 0 ? errno : ENOENT));
  }
  // Names count pages from 1 and the reader from 0; with no page named, the first picture is read.
  const FormResult form = read_bitmap_form(*job.dark, named.page > 0 ? named.page - 1 : 0);
  if (!form.form) return refuse_dark(form.refusal);
  // A stack is not one dark frame: which of its pictures is, the name says.
  if (named.page == 0 && form.pages > 1) {
    return refuse_dark("dark frame of " + std::to_string(form.pages) + " pictures: name one as " +
                       escaped_name(choices.dark) + "[N]");
  }
  // Sizes must match exactly in both directions. From here on a mismatch between two readable
  // pictures is put under the bitmap's name, with both values given.
  if (form.layout.width != job.layout.width || form.layout.height != job.layout.height) {
    const std::string sizes = "dark frame is " + std::to_string(form.layout.width) + " x " +
                              std::to_string(form.layout.height) + ", the bitmap is " +
                              std::to_string(job.layout.width) + " x " +
                              std::to_string(job.layout.height);
    job.dark.reset();
    return refuse(job, sizes);
  }
  // Codes of 16-bit samples less codes of 8-bit ones measure nothing.
  if (form.form->sample_bits() != job.form->sample_bits()) {
    return refuse(job, "dark frame is " + std::to_string(form.form->sample_bits()) +
                           "-bit, the bitmap is " + std::to_string(job.form->sample_bits()) +
                           "-bit");
  }
  // A grey picture less a dark frame of colour would mix kinds of intensity.
  if (job.channel == Channel::grey && !form.form->grey()) return refuse_dark("not a grey picture");
  job.dark_layout = form.layout;
  job.dark_form = form.form;
  // Both pictures saturate at the same value, the one chosen for the pass.
  job.dark_form->saturation = choices.saturation;
  return true;
}

}  // namespace

// Splits off a page only when the name ends in a bracketed number with something before it:
// "a.tif[3]" gives "a.tif" and 3, while "[3]", "a.tif[]" and "a.tif[x]" come back whole with page
// 0.
NamedPage named_page(const std::string& name) {
  NamedPage named{name, 0};
  const std::size_t open = name.rfind('[');
  if (open == std::string::npos || open == 0 || !name.ends_with(']') || open + 2 >= name.size())
    return named;
  std::uint64_t page = 0;
  for (std::size_t i = open + 1; i + 1 < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return named;
    page = page * 10 + static_cast<unsigned>(name[i] - '0');
    // Checked after each digit, so page never exceeds ten times UINT32_MAX plus 9 and the 64-bit
    // sum cannot wrap, however long the number.
    if (page > UINT32_MAX) return named;
  }
  struct stat info {};
  // An existing file of the full name wins over the page reading, and 0 is no page since they
  // count from 1.
  if (page == 0 || ::stat(name.c_str(), &info) == 0) return named;
  return {name.substr(0, open), static_cast<std::uint32_t>(page)};
}

bool open_bitmap(Job& job, const OpeningChoices& choices) {
  // A quiet job still fails, with ok false, but leaves the message to the other job that reports
  // it.
  if (!job.refusal.empty()) {
    refuse(job, job.refusal);
    if (job.quiet) job.message.clear();
    return false;
  }
  const bool standard_input = job.bitmap == "-";
  struct stat info {};
  // A failed stat is not an error yet: the open below fails in its turn and gives the reason.
  const int known =
      standard_input ? ::fstat(STDIN_FILENO, &info) : ::stat(job.bitmap.c_str(), &info);
  if (known == 0 && S_ISDIR(info.st_mode))
    return refuse(job, std::string("could not open file: ") + std::strerror(EISDIR));
  errno = 0;
  job.file = BitmapFile::open(standard_input ? "/dev/stdin" : job.bitmap);
  if (!job.file) {
    return refuse(
        job, std::string("could not open file: ") + std::strerror(errno != 0 ? errno : ENOENT));
  }
  const FormResult form = read_bitmap_form(*job.file, job.page, job.page_offset);
  if (!form.form) return refuse(job, form.refusal);
  job.layout = form.layout;
  job.form = form.form;
  job.form->saturation = choices.saturation;
  // The default depends on the header, so it can be settled only now; grey asked for by name on a
  // colour picture is refused.
  job.channel = choices.channel.value_or(form.form->grey() ? Channel::grey : Channel::sum);
  if (job.channel == Channel::grey && !form.form->grey()) return refuse(job, "not a grey picture");
  if (choices.band) {
    // In rows mode the band picks columns, so its end is held against the width: on a 640 x 480
    // picture 600:640 passes and 600:641 is refused. In other modes the height is the limit.
    const bool rows = choices.pass.mode == Mode::rows;
    if (choices.band->last > (rows ? job.layout.width : job.layout.height)) {
      return refuse(job, "band " + std::to_string(choices.band->first) + ":" +
                             std::to_string(choices.band->last) + " outside the picture (" +
                             std::to_string(job.layout.width) + " x " +
                             std::to_string(job.layout.height) + ")");
    }
  }
  if (const std::optional<Region>& roi = choices.roi) {
    if (roi->x1 > job.layout.width || roi->y1 > job.layout.height) {
      return refuse(job, "region " + std::to_string(roi->x0) + ":" + std::to_string(roi->x1) + "," +
                             std::to_string(roi->y0) + ":" + std::to_string(roi->y1) +
                             " outside the picture (" + std::to_string(job.layout.width) + " x " +
                             std::to_string(job.layout.height) + ")");
    }
  }
  if (!choices.dark.empty() && !open_dark(job, choices)) return false;
  // The block readers handle just the plain case; a band, region, summary, chosen saturation or
  // single channel sends the pass to the row readers, which are costed differently below.
  job.direct = form.form->kind == PictureKind::bmp && form.form->bits_per_pixel == 24 &&
               job.channel == Channel::sum && !choices.band && !choices.summary && !choices.roi &&
               choices.saturation == 0;
  const std::uint64_t reader = sample_rows_bytes(*job.form, job.layout);
  const unsigned pixel_bytes = held_pixel_bytes(*job.form, job.channel, job.dark.has_value());
  if (choices.summary) {
    job.pass_cost = summarise_bytes(job.layout, pixel_region(choices.roi), pixel_bytes) + reader;
    // The dark frame is read beside the picture, so its reader's row storage is added.
    if (job.dark) job.pass_cost += RowReader::held_bytes(job.layout.width);
  } else if (job.direct) {
    job.pass_cost =
        measurement_bytes(job.layout, choices.pass, job.file->seekable()).value_or(UINT64_MAX);
  } else {
    // No value means the size could not be worked out, and UINT64_MAX stands for it. Nothing may
    // be added to that mark: 100 bytes more would wrap it to 99.
    job.pass_cost =
        row_measurement_bytes(job.layout, choices.pass, pixel_region(choices.roi), pixel_bytes)
            .value_or(UINT64_MAX);
    if (job.pass_cost != UINT64_MAX) job.pass_cost += reader;
    // The texts of a pixel report, made once for each intensity the
    // matrix can hold: beyond the job's allowance for 16-bit samples.
    if (job.pass_cost != UINT64_MAX && choices.pass.mode == Mode::pixels &&
        pixel_bytes > sizeof(Intensity)) {
      // One text for each possible intensity and a few over: a greatest intensity of 1000 adds
      // 1004 x 64 = 64256 bytes.
      job.pass_cost += static_cast<std::uint64_t>(job.form->greatest_intensity(job.channel) + 4) *
                       kPixelTextBytes;
    }
  }
  return true;
}

// Columns 3 to 10 and rows 1 to 5 become {2, 0, 8, 5}: first column, first row, width, height.
// Expects numbers from 1 with each end no lower than its start, or the unsigned differences wrap.
std::optional<PixelRect> pixel_region(const std::optional<Region>& roi) {
  if (!roi) return std::nullopt;
  const Region& r = *roi;
  return PixelRect{r.x0 - 1, r.y0 - 1, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1};
}

// Both ends stay inclusive: 1:10 becomes 0 to 9. A first of 0 would wrap.
std::optional<LineBand> line_band(const std::optional<Band>& band) {
  if (!band) return std::nullopt;
  return LineBand{band->first - 1, band->last - 1};
}

}  // namespace lumeter
