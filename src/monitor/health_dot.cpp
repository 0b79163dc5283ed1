#include "monitor/health_dot.h"

#include <QPainter>

namespace zelko::monitor {

HealthDot::HealthDot(QWidget* parent) : QWidget(parent) { setMinimumSize(32, 32); }

HealthDot::Shape HealthDot::glow() const {
  return {QRectF(0, 0, width(), height()), withAlpha(color(status_), 55), 16};
}

HealthDot::Shape HealthDot::inner() const {
  return {QRectF(5, 5, width() - 10, height() - 10), color(status_), 11};
}

void HealthDot::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  for (const Shape& s : {glow(), inner()}) {
    p.setBrush(s.fill);
    p.drawRoundedRect(s.rect, s.radius, s.radius);
  }
}

}  // namespace zelko::monitor
