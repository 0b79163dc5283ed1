#include "monitor/health_status.h"

#include <algorithm>
#include <cmath>

namespace zelko::monitor {

namespace {

struct StatusLook {
  const char* word;
  int r, g, b;
};

// Indexed by the status value.
constexpr StatusLook kLooks[] = {
    {"Unknown", 96, 96, 96},   {"Starting", 255, 193, 7},  {"Healthy", 0, 200, 83},
    {"Degraded", 255, 140, 0}, {"Unhealthy", 255, 50, 50}, {"Stopped", 60, 60, 60},
    {"Docker Unreachable", 156, 39, 176},
};

const StatusLook& look(ServerHealthStatus status) {
  const int i = static_cast<int>(status);
  if (i < 0 || i >= static_cast<int>(std::size(kLooks))) return kLooks[0];
  return kLooks[i];
}

}  // namespace

std::string label(ServerHealthStatus status) { return look(status).word; }

QColor color(ServerHealthStatus status) {
  const auto& l = look(status);
  return QColor(l.r, l.g, l.b, 255);
}

namespace {

double luminance(const QColor& c) {
  auto channel = [](int v) {
    const double x = v / 255.0;
    return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

}  // namespace

double contrastRatio(const QColor& a, const QColor& b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor textColor(ServerHealthStatus status, const QColor& background) {
  QColor c = color(status);
  for (int step = 0; step < 20 && contrastRatio(c, background) < kMinimumTextContrast; ++step) {
    auto lighter = [](int v) { return v + (255 - v) / 10 + 1 > 255 ? 255 : v + (255 - v) / 10 + 1; };
    c = QColor(lighter(c.red()), lighter(c.green()), lighter(c.blue()), 255);
  }
  return c;
}

QColor withAlpha(const QColor& c, int alpha) {
  // Premultiply in 16 bits, as the colour would be stored for drawing, and keep the
  // top byte of each component.
  const unsigned a16 = static_cast<unsigned>(c.alpha()) * 0x101u;
  auto channel = [a16](int v) {
    const unsigned v16 = static_cast<unsigned>(v) * 0x101u;
    return static_cast<int>((v16 * a16 / 0xffffu) >> 8);
  };
  return QColor(channel(c.red()), channel(c.green()), channel(c.blue()), alpha);
}

}  // namespace zelko::monitor
