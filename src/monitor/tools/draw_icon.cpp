// Draws the application icon: a rounded dark tile with an accent ring, a bold "Z"
// drawn as a path and a small status dot. Writes a 1024 x 1024 PNG with alpha.
// Usage: monitor-draw-icon <output.png>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output.png>\n", argv[0]);
    return 2;
  }
  QGuiApplication app(argc, argv);
  constexpr int size = 1024;
  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);

  // The tile: panel navy fading into the window background.
  QRectF tile(48, 48, size - 96, size - 96);
  QLinearGradient fill(tile.topLeft(), tile.bottomRight());
  fill.setColorAt(0, QColor(14, 32, 64));
  fill.setColorAt(1, QColor(4, 10, 20));
  p.setPen(QPen(QColor(20, 44, 80), 12));
  p.setBrush(fill);
  p.drawRoundedRect(tile, 200, 200);

  // The accent ring.
  QRectF ring(176, 176, size - 352, size - 352);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor(0, 102, 204), 40, Qt::SolidLine, Qt::RoundCap));
  p.drawArc(ring, 30 * 16, 300 * 16);

  // The letter, as a filled path so that no font is needed.
  QPainterPath z;
  z.moveTo(352, 352);
  z.lineTo(672, 352);
  z.lineTo(672, 432);
  z.lineTo(464, 592);
  z.lineTo(672, 592);
  z.lineTo(672, 672);
  z.lineTo(352, 672);
  z.lineTo(352, 592);
  z.lineTo(560, 432);
  z.lineTo(352, 432);
  z.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(240, 245, 255));
  p.drawPath(z);

  // The status dot where the ring opens, with a soft glow.
  QPointF centre(812, 362);
  QRadialGradient glow(centre, 110);
  glow.setColorAt(0, QColor(0, 200, 83, 160));
  glow.setColorAt(1, QColor(0, 200, 83, 0));
  p.setBrush(glow);
  p.drawEllipse(centre, 110, 110);
  p.setBrush(QColor(0, 200, 83));
  p.drawEllipse(centre, 56, 56);
  p.end();

  if (!image.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
