#include "controller/qr_png.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>

#include "common/process.h"
#include "test_support/temp_config.h"

namespace zelko::controller {
namespace {

// Width and height from the PNG header.
std::pair<std::uint32_t, std::uint32_t> pngSize(const std::string& png) {
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t(std::uint8_t(png[at])) << 24) | (std::uint32_t(std::uint8_t(png[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(png[at + 2])) << 8) | std::uint32_t(std::uint8_t(png[at + 3]));
  };
  return {be32(16), be32(20)};
}

// The text that zbarimg reads from the image.
std::string scan(const std::string& png) {
  testing::TempConfig dir;
  auto file = dir.root() / "qr.png";
  std::ofstream(file, std::ios::binary) << png;
  ProcessSpec spec;
  spec.program = "zbarimg";
  spec.args = {"--quiet", "--raw", "-Sqrcode.enable", file.string()};
  auto result = systemProcessRunner().run(Context::background(), spec);
  if (!result) return "<zbarimg: " + result.error().message() + ">";
  if (!result->success()) return "<zbarimg failed: " + result->err + ">";
  auto out = result->out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(QRPNG, DecodesBackToThePayloadAtTheRequestedSize) {
  if (!lookPath("zbarimg")) GTEST_SKIP() << "zbarimg (zbar-tools) is not installed";
  const std::string shortPayload = "zelko://auth?token=abc123";
  const std::string longPayload = "zelko://auth?token=" + std::string(300, 'Q');
  struct Case {
    std::string payload;
    int size;
  };
  for (const auto& c : {Case{shortPayload, 260}, Case{longPayload, 260}, Case{shortPayload, 220}}) {
    SCOPED_TRACE(c.size);
    auto png = renderQRPNG(c.payload, c.size);
    ASSERT_TRUE(png) << png.error().message();
    ASSERT_GT(png->size(), 24u);
    EXPECT_EQ(png->substr(1, 3), "PNG");
    EXPECT_EQ(pngSize(*png), std::make_pair(std::uint32_t(c.size), std::uint32_t(c.size)));
    EXPECT_EQ(scan(*png), c.payload);
  }
}

TEST(QRPNG, RefusesWhatCannotBeShown) {
  EXPECT_FALSE(renderQRPNG("", 260));
  EXPECT_FALSE(renderQRPNG(std::string("a\0b", 3), 260));
  // A payload this long needs more modules than 100 pixels hold.
  auto tooSmall = renderQRPNG(std::string(1000, 'x'), 100);
  ASSERT_FALSE(tooSmall);
  EXPECT_NE(tooSmall.error().message().find("does not fit"), std::string::npos) << tooSmall.error().message();
  // The largest code (version 40 at level M) holds 2331 bytes; one more is refused
  // before the encoder runs, however long the text.
  EXPECT_TRUE(renderQRPNG(std::string(2331, 'x'), 260));
  for (std::size_t size : {std::size_t(2332), std::size_t(50) << 20}) {
    auto tooLong = renderQRPNG(std::string(size, 'x'), 260);
    ASSERT_FALSE(tooLong) << size;
    EXPECT_EQ(tooLong.error().message(),
              "encode QR code: " + std::to_string(size) + " bytes is more than a QR code holds (2331 bytes)");
  }
}

}  // namespace
}  // namespace zelko::controller
