/*
 * Draws small RGB pictures row by row and compresses them with libjpeg, and checks that given
 * bytes decode. encode() and picture() differ only in quality and in the row painter they hand to
 * compress(), which asks the painter for one row at a time, so no whole uncompressed image is
 * held. libjpeg's fatal errors come back by longjmp to the setjmp point in compress() or
 * decodes(), which then report failure as an empty vector or false.
 */
#include "simulator/HVSimJPEG.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace HVSimJPEG {
namespace {

// base must stay the first member: libjpeg knows only a pointer to it, and onError casts that
// pointer back to the whole struct to reach jump.
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return, and its default one ends the process. Jumping
// out turns the error into a return value.
void onError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<ErrorManager *>(info->err)->jump, 1);
}
// Replaces the default, which prints to stderr.
void onMessage(j_common_ptr) {}

// Fills one RGB row (width * 3 bytes) for row y.
using RowPainter = void (*)(uint8_t *row, int width, int height, unsigned y, uint64_t n);

std::vector<uint8_t> compress(int width, int height, int quality, uint64_t n, RowPainter paint) {
  jpeg_compress_struct info{};
  ErrorManager error{};
  info.err = jpeg_std_error(&error.base);
  error.base.error_exit = onError;
  error.base.output_message = onMessage;
  unsigned char *out = nullptr;
  unsigned long outSize = 0;
  std::vector<uint8_t> row(static_cast<std::size_t>(width) * 3);
  // Arrives here a second time when onError jumps. info was zeroed at its declaration, so
  // destroying it is allowed even if creating it failed early, and row was built before this point
  // so that its destructor still runs.
  if (setjmp(error.jump)) {
    jpeg_destroy_compress(&info);
    std::free(out);
    return {};
  }
  jpeg_create_compress(&info);
  // Given a null buffer, libjpeg allocates one with malloc and grows it as needed, so it is
  // released with free and not by jpeg_destroy_compress. out and outSize are final only after
  // jpeg_finish_compress.
  jpeg_mem_dest(&info, &out, &outSize);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    paint(row.data(), width, height, info.next_scanline, n);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::vector<uint8_t> result(out, out + outSize);
  std::free(out);
  return result;
}

void gradientRow(uint8_t *row, int width, int height, unsigned y, uint64_t frame) {
  for (int x = 0; x < width; ++x) {
    // The sums wrap at 256, so the picture shifts with each frame: at the right edge frame 0 gives
    // 255 and frame 1 gives 262, stored as 6. The divisor falls back to 1 for a picture one pixel
    // wide.
    row[x * 3 + 0] = static_cast<uint8_t>(x * 255 / (width > 1 ? width - 1 : 1) + frame * 7);
    row[x * 3 + 1] = static_cast<uint8_t>(y * 255 / (height > 1 ? height - 1 : 1));
    row[x * 3 + 2] = static_cast<uint8_t>(frame * 13);
  }
}

// Seven-segment digits: bits a (top), b, c, d (bottom), e, f, g (middle), clockwise.
constexpr uint8_t kSegments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};
constexpr int kDigits = 4;

// Whether the point (u, v) of a digit cell, both in [0, 1), lies on a lit segment.
bool lit(int digit, double u, double v) {
  constexpr double t = 0.16;  // stroke width, of the cell's width
  const uint8_t s = kSegments[digit];
  // A cell is twice as tall as wide, so horizontal strokes take half the fraction: in a cell of
  // 200x400 pixels, 0.16 of the width and 0.08 of the height are both 32 pixels.
  const bool left = u < t, right = u >= 1 - t, top = v < t / 2, bottom = v >= 1 - t / 2;
  const bool middle = v >= 0.5 - t / 4 && v < 0.5 + t / 4;
  const bool upper = v < 0.5, lower = v >= 0.5;
  return ((s & 0x01) && top) || ((s & 0x02) && right && upper) || ((s & 0x04) && right && lower) ||
         ((s & 0x08) && bottom) || ((s & 0x10) && left && lower) || ((s & 0x20) && left && upper) ||
         ((s & 0x40) && middle);
}

void pictureRow(uint8_t *row, int width, int height, unsigned y, uint64_t shot) {
  // Four digits of the shot number, each cell a third of the height tall and half as
  // wide, with a quarter cell between them, centred.
  const double cellH = height / 3.0, cellW = cellH / 2, gap = cellW / 4;
  // At 1600x1200 a cell is 200x400 with gaps of 50, the four take 950, and left is (1600 - 950) /
  // 2 = 325.
  const double left = (width - (kDigits * cellW + (kDigits - 1) * gap)) / 2;
  const double top = cellH;
  const double v = (y - top) / cellH;
  const uint8_t hue = static_cast<uint8_t>(shot * 47);
  for (int x = 0; x < width; ++x) {
    uint8_t *p = row + static_cast<std::ptrdiff_t>(x) * 3;
    p[0] = static_cast<uint8_t>(hue + x * 96 / (width > 1 ? width : 1));
    p[1] = static_cast<uint8_t>(64 + y * 96 / (height > 1 ? height : 1));
    p[2] = static_cast<uint8_t>(255 - hue);
    if (v < 0 || v >= 1) continue;
    const double cx = x - left;
    if (cx < 0) continue;
    // With those sizes, x = 600 gives cx = 275, cell 275 / 250 = 1 and u = 25 / 200 = 0.125. A u
    // of 1 or more falls in the gap after the cell.
    const int cell = static_cast<int>(cx / (cellW + gap));
    const double u = (cx - cell * (cellW + gap)) / cellW;
    if (cell >= kDigits || u >= 1) continue;
    uint64_t n = shot;
    // Drops the digits to the right of this cell: for shot 1234 and cell 1, two divisions leave
    // 12, whose last digit is 2. Smaller numbers get leading zeros, and larger ones show their
    // last four digits.
    for (int i = kDigits - 1; i > cell; --i)
      n /= 10;
    if (lit(static_cast<int>(n % 10), u, v)) p[0] = p[1] = p[2] = 250;
  }
}

}  // namespace

std::vector<uint8_t> encode(int width, int height, uint64_t frame) {
  return compress(width, height, 60, frame, gradientRow);
}

std::vector<uint8_t> picture(int width, int height, uint64_t shot) {
  return compress(width, height, 85, shot, pictureRow);
}

bool decodes(const std::vector<uint8_t> &jpeg, int *width, int *height) {
  if (jpeg.empty()) return false;
  jpeg_decompress_struct info{};
  ErrorManager error{};
  info.err = jpeg_std_error(&error.base);
  error.base.error_exit = onError;
  error.base.output_message = onMessage;
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_start_decompress(&info);
  std::vector<uint8_t> row(static_cast<std::size_t>(info.output_width) * info.output_components);
  // Reads every row, since errors in the picture data show up only while decoding, not in the
  // header.
  while (info.output_scanline < info.output_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_read_scanlines(&info, rows, 1);
  }
  if (width) *width = static_cast<int>(info.output_width);
  if (height) *height = static_cast<int>(info.output_height);
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

}  // namespace HVSimJPEG
