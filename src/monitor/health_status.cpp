#include "monitor/health_status.h"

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
