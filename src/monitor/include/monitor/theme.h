#pragma once
// The monitor's look: our built-in dark theme, and the product's theme that overrides
// a fixed set of its colours and always asks it for the dark variant.
#include <QColor>
#include <QFont>
#include <QIcon>
#include <string_view>

class QApplication;

namespace zelko::monitor {

enum class ThemeVariant { dark, light };
enum class TextStyle { regular, bold, italic, boldItalic, monospace };

class Theme {
 public:
  virtual ~Theme() = default;
  // An invalid colour for a name the theme does not know.
  virtual QColor color(std::string_view name, ThemeVariant variant) const = 0;
  virtual QFont font(TextStyle style) const = 0;
  // A null icon for an unknown name.
  virtual QIcon icon(std::string_view name) const = 0;
  // Zero for an unknown name.
  virtual int size(std::string_view name) const = 0;
};

// Our own dark (and light) colour tables, fonts, standard icons and sizes.
class BuiltInTheme final : public Theme {
 public:
  QColor color(std::string_view name, ThemeVariant variant) const override;
  QFont font(TextStyle style) const override;
  QIcon icon(std::string_view name) const override;
  int size(std::string_view name) const override;
};

class ZelkoTheme final : public Theme {
 public:
  ZelkoTheme() = default;
  // The product's colours where it has one for the name; otherwise base's dark
  // variant, whatever variant was asked for.
  QColor color(std::string_view name, ThemeVariant variant) const override;
  QFont font(TextStyle style) const override { return base_.font(style); }
  QIcon icon(std::string_view name) const override { return base_.icon(name); }
  int size(std::string_view name) const override { return base_.size(name); }

 private:
  BuiltInTheme base_;
};

// The theme the monitor runs with.
const ZelkoTheme& zelkoTheme();

// The roles the program's own drawing uses.
namespace palette {
QColor background();
QColor panel();   // menuBackground
QColor accent();  // primary
QColor text();    // foreground
QColor muted();   // disabled
QColor border();  // separator
QColor field();   // inputBackground
QColor statusCard();  // the health card's fill
}  // namespace palette

// Gives the application the theme: its palette, the Fusion style and the few rules
// the palette cannot express (hover, scroll bars, menus).
void applyTheme(QApplication& app, const Theme& theme);

}  // namespace zelko::monitor
