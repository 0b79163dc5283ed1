#pragma once
// The three fixed blocks of the command-line flows.
#include <chrono>
#include <functional>
#include <string>

#include "common/console.h"
#include "server/options.h"

namespace zelko::server {

// The banner: ZELKO at once, SERVER typed out one code point at a time with pause()
// after every one but the last of each line, then the installer version and image.
// Nothing under --quiet.
// The default pause is 4 milliseconds.
void printBanner(const Options& opts, Console& out = console(),
                 const std::function<void()>& pause = {});

// The success box for the host where the server now runs ("localhost" for a local
// install). Nothing under --quiet.
std::string successBoxText(const std::string& host, const Options& opts);
void printSuccessBox(const std::string& host, const Options& opts, Console& out = console());

// How to get Docker, on standard error, also under --quiet.
std::string dockerInstallGuideText();
void printDockerInstallGuide(Console& out = console());

}  // namespace zelko::server
