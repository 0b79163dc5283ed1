#include "monitor/theme.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <string>

#include "monitor/zelko_style.h"

namespace zelko::monitor {

namespace {

struct NamedColour {
  std::string_view name;
  QColor dark;
  QColor light;
};

// The built-in theme's colours, both variants.
const NamedColour kBuiltIn[] = {
    {"background", QColor(23, 23, 24), QColor(255, 255, 255)},
    {"button", QColor(40, 41, 46), QColor(245, 245, 245)},
    {"disabledButton", QColor(40, 41, 46), QColor(229, 229, 229)},
    {"disabled", QColor(57, 57, 58), QColor(227, 227, 227)},
    {"error", QColor(244, 67, 54), QColor(244, 67, 54)},
    {"focus", QColor(33, 150, 243, 127), QColor(33, 150, 243, 127)},
    {"foreground", QColor(243, 243, 243), QColor(86, 86, 86)},
    {"headerBackground", QColor(27, 27, 27), QColor(249, 249, 249)},
    {"hover", QColor(255, 255, 255, 15), QColor(0, 0, 0, 15)},
    {"hyperlink", QColor(33, 150, 243), QColor(33, 150, 243)},
    {"inputBackground", QColor(32, 32, 35), QColor(243, 243, 243)},
    {"inputBorder", QColor(57, 57, 58), QColor(227, 227, 227)},
    {"menuBackground", QColor(40, 41, 46), QColor(245, 245, 245)},
    {"overlayBackground", QColor(24, 29, 37), QColor(255, 255, 255)},
    {"placeholder", QColor(178, 178, 178), QColor(136, 136, 136)},
    {"pressed", QColor(255, 255, 255, 102), QColor(0, 0, 0, 25)},
    {"primary", QColor(33, 150, 243), QColor(33, 150, 243)},
    {"scrollBar", QColor(255, 255, 255, 153), QColor(0, 0, 0, 153)},
    {"selection", QColor(33, 150, 243, 63), QColor(33, 150, 243, 63)},
    {"separator", QColor(0, 0, 0), QColor(227, 227, 227)},
    {"shadow", QColor(0, 0, 0, 102), QColor(0, 0, 0, 51)},
    {"success", QColor(67, 244, 54), QColor(67, 244, 54)},
    {"warning", QColor(255, 152, 0), QColor(255, 152, 0)},
};

struct Override {
  std::string_view name;
  QColor colour;
};

const Override kZelko[] = {
    {"background", QColor(4, 10, 20, 255)},
    {"menuBackground", QColor(8, 18, 38, 255)},
    {"overlayBackground", QColor(8, 18, 38, 255)},
    {"headerBackground", QColor(8, 16, 38, 255)},
    {"inputBackground", QColor(4, 12, 26, 255)},
    {"button", QColor(14, 32, 64, 255)},
    {"disabledButton", QColor(14, 32, 64, 255)},
    {"primary", QColor(0, 102, 204, 255)},
    {"focus", QColor(0, 102, 204, 255)},
    {"hover", QColor(0, 102, 204, 40)},
    {"foreground", QColor(240, 245, 255, 255)},
    // Captions, the version and disabled texts: light enough to read (4.5:1 at least)
    // on every background of the window, the buttons included.
    {"disabled", QColor(125, 155, 200, 255)},
    {"placeholder", QColor(125, 155, 200, 255)},
    {"scrollBar", QColor(20, 44, 80, 255)},
    {"separator", QColor(20, 44, 80, 255)},
    {"shadow", QColor(0, 0, 0, 90)},
};

struct NamedSize {
  std::string_view name;
  int value;
};

const NamedSize kSizes[] = {
    {"captionText", 11},     {"headingText", 24},   {"subHeadingText", 18}, {"text", 14},
    {"innerPadding", 8},     {"padding", 4},        {"lineSpacing", 4},     {"inlineIcon", 20},
    {"inputBorder", 1},      {"inputRadius", 5},    {"selectionRadius", 3}, {"scrollBar", 12},
    {"scrollBarSmall", 3},   {"separatorThickness", 1},
};

}  // namespace

QColor BuiltInTheme::color(std::string_view name, ThemeVariant variant) const {
  for (const auto& entry : kBuiltIn) {
    if (entry.name == name) return variant == ThemeVariant::dark ? entry.dark : entry.light;
  }
  return {};
}

QFont BuiltInTheme::font(TextStyle style) const {
  QFont f = style == TextStyle::monospace ? QFont("monospace") : QFont();
  if (style == TextStyle::monospace) f.setStyleHint(QFont::Monospace);
  f.setPixelSize(size("text"));
  f.setBold(style == TextStyle::bold || style == TextStyle::boldItalic);
  f.setItalic(style == TextStyle::italic || style == TextStyle::boldItalic);
  return f;
}

QIcon BuiltInTheme::icon(std::string_view name) const {
  struct NamedIcon {
    std::string_view name;
    QStyle::StandardPixmap pixmap;
  };
  static const NamedIcon icons[] = {
      {"cancel", QStyle::SP_DialogCancelButton}, {"confirm", QStyle::SP_DialogApplyButton},
      {"delete", QStyle::SP_TrashIcon},          {"error", QStyle::SP_MessageBoxCritical},
      {"info", QStyle::SP_MessageBoxInformation}, {"question", QStyle::SP_MessageBoxQuestion},
      {"warning", QStyle::SP_MessageBoxWarning}, {"computer", QStyle::SP_ComputerIcon},
      {"viewRefresh", QStyle::SP_BrowserReload},
  };
  if (QApplication::style() == nullptr) return {};
  for (const auto& entry : icons) {
    if (entry.name == name) return QApplication::style()->standardIcon(entry.pixmap);
  }
  return {};
}

int BuiltInTheme::size(std::string_view name) const {
  for (const auto& entry : kSizes) {
    if (entry.name == name) return entry.value;
  }
  return 0;
}

QColor ZelkoTheme::color(std::string_view name, ThemeVariant /*variant*/) const {
  for (const auto& entry : kZelko) {
    if (entry.name == name) return entry.colour;
  }
  return base_.color(name, ThemeVariant::dark);
}

const ZelkoTheme& zelkoTheme() {
  static const ZelkoTheme theme;
  return theme;
}

namespace palette {
QColor background() { return zelkoTheme().color("background", ThemeVariant::dark); }
QColor panel() { return zelkoTheme().color("menuBackground", ThemeVariant::dark); }
QColor accent() { return zelkoTheme().color("primary", ThemeVariant::dark); }
QColor text() { return zelkoTheme().color("foreground", ThemeVariant::dark); }
QColor muted() { return zelkoTheme().color("disabled", ThemeVariant::dark); }
QColor border() { return zelkoTheme().color("separator", ThemeVariant::dark); }
QColor field() { return zelkoTheme().color("inputBackground", ThemeVariant::dark); }
QColor statusCard() { return QColor(10, 22, 46, 255); }
}  // namespace palette

void applyTheme(QApplication& app, const Theme& theme) {
  auto c = [&theme](std::string_view name) { return theme.color(name, ThemeVariant::dark); };
  app.setStyle(new ZelkoStyle(theme));

  QPalette p;
  p.setColor(QPalette::Window, c("background"));
  p.setColor(QPalette::WindowText, c("foreground"));
  p.setColor(QPalette::Base, c("inputBackground"));
  p.setColor(QPalette::AlternateBase, c("menuBackground"));
  p.setColor(QPalette::ToolTipBase, c("overlayBackground"));
  p.setColor(QPalette::ToolTipText, c("foreground"));
  p.setColor(QPalette::PlaceholderText, c("placeholder"));
  p.setColor(QPalette::Text, c("foreground"));
  p.setColor(QPalette::Button, c("button"));
  p.setColor(QPalette::ButtonText, c("foreground"));
  p.setColor(QPalette::BrightText, c("error"));
  p.setColor(QPalette::Highlight, c("primary"));
  p.setColor(QPalette::HighlightedText, c("foreground"));
  p.setColor(QPalette::Link, c("hyperlink"));
  p.setColor(QPalette::Light, c("button").lighter(130));
  p.setColor(QPalette::Midlight, c("button").lighter(115));
  p.setColor(QPalette::Mid, c("separator"));
  p.setColor(QPalette::Dark, c("separator"));
  p.setColor(QPalette::Shadow, c("shadow"));
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    p.setColor(QPalette::Disabled, role, c("disabled"));
  }
  p.setColor(QPalette::Disabled, QPalette::Button, c("disabledButton"));
  app.setPalette(p);
  app.setFont(theme.font(TextStyle::regular));

  // Menus sit on the panel colour, their chosen item on the focus colour.
  QPalette menu = p;
  menu.setColor(QPalette::Window, c("menuBackground"));
  menu.setColor(QPalette::Highlight, c("focus"));
  app.setPalette(menu, "QMenu");
}

}  // namespace zelko::monitor
