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
  // last (at most 8 steps); after managementMaxFailures in a row (checks still running
  // count as wrong ones) the address is refused for managementLockout. Every loopback
  // address (127.0.0.0/8, ::1) counts as one address, and every client relayed through
  // the tunnel as another.
  std::chrono::milliseconds managementFailureDelay{250};
  int managementMaxFailures = 10;
  std::chrono::milliseconds managementLockout{60000};
  // bcrypt checks of management keys running at once, from one address and in all; past
  // the first a request is refused with 429, past the second with 503 and Retry-After,
  // rather than queued behind other clients' guesses.
  int managementChecksPerAddress = 2;
  int managementChecksAtOnce = 4;
  // Bytes that request bodies may hold at once, over all connections: each body while it
  // is read and its request runs, and again for the copy of a body whose model name is
  // replaced, or nine times plus 2 MiB for one parsed and translated to another shape.
  // Past it a request gets 503 with Retry-After (413 if its body alone could never fit).
  std::size_t bodyBudget = 256u << 20;
  // One line per event worth knowing (start, reload, a refused reload). Never holds a
  // secret. Empty: nothing is logged.
  std::function<void(std::string_view)> log;
  // Called once the port is bound and listening, with "host:port" ("[v6]:port").
  std::function<void(std::string_view)> listening;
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

  // The body budget's use: held now, the most held at once so far, and its limit.
  struct BodyUse {
    std::size_t held = 0;
    std::size_t peak = 0;
    std::size_t limit = 0;
  };
  BodyUse bodyUse() const;

  struct Impl;

 private:
  explicit Service(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelko::proxy
