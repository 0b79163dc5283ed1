#pragma once
// Background tasks change widgets only through functions posted to the UI thread.
// The post never waits; a function posted before the event loop runs once it runs,
// and one whose receiver is gone is dropped.
#include <QMetaObject>
#include <QObject>
#include <functional>
#include <memory>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace zelko::monitor {

inline void postToUi(QObject* receiver, std::function<void()> fn) {
#if defined(__SANITIZE_THREAD__)
  // Qt hands the function over behind its own event-queue lock, which the thread
  // sanitizer cannot see (the distribution's Qt is not instrumented). Say it: what the
  // posting thread wrote before the post is visible to the UI thread when it runs.
  auto box = std::make_shared<std::function<void()>>(std::move(fn));
  __tsan_release(box.get());
  QMetaObject::invokeMethod(
      receiver,
      [box] {
        __tsan_acquire(box.get());
        (*box)();
      },
      Qt::QueuedConnection);
#else
  QMetaObject::invokeMethod(receiver, std::move(fn), Qt::QueuedConnection);
#endif
}

}  // namespace zelko::monitor
