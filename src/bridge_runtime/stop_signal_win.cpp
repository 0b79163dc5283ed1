#include <windows.h>

#include <mutex>

#include "bridge_runtime/stop_signal.h"

namespace zelko::bridge {
namespace {

std::mutex gMu;
std::function<void()> gOnFirst;

BOOL WINAPI onControl(DWORD kind) {
  if (kind != CTRL_C_EVENT && kind != CTRL_BREAK_EVENT && kind != CTRL_CLOSE_EVENT && kind != CTRL_SHUTDOWN_EVENT)
    return FALSE;
  std::function<void()> first;
  {
    std::lock_guard lock(gMu);
    first.swap(gOnFirst);
  }
  // A second event finds nothing to call and falls to the default handler, which ends
  // the process.
  if (!first) return FALSE;
  first();
  return TRUE;
}

}  // namespace

struct StopSignal::Impl {};

StopSignal::StopSignal(std::function<void()> onFirst) : impl_(std::make_unique<Impl>()) {
  {
    std::lock_guard lock(gMu);
    gOnFirst = std::move(onFirst);
  }
  SetConsoleCtrlHandler(onControl, TRUE);
}

StopSignal::~StopSignal() {
  SetConsoleCtrlHandler(onControl, FALSE);
  std::lock_guard lock(gMu);
  gOnFirst = nullptr;
}

}  // namespace zelko::bridge
