#include "monitor/app_icon.h"

#include <algorithm>

#include <QImage>
#include <QImageReader>
#include <QPixmap>

namespace zelko::monitor {

namespace {

// Tray icons are 16 to 64 pixels, window and task-switcher icons up to 256 on dense
// screens; other sizes are scaled from the nearest of these.
constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

}  // namespace

QIcon loadAppIcon(const QString& path) {
  QImageReader reader(path);
  const QImage source = reader.read();
  if (source.isNull()) return QIcon();
  QIcon icon;
  const int sourceSize = std::max(source.width(), source.height());
  for (const int size : kIconSizes) {
    // A small image is kept as it is, never blown up.
    if (size >= sourceSize) {
      icon.addPixmap(QPixmap::fromImage(source));
      break;
    }
    icon.addPixmap(QPixmap::fromImage(source.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
  }
  return icon;
}

}  // namespace zelko::monitor
