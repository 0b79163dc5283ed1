#include "monitor/canvas.h"

#include <algorithm>

#include <QBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QPalette>

#include "monitor/theme.h"

namespace zelko::monitor {

int paddingPx() { return zelkoTheme().size("padding"); }

QString shownText(const QString& text, qsizetype limit) {
  if (text.size() <= limit) return text;
  qsizetype keep = std::max<qsizetype>(0, limit - 1);
  // Never half of a character outside the basic plane.
  if (keep > 0 && text.at(keep - 1).isHighSurrogate()) --keep;
  return text.left(keep) + QStringLiteral("…");
}

QString shownText(std::string_view text, qsizetype limit) {
  // Converting all of a huge text only to drop most of it would cost as much as
  // showing it: four bytes per character at most, so this prefix is enough.
  const std::size_t bytes = std::min(text.size(), std::size_t(limit + 1) * 4);
  return shownText(QString::fromUtf8(text.data(), qsizetype(bytes)), limit);
}

QLabel* canvasText(const QString& text, const QColor& colour, int pixelSize, bool bold, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  QFont f = label->font();
  f.setPixelSize(pixelSize);
  f.setBold(bold);
  label->setFont(f);
  setTextColour(label, colour);
  return label;
}

void setTextColour(QLabel* label, const QColor& colour) {
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, colour);
  label->setPalette(p);
}

QColor textColour(const QLabel* label) { return label->palette().color(QPalette::WindowText); }

QLabel* wrappedLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeading | Qt::AlignTop);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

QWidget* separator(QWidget* parent) {
  auto* line = new QWidget(parent);
  line->setFixedHeight(zelkoTheme().size("separatorThickness"));
  line->setAutoFillBackground(true);
  QPalette p = line->palette();
  p.setColor(QPalette::Window, palette::border());
  line->setPalette(p);
  return line;
}

QWidget* padded(QLayout* content) {
  auto* box = new QWidget;
  const int pad = paddingPx();
  content->setContentsMargins(pad, pad, pad, pad);
  box->setLayout(content);
  return box;
}

QWidget* padded(QWidget* content) {
  auto* layout = new QVBoxLayout;
  layout->setSpacing(0);
  layout->addWidget(content);
  return padded(layout);
}

QWidget* centringBox(QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setAlignment(Qt::AlignCenter);
  return box;
}

QPushButton* pushButton(const QString& text, std::function<void()> action) {
  auto* b = new QPushButton(text);
  QObject::connect(b, &QPushButton::clicked, std::move(action));
  return b;
}

QWidget* sectionTitle(const QString& text) { return padded(canvasText(text, palette::muted(), 10, true)); }

CardFrame::CardFrame(QColor fill, QColor stroke, qreal strokeWidth, qreal radius, QWidget* parent)
    : QWidget(parent), fill_(fill), stroke_(stroke), strokeWidth_(strokeWidth), radius_(radius) {
  content_ = new QVBoxLayout(this);
  const int pad = paddingPx() * 2;  // the stack's own padding plus the padded content's
  content_->setContentsMargins(pad, pad, pad, pad);
  content_->setSpacing(paddingPx());
}

void CardFrame::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (strokeWidth_ > 0 && stroke_.isValid()) {
    p.setPen(QPen(stroke_, strokeWidth_));
  } else {
    p.setPen(Qt::NoPen);
  }
  p.setBrush(fill_);
  const qreal inset = strokeWidth_ / 2;
  QRectF r = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
  if (radius_ > 0) {
    p.drawRoundedRect(r, radius_, radius_);
  } else {
    p.drawRect(r);
  }
}

CanvasImage::CanvasImage(const QByteArray& png, const QString& name, QSize minimum, QWidget* parent)
    : QLabel(parent), png_(png) {
  setTextFormat(Qt::PlainText);
  setObjectName(name);
  image_.loadFromData(png_, "PNG");
  setMinimumSize(minimum);
  setAlignment(Qt::AlignCenter);
  rescale();
}

void CanvasImage::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  rescale();
}

void CanvasImage::rescale() {
  if (image_.isNull()) return;
  setPixmap(image_.scaled(size().expandedTo(minimumSize()), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

MetricTile makeMetricTileRef(const QString& caption, const QString& value) {
  auto* tile = new CardFrame(palette::panel(), palette::border(), 1, 8);
  auto* valueText = canvasText(value, palette::text(), 12, false);
  tile->content()->addWidget(canvasText(caption, palette::muted(), 10, true));
  tile->content()->addWidget(valueText);
  return {tile, valueText};
}

QWidget* makeMetricTile(const QString& caption, const QString& value) { return makeMetricTileRef(caption, value).tile; }

}  // namespace zelko::monitor
