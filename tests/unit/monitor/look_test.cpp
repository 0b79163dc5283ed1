// The status words and colours, the health dot's drawing and the theme's colours.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "monitor/health_dot.h"
#include "monitor/health_status.h"
#include "monitor/theme.h"

namespace zelko::monitor {
namespace {

struct StatusCase {
  int value;
  const char* word;
  QColor colour;
};

const StatusCase kStatusCases[] = {
    {0, "Unknown", QColor(96, 96, 96)},     {1, "Starting", QColor(255, 193, 7)},
    {2, "Healthy", QColor(0, 200, 83)},     {3, "Degraded", QColor(255, 140, 0)},
    {4, "Unhealthy", QColor(255, 50, 50)},  {5, "Stopped", QColor(60, 60, 60)},
    {6, "Docker Unreachable", QColor(156, 39, 176)},
    {-1, "Unknown", QColor(96, 96, 96)},    {7, "Unknown", QColor(96, 96, 96)},
    {1000, "Unknown", QColor(96, 96, 96)},
};

TEST(ServerHealthStatus, WordsAndColoursIncludingOutOfRange) {
  for (const auto& c : kStatusCases) {
    const auto s = static_cast<ServerHealthStatus>(c.value);
    EXPECT_EQ(label(s), c.word) << c.value;
    EXPECT_EQ(color(s), c.colour) << c.value;
    EXPECT_EQ(color(s).alpha(), 255) << c.value;
  }
}

TEST(ServerHealthStatus, WithAlphaKeepsOpaqueComponentsAndPremultipliesTranslucentOnes) {
  EXPECT_EQ(withAlpha(QColor(0, 200, 83, 255), 55), QColor(0, 200, 83, 55));
  // A half-transparent colour keeps its premultiplied components.
  EXPECT_EQ(withAlpha(QColor(200, 100, 0, 128), 10), QColor(100, 50, 0, 10));
  EXPECT_EQ(withAlpha(QColor(255, 255, 255, 0), 99), QColor(0, 0, 0, 99));
}

// The dot draws, for each status (and one outside the list), a glow over the whole
// widget at alpha 55 and an opaque inner square inset by five pixels.
TEST(HealthDot, ShapesAndPixelsFollowTheStatus) {
  HealthDot dot;
  EXPECT_EQ(dot.minimumSizeHint(), QSize(32, 32));
  EXPECT_EQ(dot.minimumSize(), QSize(32, 32));
  dot.resize(40, 60);
  for (const auto& c : kStatusCases) {
    dot.setStatus(static_cast<ServerHealthStatus>(c.value));
    const auto glow = dot.glow();
    const auto inner = dot.inner();
    EXPECT_EQ(glow.rect, QRectF(0, 0, 40, 60));
    EXPECT_EQ(glow.radius, 16);
    EXPECT_EQ(glow.fill, QColor(c.colour.red(), c.colour.green(), c.colour.blue(), 55));
    EXPECT_EQ(inner.rect, QRectF(5, 5, 30, 50));
    EXPECT_EQ(inner.radius, 11);
    EXPECT_EQ(inner.fill, c.colour);

    QImage image(40, 60, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    dot.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    EXPECT_EQ(QColor(image.pixel(20, 30)), c.colour) << c.value;
    // Between the glow's edge and the inner square only the glow shows.
    const QColor edge = QColor::fromRgba(image.pixel(20, 2));
    EXPECT_EQ(edge.alpha(), 55) << c.value;
  }
}

struct ThemeCase {
  const char* name;
  QColor colour;
};

TEST(ZelkoTheme, OverridesWhateverVariantIsAsked) {
  const ThemeCase cases[] = {
      {"background", QColor(4, 10, 20, 255)},       {"menuBackground", QColor(8, 18, 38, 255)},
      {"overlayBackground", QColor(8, 18, 38, 255)}, {"headerBackground", QColor(8, 16, 38, 255)},
      {"inputBackground", QColor(4, 12, 26, 255)},  {"button", QColor(14, 32, 64, 255)},
      {"disabledButton", QColor(14, 32, 64, 255)},  {"primary", QColor(0, 102, 204, 255)},
      {"focus", QColor(0, 102, 204, 255)},          {"hover", QColor(0, 102, 204, 40)},
      {"foreground", QColor(240, 245, 255, 255)},   {"disabled", QColor(125, 155, 200, 255)},
      {"placeholder", QColor(125, 155, 200, 255)},   {"scrollBar", QColor(20, 44, 80, 255)},
      {"separator", QColor(20, 44, 80, 255)},       {"shadow", QColor(0, 0, 0, 90)},
  };
  ZelkoTheme theme;
  for (const auto& c : cases) {
    for (auto variant : {ThemeVariant::dark, ThemeVariant::light}) {
      const QColor got = theme.color(c.name, variant);
      EXPECT_EQ(got, c.colour) << c.name;
      EXPECT_EQ(got.alpha(), c.colour.alpha()) << c.name;
    }
  }
}

TEST(ZelkoTheme, OtherNamesComeFromTheBuiltInDarkVariant) {
  ZelkoTheme theme;
  BuiltInTheme base;
  for (const char* name : {"error", "success", "warning", "hyperlink", "selection", "pressed", "inputBorder"}) {
    ASSERT_TRUE(base.color(name, ThemeVariant::dark).isValid()) << name;
    // The light request is answered with the dark colour, which differs for some names.
    EXPECT_EQ(theme.color(name, ThemeVariant::light), base.color(name, ThemeVariant::dark)) << name;
  }
  EXPECT_NE(base.color("pressed", ThemeVariant::light), base.color("pressed", ThemeVariant::dark));
  EXPECT_FALSE(theme.color("no-such-colour", ThemeVariant::dark).isValid());
  EXPECT_EQ(theme.size("text"), base.size("text"));
  EXPECT_EQ(theme.size("padding"), base.size("padding"));
  EXPECT_EQ(theme.size("no-such-size"), 0);
  EXPECT_EQ(theme.font(TextStyle::bold), base.font(TextStyle::bold));
  EXPECT_TRUE(theme.font(TextStyle::bold).bold());
}

}  // namespace
}  // namespace zelko::monitor

namespace zelko::monitor {
namespace {

// Every text colour the window uses, on every background it can stand on, reaches
// 4.5:1 (WCAG AA for normal text), the disabled texts included.
TEST(Contrast, EveryTextIsReadableOnEveryBackgroundOfTheWindow) {
  const auto& theme = zelkoTheme();
  auto c = [&](std::string_view name) { return theme.color(name, ThemeVariant::dark); };
  // The hover tint is translucent: it is seen over a button.
  const QColor hover = c("hover");
  const double a = hover.alphaF();
  auto mix = [a](int t, int b) { return static_cast<int>(t * a + b * (1 - a) + 0.5); };
  const QColor button = c("button");
  const QColor hovered(mix(hover.red(), button.red()), mix(hover.green(), button.green()),
                       mix(hover.blue(), button.blue()));
  const std::vector<std::pair<std::string, QColor>> backgrounds = {
      {"background", c("background")},
      {"menuBackground", c("menuBackground")},
      {"overlayBackground", c("overlayBackground")},
      {"headerBackground", c("headerBackground")},
      {"inputBackground", c("inputBackground")},
      {"button", button},
      {"disabledButton", c("disabledButton")},
      {"hovered button", hovered},
      {"status card", palette::statusCard()},
  };
  for (const char* text : {"foreground", "disabled", "placeholder"}) {
    for (const auto& [name, bg] : backgrounds) {
      EXPECT_GE(contrastRatio(c(text), bg), kMinimumTextContrast) << text << " on " << name;
    }
  }
  // Highlighted text (a chosen menu item) stands on the accent.
  EXPECT_GE(contrastRatio(c("foreground"), c("primary")), kMinimumTextContrast);
  EXPECT_GE(contrastRatio(c("foreground"), c("focus")), kMinimumTextContrast);
  // The health card's title in each status colour, and the failure line under it.
  for (int v = -1; v <= 7; ++v) {
    const auto status = static_cast<ServerHealthStatus>(v);
    EXPECT_GE(contrastRatio(textColor(status, palette::statusCard()), palette::statusCard()), kMinimumTextContrast)
        << label(status);
  }
  EXPECT_GE(contrastRatio(color(ServerHealthStatus::Unhealthy), palette::statusCard()), kMinimumTextContrast);
}

TEST(Contrast, RatioMatchesKnownPairsAndTextColoursOnlyLightenWhenNeeded) {
  EXPECT_NEAR(contrastRatio(QColor(0, 0, 0), QColor(255, 255, 255)), 21.0, 1e-9);
  EXPECT_NEAR(contrastRatio(QColor(119, 119, 119), QColor(255, 255, 255)), 4.48, 0.01);
  EXPECT_DOUBLE_EQ(contrastRatio(QColor(10, 20, 30), QColor(10, 20, 30)), 1.0);
  // Green already reads on the card: unchanged. Stopped's dark grey is lightened.
  EXPECT_EQ(textColor(ServerHealthStatus::Healthy, palette::statusCard()), color(ServerHealthStatus::Healthy));
  const QColor stopped = textColor(ServerHealthStatus::Stopped, palette::statusCard());
  EXPECT_GT(stopped.lightness(), color(ServerHealthStatus::Stopped).lightness());
}

}  // namespace
}  // namespace zelko::monitor
