#include "monitor/app_icon.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <QIconEngine>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>

namespace zelko::monitor {

namespace {

// Tray icons are 16 to 64 pixels, window and task-switcher icons up to 256 on dense
// screens; other sizes are scaled from the nearest of these.
constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

QIcon drawnSizes(const QString& path) {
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

// Draws the sizes the first time anything asks the icon for a picture or its sizes:
// a desktop without a tray, or one that never shows the window icon, never pays for
// them. Afterwards every request is the drawn icon's.
class DeferredIconEngine final : public QIconEngine {
 public:
  explicit DeferredIconEngine(QString path) : path_(std::move(path)) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    drawn().paint(painter, rect, Qt::AlignCenter, mode, state);
  }
  QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return drawn().actualSize(size, mode, state);
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return drawn().pixmap(size, mode, state);
  }
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
    return drawn().pixmap(size, scale, mode, state);
  }
  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
    return drawn().availableSizes(mode, state);
  }
  // The image's header was read before this engine was made.
  bool isNull() override { return false; }
  QString key() const override { return QStringLiteral("zelko-deferred"); }
  QIconEngine* clone() const override { return new DeferredIconEngine(*this); }

 private:
  const QIcon& drawn() {
    if (!icon_) icon_ = drawnSizes(path_);
    return *icon_;
  }

  QString path_;
  std::optional<QIcon> icon_;
};

}  // namespace

QIcon loadAppIcon(const QString& path) {
  // Only the header is read here: an image that is missing or not an image gives a
  // null icon at once.
  if (!QImageReader(path).size().isValid()) return QIcon();
  return QIcon(new DeferredIconEngine(path));
}

}  // namespace zelko::monitor
