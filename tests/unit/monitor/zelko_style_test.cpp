// The monitor's widget style: button fills by state and the slim scroll bar.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QStyleOption>

#include "monitor/theme.h"
#include "monitor/zelko_style.h"

namespace zelko::monitor {
namespace {

QColor dark(std::string_view name) { return zelkoTheme().color(name, ThemeVariant::dark); }

TEST(ZelkoStyle, ButtonFillFollowsItsState) {
  ZelkoStyle style(zelkoTheme());
  const QColor hovered(14 + (0 - 14) * 40 / 255.0 + 0.5, 32 + (102 - 32) * 40 / 255.0 + 0.5,
                       64 + (204 - 64) * 40 / 255.0 + 0.5);
  struct Case {
    const char* name;
    QStyle::State state;
    QColor fill;
    QColor border;
  };
  const Case cases[] = {
      {"enabled", QStyle::State_Enabled, dark("button"), dark("separator")},
      {"disabled", QStyle::State_None, dark("disabledButton"), dark("separator")},
      {"hovered", QStyle::State_Enabled | QStyle::State_MouseOver, hovered, dark("focus")},
      {"focused", QStyle::State_Enabled | QStyle::State_HasFocus, dark("button"), dark("focus")},
      // A disabled button shows neither hover nor focus.
      {"disabled under the mouse", QStyle::State_MouseOver | QStyle::State_HasFocus, dark("disabledButton"),
       dark("separator")},
  };
  for (const auto& c : cases) {
    QImage image(60, 30, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QStyleOptionButton option;
    option.rect = image.rect();
    option.state = c.state;
    QPainter painter(&image);
    style.drawPrimitive(QStyle::PE_PanelButtonCommand, &option, &painter);
    painter.end();
    EXPECT_EQ(QColor(image.pixel(30, 15)), c.fill) << c.name;
    // The middle of the top edge: the border's own colour, clear of the rounding.
    EXPECT_EQ(QColor(image.pixel(30, 0)).rgb(), c.border.rgb()) << c.name;
  }
}

TEST(ZelkoStyle, VerticalScrollBarIsSlimWithoutArrowsAndAReachableHandle) {
  ZelkoStyle style(zelkoTheme());
  EXPECT_EQ(style.pixelMetric(QStyle::PM_ScrollBarExtent), zelkoTheme().size("scrollBar"));
  QStyleOptionSlider bar;
  bar.orientation = Qt::Vertical;
  bar.rect = QRect(0, 0, 12, 400);
  bar.minimum = 0;
  bar.maximum = 10000;
  bar.pageStep = 10;
  bar.state = QStyle::State_Enabled;
  for (auto sub : {QStyle::SC_ScrollBarAddLine, QStyle::SC_ScrollBarSubLine}) {
    EXPECT_FALSE(style.subControlRect(QStyle::CC_ScrollBar, &bar, sub).isValid());
  }
  // A long page keeps a handle big enough to grab, at the top and at the very bottom.
  bar.sliderPosition = 0;
  QRect handle = style.subControlRect(QStyle::CC_ScrollBar, &bar, QStyle::SC_ScrollBarSlider);
  EXPECT_EQ(handle.top(), 0);
  EXPECT_EQ(handle.height(), 24);
  bar.sliderPosition = bar.maximum;
  handle = style.subControlRect(QStyle::CC_ScrollBar, &bar, QStyle::SC_ScrollBarSlider);
  EXPECT_EQ(handle.bottom(), 399);
  // The pages either side of the handle cover the rest of the track.
  EXPECT_EQ(style.subControlRect(QStyle::CC_ScrollBar, &bar, QStyle::SC_ScrollBarSubPage).height(), 400 - 24);
  EXPECT_EQ(style.subControlRect(QStyle::CC_ScrollBar, &bar, QStyle::SC_ScrollBarAddPage).height(), 0);
}

}  // namespace
}  // namespace zelko::monitor
