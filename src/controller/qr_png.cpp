#include "controller/qr_png.h"

#include <png.h>
#include <qrencode.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <vector>

#include <fmt/format.h>

namespace zelko::controller {
namespace {

constexpr int quietZone = 4;  // modules of white around the code, as readers expect

struct QRCodeDeleter {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

void appendToString(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), length);
}
void flushNothing(png_structp) {}

// Encodes 8-bit grey rows. Kept free of C++ objects with destructors because libpng
// reports errors by longjmp back into this frame.
bool encodeGreyPNG(const unsigned char* pixels, int size, png_bytep* rows, std::string* out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, appendToString, flushNothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(size), static_cast<png_uint_32>(size), 8, PNG_COLOR_TYPE_GRAY,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  for (int y = 0; y < size; ++y) rows[y] = const_cast<png_bytep>(pixels + static_cast<std::size_t>(y) * size);
  png_set_rows(png, info, rows);
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

Result<std::string> renderQRPNG(std::string_view text, int sizePx) {
  if (text.empty()) return fail("encode QR code: empty text");
  if (text.size() > kMaxQRBytes) {
    return fail(fmt::format("encode QR code: {} bytes is more than a QR code holds ({} bytes)", text.size(), kMaxQRBytes));
  }
  if (sizePx <= 0) return fail(fmt::format("encode QR code: invalid image size {}", sizePx));
  const std::string payload(text);
  if (payload.find('\0') != std::string::npos) return fail("encode QR code: text holds a NUL character");
  errno = 0;
  std::unique_ptr<QRcode, QRCodeDeleter> code(QRcode_encodeString8bit(payload.c_str(), 0, QR_ECLEVEL_M));
  if (!code) {
    if (errno == ERANGE) return fail("encode QR code: text too long");
    return fail(fmt::format("encode QR code: {}", std::strerror(errno ? errno : EINVAL)));
  }

  const int modules = code->width;
  const int total = modules + 2 * quietZone;
  const int scale = sizePx / total;
  if (scale < 1) {
    return fail(fmt::format("encode QR code: a code of {} modules does not fit {} pixels", modules, sizePx));
  }
  // Left-over pixels widen the white border evenly.
  const int offset = (sizePx - scale * modules) / 2;
  std::vector<unsigned char> pixels(static_cast<std::size_t>(sizePx) * sizePx, 0xff);
  for (int my = 0; my < modules; ++my) {
    for (int mx = 0; mx < modules; ++mx) {
      if (!(code->data[my * modules + mx] & 1)) continue;
      for (int dy = 0; dy < scale; ++dy) {
        auto* row = pixels.data() + static_cast<std::size_t>(offset + my * scale + dy) * sizePx;
        std::memset(row + offset + mx * scale, 0x00, static_cast<std::size_t>(scale));
      }
    }
  }
  std::vector<png_bytep> rows(static_cast<std::size_t>(sizePx));
  std::string png;
  if (!encodeGreyPNG(pixels.data(), sizePx, rows.data(), &png)) return fail("encode QR code: PNG encoding failed");
  return png;
}

}  // namespace zelko::controller
