// Saves the whole screen of the current display as a PNG (for review screenshots
// under a virtual X server), or joins two such images side by side.
// Usage: monitor-grab-screen <output.png>
//        monitor-grab-screen --join <left.png> <right.png> <output.png>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc == 5 && QString(argv[1]) == "--join") {
    QGuiApplication app(argc, argv);
    QImage left(QString::fromLocal8Bit(argv[2]));
    QImage right(QString::fromLocal8Bit(argv[3]));
    if (left.isNull() || right.isNull()) {
      std::fprintf(stderr, "cannot read the images to join\n");
      return 1;
    }
    constexpr int gap = 16;
    QImage joined(left.width() + gap + right.width(), std::max(left.height(), right.height()), QImage::Format_RGB32);
    joined.fill(QColor(4, 10, 20));
    QPainter p(&joined);
    p.drawImage(0, 0, left);
    p.drawImage(left.width() + gap, 0, right);
    p.end();
    return joined.save(QString::fromLocal8Bit(argv[4]), "PNG") ? 0 : 1;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output.png>\n", argv[0]);
    return 2;
  }
  QGuiApplication app(argc, argv);
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr || !screen->grabWindow(0).save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "cannot grab the screen into %s\n", argv[1]);
    return 1;
  }
  return 0;
}
