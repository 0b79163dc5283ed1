#pragma once
// Waiting for the server's health endpoint, locally or on a remote host.
#include <chrono>
#include <string>

#include "server/seams.h"

namespace zelko::server {

// GETs address (each request limited to 5 seconds) every 2 seconds until it answers
// 200 or limit has passed. Unless --quiet, every failed try writes a "." (a line
// feed after every 60th) and the dots line is ended before returning.
// Error: "health check at <address> did not return 200 within <limit>".
Status waitForHealth(const std::string& address, std::chrono::seconds limit, const Seams& s);

}  // namespace zelko::server
