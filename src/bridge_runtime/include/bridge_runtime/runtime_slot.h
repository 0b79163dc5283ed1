#pragma once
// The current model bridge runtime: one process-wide slot holding at most one runtime.
//
// Two enables may overlap (the start-up enable and a click, two quick clicks). While
// one builds a runtime the slot is marked as starting; a second enable waits for it
// and then only adds what is missing (the tunnel), so there is never a second bridge.
// A stop during a start cancels the start's work, waits for it to settle and stops
// what it built.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "bridge_runtime/runtime.h"

namespace zelko::bridge {

class ModelBridgeRuntimeSlot {
 public:
  ModelBridgeRuntimeSlot() = default;
  // Stops a runtime still held.
  ~ModelBridgeRuntimeSlot();
  ModelBridgeRuntimeSlot(const ModelBridgeRuntimeSlot&) = delete;
  ModelBridgeRuntimeSlot& operator=(const ModelBridgeRuntimeSlot&) = delete;

  // The current runtime, made when there is none. status replaces the runtime's status
  // callback; a missing one does nothing. An enable whose context has ended, or that
  // waited for another while a stop came, builds nothing and fails with
  // ErrorKind::canceled (or the context's error).
  Result<std::shared_ptr<ModelBridgeRuntime>> ensure(const Context& ctx, StatusCallback status,
                                                     const RuntimeSeams& seams);
  // Empties the slot and stops what was in it; true when there was a runtime.
  bool stop();
  // The runtime in the slot, or nullptr (also while one is being made).
  std::shared_ptr<ModelBridgeRuntime> current() const;

 private:
  Result<std::shared_ptr<ModelBridgeRuntime>> build(const Context& ctx, const std::shared_ptr<StatusRelay>& status,
                                                    const RuntimeSeams& seams);
  void reuse(const Context& ctx, ModelBridgeRuntime& runtime, StatusCallback status, const RuntimeSeams& seams);

  mutable std::mutex mu_;
  std::condition_variable settled_;
  std::shared_ptr<ModelBridgeRuntime> current_;
  bool starting_ = false;
  // Stops so far: an enable that waited across one gives up.
  std::uint64_t stops_ = 0;
  // The start in progress, cancelled by a stop.
  std::optional<Context> startCtx_;
};

// The process's slot.
ModelBridgeRuntimeSlot& modelBridgeRuntimeSlot();

// The process's current runtime, made when there is none.
Result<std::shared_ptr<ModelBridgeRuntime>> ensureModelBridgeRunning(const Context& ctx, StatusCallback status,
                                                                     const RuntimeSeams& seams = defaultRuntimeSeams());
// Empties the process's slot and stops what was in it; true when there was a runtime.
bool stopModelBridgeRuntime();

}  // namespace zelko::bridge
