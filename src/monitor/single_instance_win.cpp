// The single monitor on Windows through named kernel objects of the user's session
// ("Local\" names): a mutex held while the monitor runs, an event a later launch sets to
// ask for the window, and one the monitor sets once it came forward. The objects go with
// the last handle, so a monitor that was killed leaves nothing behind to take over.
#include "monitor/single_instance.h"

#include <QWinEventNotifier>

#include <windows.h>

#include <algorithm>
#include <thread>

namespace zelko::monitor {

namespace {

std::wstring objectName(const QString& name, const wchar_t* what) {
  std::wstring out = L"Local\\";
  // A kernel object's name may not hold a backslash after the namespace.
  for (QChar c : name) out += c == QLatin1Char('\\') ? L'_' : static_cast<wchar_t>(c.unicode());
  out += L"-";
  out += what;
  return out;
}

DWORD waitMs(std::chrono::milliseconds limit) {
  return static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(limit.count(), 1, 24 * 3600 * 1000));
}

struct Handle {
  HANDLE h = nullptr;
  explicit Handle(HANDLE handle) : h(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h) CloseHandle(h);
  }
};

}  // namespace

bool askRunningMonitor(const QString& name, std::chrono::milliseconds limit) {
  Handle raise(OpenEventW(EVENT_MODIFY_STATE, FALSE, objectName(name, L"raise").c_str()));
  Handle raised(OpenEventW(SYNCHRONIZE, FALSE, objectName(name, L"raised").c_str()));
  if (!raise.h || !raised.h) return false;
  // The launch the user just made may hand the foreground on; the running monitor may
  // not take it by itself.
  AllowSetForegroundWindow(ASFW_ANY);
  if (!SetEvent(raise.h)) return false;
  return WaitForSingleObject(raised.h, waitMs(limit)) == WAIT_OBJECT_0;
}

struct SingleInstance::Impl {
  HANDLE running = nullptr;
  HANDLE raise = nullptr;
  HANDLE raised = nullptr;
  std::unique_ptr<QWinEventNotifier> notifier;
  ~Impl() {
    notifier.reset();
    for (HANDLE h : {raised, raise, running}) {
      if (h) CloseHandle(h);
    }
  }
};

SingleInstance::SingleInstance() : impl_(std::make_unique<Impl>()) {}

std::unique_ptr<SingleInstance> SingleInstance::claim(const QString& name, std::chrono::milliseconds limit) {
  std::unique_ptr<SingleInstance> self(new SingleInstance);
  Impl& impl = *self->impl_;
  impl.running = CreateMutexW(nullptr, FALSE, objectName(name, L"running").c_str());
  if (impl.running && GetLastError() == ERROR_ALREADY_EXISTS) {
    // Another monitor runs; it may still be starting, so ask until the limit.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!askRunningMonitor(name, std::chrono::milliseconds(200)) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return nullptr;
  }
  // Without the objects the monitor still runs, alone.
  if (!impl.running) return self;
  impl.raise = CreateEventW(nullptr, FALSE, FALSE, objectName(name, L"raise").c_str());
  impl.raised = CreateEventW(nullptr, FALSE, FALSE, objectName(name, L"raised").c_str());
  if (!impl.raise || !impl.raised) return self;
  impl.notifier = std::make_unique<QWinEventNotifier>(impl.raise);
  SingleInstance* raw = self.get();
  QObject::connect(impl.notifier.get(), &QWinEventNotifier::activated, impl.notifier.get(), [raw] {
    if (raw->raise_) raw->raise_();
    SetEvent(raw->impl_->raised);
  });
  return self;
}

SingleInstance::~SingleInstance() = default;

}  // namespace zelko::monitor
