#pragma once
// The proxy service: built from a configuration record and the path of the file it was
// written to, then run under a context until the context ends or serving fails.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/context.h"
#include "common/error.h"
#include "proxy/config.h"

namespace zelko::proxy {

// Settings that are not part of the configuration file, with the defaults for real use.
// Tests shorten the timers.
struct ServiceOptions {
  // Worker threads serving connections; 0: one per processor, at most 4.
  int threads = 0;
  // How often the configuration file and the credential folder are checked for changes.
  std::chrono::milliseconds reloadInterval{1000};
  // Connecting to an upstream, and waiting for its answer's header / for each piece of
  // its body.
  std::chrono::milliseconds upstreamConnectTimeout{10000};
  std::chrono::milliseconds upstreamResponseTimeout{600000};
  // An idle keep-alive client connection is closed after this long; a request's header
  // and body must arrive within requestTimeout.
  std::chrono::milliseconds idleTimeout{120000};
  std::chrono::milliseconds requestTimeout{60000};
  // Wrong management keys: each one from an address waits this much longer than the
  // last (at most 8 steps); after managementMaxFailures in a row the address is refused
  // for managementLockout.
  std::chrono::milliseconds managementFailureDelay{250};
  int managementMaxFailures = 10;
  std::chrono::milliseconds managementLockout{60000};
  // One line per event worth knowing (start, reload, a refused reload). Never holds a
  // secret. Empty: nothing is logged.
  std::function<void(std::string_view)> log;
};

class Service {
 public:
  // Checks the record (provider types, base URLs, port range) and prepares serving.
  // Nothing listens before run().
  static Result<std::unique_ptr<Service>> build(Config config, std::filesystem::path configPath);
  static Result<std::unique_ptr<Service>> build(Config config, std::filesystem::path configPath,
                                                ServiceOptions options);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Serves until ctx ends (then shuts down and returns ctx's error) or until serving
  // fails (then returns that error, e.g. the port is taken). Call once.
  Status run(const Context& ctx);

  struct Impl;

 private:
  explicit Service(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelko::proxy
