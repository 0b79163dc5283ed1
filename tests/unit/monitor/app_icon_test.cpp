// The application icon keeps only the sizes a desktop shows, never the large source.
#include <gtest/gtest.h>

#include <algorithm>

#include "monitor/app_icon.h"
#include "support.h"

namespace zelko::monitor {
namespace {

TEST(AppIcon, OffersTraySizesUpToTwoHundredFiftySixPixels) {
  const QIcon icon = loadAppIcon();
  ASSERT_FALSE(icon.isNull());
  const auto sizes = icon.availableSizes();
  ASSERT_FALSE(sizes.isEmpty());
  EXPECT_TRUE(sizes.contains(QSize(16, 16)));
  EXPECT_TRUE(sizes.contains(QSize(256, 256)));
  for (const auto& size : sizes) EXPECT_LE(std::max(size.width(), size.height()), 256);
  EXPECT_FALSE(icon.pixmap(22, 22).isNull());
}

TEST(AppIcon, SmallOrMissingImages) {
  test::TempDir dir;
  const auto small = dir / "small.png";
  QImage(20, 20, QImage::Format_ARGB32).save(QString::fromStdString(small.string()));
  const auto sizes = loadAppIcon(QString::fromStdString(small.string())).availableSizes();
  // Never blown up past the image: the sizes below it, then the image as it is.
  EXPECT_EQ(sizes, (QList<QSize>{QSize(16, 16), QSize(20, 20)}));
  EXPECT_TRUE(loadAppIcon(QString::fromStdString((dir / "missing.png").string())).isNull());
}

}  // namespace
}  // namespace zelko::monitor
