#pragma once
// Background tasks change widgets only through functions posted to the UI thread.
// The post never waits; a function posted before the event loop runs once it runs,
// and one whose receiver is gone is dropped.
#include <QMetaObject>
#include <QObject>
#include <functional>
#include <utility>

namespace zelko::monitor {

inline void postToUi(QObject* receiver, std::function<void()> fn) {
  QMetaObject::invokeMethod(receiver, std::move(fn), Qt::QueuedConnection);
}

}  // namespace zelko::monitor
