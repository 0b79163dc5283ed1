// Writes the application icon at the sizes of the hicolor icon theme:
//   scale_icon <source.png> <theme-dir> <name> <size>...
// gives <theme-dir>/<size>x<size>/apps/<name>.png for each size. A size larger than the
// source is an error: a blown-up icon would look blurred.
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QString>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s <source.png> <theme-dir> <name> <size>...\n", argv[0]);
    return 2;
  }
  QImageReader reader(QString::fromLocal8Bit(argv[1]));
  const QImage source = reader.read();
  if (source.isNull()) {
    std::fprintf(stderr, "%s: %s\n", argv[1], qPrintable(reader.errorString()));
    return 1;
  }
  const QString theme = QString::fromLocal8Bit(argv[2]);
  const QString name = QString::fromLocal8Bit(argv[3]);
  for (int i = 4; i < argc; ++i) {
    char* end = nullptr;
    const long size = std::strtol(argv[i], &end, 10);
    if (*end != '\0' || size < 1 || size > 4096) {
      std::fprintf(stderr, "not an icon size: %s\n", argv[i]);
      return 2;
    }
    if (size > source.width() || size > source.height()) {
      std::fprintf(stderr, "%s is smaller than %ldx%ld\n", argv[1], size, size);
      return 1;
    }
    const QString dir = QStringLiteral("%1/%2x%2/apps").arg(theme).arg(size);
    const QString file = dir + "/" + name + ".png";
    const QImage scaled = source.scaled(int(size), int(size), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (!QDir().mkpath(dir) || !scaled.save(file, "PNG")) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
      return 1;
    }
  }
  return 0;
}
