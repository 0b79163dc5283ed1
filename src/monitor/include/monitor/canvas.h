#pragma once
// The few drawing pieces the panels are made of: coloured texts, filled and stroked
// rectangles behind padded content, separators, section titles and metric tiles.
#include <QByteArray>
#include <QColor>
#include <QLabel>
#include <QString>
#include <QWidget>
#include <functional>
#include <string_view>

class QLayout;
class QPushButton;
class QBoxLayout;

namespace zelko::monitor {

// Texts from outside (the gateway, the server, programs, files) are shown as plain
// text, never as markup, and cut to what a label can show: a wrapped status line
// holds kShownTextLimit characters, a tile value kTileTextLimit. A cut text ends
// with "…". Every label made here is plain text from the start.
inline constexpr qsizetype kShownTextLimit = 300;
inline constexpr qsizetype kTileTextLimit = 40;
QString shownText(const QString& text, qsizetype limit = kShownTextLimit);
QString shownText(std::string_view text, qsizetype limit = kShownTextLimit);

// The space around padded content and between laid-out objects.
int paddingPx();

// A text in a colour, with a pixel size and a weight.
QLabel* canvasText(const QString& text, const QColor& colour, int pixelSize, bool bold, QWidget* parent = nullptr);
void setTextColour(QLabel* label, const QColor& colour);
QColor textColour(const QLabel* label);

// A label that wraps at word boundaries, in the theme's text colour and size.
QLabel* wrappedLabel(const QString& text, QWidget* parent = nullptr);

// A horizontal line in the separator colour.
QWidget* separator(QWidget* parent = nullptr);

// A section title (muted, size 10, bold) with padding around it.
QWidget* sectionTitle(const QString& text);

// Content wrapped in padding.
QWidget* padded(QWidget* content);
QWidget* padded(QLayout* content);

// A container that centres its one object (a QR image); empty at first.
QWidget* centringBox(QWidget* parent = nullptr);

// A button that runs action when clicked.
QPushButton* pushButton(const QString& text, std::function<void()> action);

// A rectangle (fill, optional stroke, corner radius) with content drawn over it:
// the canvas stack of a rectangle and a padded layout.
class CardFrame : public QWidget {
 public:
  CardFrame(QColor fill, QColor stroke, qreal strokeWidth, qreal radius, QWidget* parent = nullptr);
  // The padded layout that holds the content.
  QBoxLayout* content() const { return content_; }
  QColor fill() const { return fill_; }
  QColor stroke() const { return stroke_; }
  qreal radius() const { return radius_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor fill_;
  QColor stroke_;
  qreal strokeWidth_;
  qreal radius_;
  QBoxLayout* content_;
};

// An image made from PNG bytes, shown scaled to fit its size.
class CanvasImage : public QLabel {
 public:
  CanvasImage(const QByteArray& png, const QString& name, QSize minimum, QWidget* parent = nullptr);
  const QByteArray& png() const { return png_; }
  bool valid() const { return !image_.isNull(); }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rescale();
  QByteArray png_;
  QPixmap image_;
};

// A tile with a caption over a value; the value's text changes later.
struct MetricTile {
  QWidget* tile;
  QLabel* value;
};
MetricTile makeMetricTileRef(const QString& caption, const QString& value);
QWidget* makeMetricTile(const QString& caption, const QString& value);

}  // namespace zelko::monitor
