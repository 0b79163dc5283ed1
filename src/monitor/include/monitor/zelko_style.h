#pragma once
// The monitor's widget style: the toolkit's Fusion style with the theme's buttons
// (rounded, hover and focus tints), a slim vertical scroll bar and themed menus.
// Drawn in code rather than through a style sheet: a style sheet keeps its parsed
// rules and a cache of them for every widget of the application, over a megabyte
// for as long as the monitor runs.
#include <QColor>
#include <QProxyStyle>

namespace zelko::monitor {

class Theme;

class ZelkoStyle final : public QProxyStyle {
 public:
  explicit ZelkoStyle(const Theme& theme);

  void polish(QWidget* widget) override;
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                          const QWidget* widget = nullptr) const override;
  QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                       const QWidget* widget = nullptr) const override;
  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                         const QWidget* widget = nullptr) const override;
  int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr) const override;

 private:
  QColor button_, hover_, focus_, disabledButton_, border_, scrollHandle_;
  int scrollBarWidth_;
};

}  // namespace zelko::monitor
