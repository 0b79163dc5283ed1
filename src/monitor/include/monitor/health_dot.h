#pragma once
// The health card's status dot: a soft square glow with a rounded core in the
// status colour.
#include <QRectF>
#include <QWidget>

#include "monitor/health_status.h"

namespace zelko::monitor {

class HealthDot : public QWidget {
 public:
  explicit HealthDot(QWidget* parent = nullptr);

  ServerHealthStatus status() const { return status_; }
  // Recolours the dot on its next paint; call refresh() (or update()) to repaint.
  void setStatus(ServerHealthStatus status) { status_ = status; }
  void refresh() { update(); }

  QSize minimumSizeHint() const override { return {32, 32}; }
  QSize sizeHint() const override { return {32, 32}; }

  // What a paint draws, for a widget of size w x h: the glow under the inner square.
  struct Shape {
    QRectF rect;
    QColor fill;
    qreal radius;
  };
  Shape glow() const;
  Shape inner() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ServerHealthStatus status_ = ServerHealthStatus::Unknown;
};

}  // namespace zelko::monitor
