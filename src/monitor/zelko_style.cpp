#include "monitor/zelko_style.h"

#include <QAbstractButton>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOption>

#include <algorithm>

#include "monitor/theme.h"

namespace zelko::monitor {

namespace {

constexpr int kButtonRadius = 4;
constexpr int kButtonPadX = 10;
constexpr int kButtonPadY = 6;
constexpr int kButtonBorder = 1;
constexpr int kHandleRadius = 4;
constexpr int kHandleMin = 24;

// top drawn over an opaque bottom.
QColor over(const QColor& top, const QColor& bottom) {
  const double a = top.alphaF();
  auto mix = [a](int t, int b) { return static_cast<int>(t * a + b * (1 - a) + 0.5); };
  return QColor(mix(top.red(), bottom.red()), mix(top.green(), bottom.green()), mix(top.blue(), bottom.blue()));
}

bool slimScrollBar(const QStyleOption* option) {
  const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
  return bar != nullptr && bar->orientation == Qt::Vertical;
}

}  // namespace

ZelkoStyle::ZelkoStyle(const Theme& theme) : QProxyStyle(QStyleFactory::create("Fusion")) {
  auto c = [&theme](std::string_view name) { return theme.color(name, ThemeVariant::dark); };
  button_ = c("button");
  hover_ = over(c("hover"), c("button"));
  focus_ = c("focus");
  disabledButton_ = c("disabledButton");
  border_ = c("separator");
  scrollHandle_ = c("scrollBar");
  scrollBarWidth_ = theme.size("scrollBar");
}

void ZelkoStyle::polish(QWidget* widget) {
  QProxyStyle::polish(widget);
  // Hover tints need hover events.
  if (qobject_cast<QAbstractButton*>(widget) || qobject_cast<QScrollBar*>(widget)) {
    widget->setAttribute(Qt::WA_Hover, true);
  }
}

void ZelkoStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                               const QWidget* widget) const {
  if (element == PE_PanelButtonCommand) {
    const bool enabled = option->state & State_Enabled;
    const bool hovered = enabled && (option->state & State_MouseOver);
    const bool focused = enabled && (option->state & State_HasFocus);
    QColor fill = enabled ? button_ : disabledButton_;
    if (hovered) fill = hover_;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(QPen(hovered || focused ? focus_ : border_, kButtonBorder));
    painter->setBrush(fill);
    const QRectF r = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
    painter->drawRoundedRect(r, kButtonRadius, kButtonRadius);
    painter->restore();
    return;
  }
  // The focus shows in the button's border; no dotted frame.
  if (element == PE_FrameFocusRect && qobject_cast<const QAbstractButton*>(widget)) return;
  QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void ZelkoStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                    const QWidget* widget) const {
  if (control == CC_ScrollBar && slimScrollBar(option)) {
    // A transparent track with a rounded handle and no arrow buttons.
    const QRect handle = subControlRect(control, option, SC_ScrollBarSlider, widget);
    if (handle.isValid() && (option->state & State_Enabled)) {
      painter->save();
      painter->setRenderHint(QPainter::Antialiasing, true);
      painter->setPen(Qt::NoPen);
      painter->setBrush(scrollHandle_);
      painter->drawRoundedRect(QRectF(handle), kHandleRadius, kHandleRadius);
      painter->restore();
    }
    return;
  }
  QProxyStyle::drawComplexControl(control, option, painter, widget);
}

QRect ZelkoStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                                 const QWidget* widget) const {
  if (control == CC_ScrollBar && slimScrollBar(option)) {
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    const QRect r = option->rect;
    const int length = r.height();
    const qint64 range = qint64(bar->maximum) - bar->minimum;
    int handleLength = length;
    if (range > 0) {
      handleLength = static_cast<int>(qint64(bar->pageStep) * length / (range + bar->pageStep));
      handleLength = std::clamp(handleLength, std::min(kHandleMin, length), length);
    }
    const int pos =
        sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition, length - handleLength, bar->upsideDown);
    const QRect handle(r.x(), r.y() + pos, r.width(), handleLength);
    switch (sub) {
      case SC_ScrollBarAddLine:
      case SC_ScrollBarSubLine:
        return {};
      case SC_ScrollBarGroove:
        return r;
      case SC_ScrollBarSlider:
        return handle;
      case SC_ScrollBarSubPage:
        return QRect(r.x(), r.y(), r.width(), handle.top() - r.y());
      case SC_ScrollBarAddPage:
        return QRect(r.x(), handle.bottom() + 1, r.width(), r.bottom() - handle.bottom());
      default:
        return {};
    }
  }
  return QProxyStyle::subControlRect(control, option, sub, widget);
}

QSize ZelkoStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                                   const QWidget* widget) const {
  if (type == CT_PushButton) {
    return contents + QSize(2 * (kButtonPadX + kButtonBorder), 2 * (kButtonPadY + kButtonBorder));
  }
  return QProxyStyle::sizeFromContents(type, option, contents, widget);
}

int ZelkoStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
  if (metric == PM_ScrollBarExtent) return scrollBarWidth_;
  if (metric == PM_ScrollBarSliderMin) return kHandleMin;
  return QProxyStyle::pixelMetric(metric, option, widget);
}

}  // namespace zelko::monitor
