// Writes the Windows icon file of the application icon: the source PNG scaled to the
// sizes Windows asks for (title bar, taskbar, Explorer), each stored as PNG data, which
// icon files hold since Windows Vista.
//   make_ico <source.png> <out.ico>
// A host program (this machine's Qt): it runs at build time.
#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QString>

#include <cstdio>
#include <vector>

namespace {

void put16(QByteArray& out, unsigned v) {
  out.append(char(v & 0xff));
  out.append(char((v >> 8) & 0xff));
}

void put32(QByteArray& out, unsigned v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <source.png> <out.ico>\n", argv[0]);
    return 2;
  }
  QImageReader reader(QString::fromLocal8Bit(argv[1]));
  const QImage source = reader.read();
  if (source.isNull()) {
    std::fprintf(stderr, "%s: %s\n", argv[1], qPrintable(reader.errorString()));
    return 1;
  }
  const int sizes[] = {16, 20, 24, 32, 40, 48, 64, 256};
  std::vector<QByteArray> images;
  for (int size : sizes) {
    if (size > source.width() || size > source.height()) {
      std::fprintf(stderr, "%s is smaller than %dx%d\n", argv[1], size, size);
      return 1;
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    source.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_ARGB32)
        .save(&buffer, "PNG");
    images.push_back(png);
  }
  // ICONDIR, then one ICONDIRENTRY per image, then the images; 256 is written as 0.
  QByteArray out;
  put16(out, 0);
  put16(out, 1);
  put16(out, unsigned(images.size()));
  unsigned offset = 6 + 16 * unsigned(images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    out.append(char(sizes[i] == 256 ? 0 : sizes[i]));
    out.append(char(sizes[i] == 256 ? 0 : sizes[i]));
    out.append(char(0));
    out.append(char(0));
    put16(out, 1);
    put16(out, 32);
    put32(out, unsigned(images[i].size()));
    put32(out, offset);
    offset += unsigned(images[i].size());
  }
  for (const auto& png : images) out.append(png);
  QFile file(QString::fromLocal8Bit(argv[2]));
  if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size()) {
    std::fprintf(stderr, "%s: cannot write\n", argv[2]);
    return 1;
  }
  return 0;
}
