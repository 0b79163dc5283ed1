// The interrupt on Windows goes through zelko-console-interrupt.exe beside this program
// (see console_interrupt_win.cpp for why a helper), which raises the event that
// windowsShellInterrupt describes on the console of the shell.
#include <windows.h>

#include <chrono>
#include <string>

#include "common/context.h"
#include "common/paths.h"
#include "common/process.h"
#include "common/text.h"
#include "host/host_shell.h"

namespace zelko::host {

Status deliverShellInterrupt(int pid) {
  const auto event = windowsShellInterrupt(pid);
  auto self = executablePath();
  if (!self) return fail("interrupt host terminal", self.error());
  const auto helper = self->parent_path() / "zelko-console-interrupt.exe";
  auto spec = makeSpec(helper.string(), {std::to_string(event.consoleOf)});
  // The helper attaches, raises the event and ends at once; a hung one is given up on.
  const auto ctx = Context::withTimeout(Context::background(), std::chrono::seconds(10));
  auto run = systemProcessRunner().run(ctx, spec);
  if (!run) return fail("interrupt host terminal", run.error());
  if (!run->success()) {
    std::string reason(trimSpace(run->err));
    if (reason.empty()) reason = run->status().error().message();
    return fail("interrupt host terminal: " + reason);
  }
  return {};
}

}  // namespace zelko::host
