#pragma once
// The desktop's approval of one Controller host action: a dialog on the main window,
// answered by the person at the desktop, refused when nobody answers in time or the
// request ends first.
#include <chrono>
#include <string>

#include "common/context.h"
#include "monitor/section.h"

namespace zelko::monitor {

inline constexpr const char* hostApprovalTitle = "Allow Controller host action?";
// The dialog's message shows this much of the detail; the rest is one click away.
inline constexpr std::size_t hostApprovalShownBytes = 600;

// Opens the dialog (posted to the UI thread) and waits for the first of: the answer,
// the end of request, the time-out. A dialog that was not answered is closed. Called
// from a background thread; never from the UI thread.
bool askHostApproval(const SectionContext& ui, const Context& request, const std::string& capability,
                     const std::string& detail, std::chrono::milliseconds timeout);

}  // namespace zelko::monitor
