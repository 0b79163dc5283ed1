#pragma once
// The container's health as the monitor shows it: a status with a display word and
// a colour.
#include <QColor>
#include <string>

namespace zelko::monitor {

// Stored as a plain integer so that values from outside the list still have a
// defined word and colour (those of Unknown).
enum class ServerHealthStatus : int {
  Unknown = 0,
  Starting = 1,
  Healthy = 2,
  Degraded = 3,
  Unhealthy = 4,
  Stopped = 5,
  // The docker tool cannot reach its engine (or is missing): whether the container
  // runs is unknown, so it is not shown as stopped.
  EngineUnreachable = 6,
};

std::string label(ServerHealthStatus status);
QColor color(ServerHealthStatus status);

// The status colour as text on background: lightened toward white just as far as a
// contrast of 4.5:1 needs (the dark greys of Unknown and Stopped would not be read).
QColor textColor(ServerHealthStatus status, const QColor& background);

// The contrast ratio of two opaque colours (1 to 21), by relative luminance.
double contrastRatio(const QColor& a, const QColor& b);
inline constexpr double kMinimumTextContrast = 4.5;

// The colour's red, green and blue (each the top byte of its 16-bit
// alpha-premultiplied component) with the given 8-bit alpha.
QColor withAlpha(const QColor& c, int alpha);

}  // namespace zelko::monitor
