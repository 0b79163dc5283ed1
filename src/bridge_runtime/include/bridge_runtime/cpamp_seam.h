#pragma once
// What the runtime uses of CPA Manager Plus, as a set of functions, so the runtime can
// be driven without a real installer. defaultCPAMPFunctions() is the real tool.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/context.h"
#include "common/env.h"
#include "common/error.h"
#include "cpamp/cpamp.h"

namespace zelko::bridge {

namespace fs = std::filesystem;

using StatusCallback = std::function<void(const std::string&)>;

// One supervised CPA Manager Plus instance (adopted or started by us).
class CPAMPRecord {
 public:
  virtual ~CPAMPRecord() = default;
  virtual Status Start(const Context& ctx) = 0;
  // Ends a child we own; an adopted instance is left running.
  virtual Status Stop(const Context& ctx) = 0;
  virtual bool Running() = 0;
  virtual std::string URL() = 0;
};

struct CPAMPFunctions {
  std::function<Result<fs::path>()> installDir;
  std::function<Result<std::string>(const fs::path& dir)> ensureAdminKey;
  std::function<bool(const fs::path& dir)> installed;
  std::function<Status(const Context& ctx, const fs::path& dir, const std::string& managementBaseURL,
                       const std::string& managementKey, const StatusCallback& status)>
      install;
  std::function<std::shared_ptr<CPAMPRecord>(const fs::path& dir)> newProcess;
};

// The real tool: its install directory in env's configuration directory (nullptr: the
// process's), keys from the system's random source, installs and records with seams.
CPAMPFunctions defaultCPAMPFunctions(const Env* env = nullptr, cpamp::CPAMPSeams seams = {});

}  // namespace zelko::bridge
