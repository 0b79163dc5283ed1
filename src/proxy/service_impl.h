#pragma once
// The service's shared state and the request handlers (private to the proxy library).
#include <map>
#include <thread>

#include "account_cooling.h"
#include "body_budget.h"
#include "usage_stats.h"
#include "client_watch.h"
#include "proxy/wrong_key_ledger.h"
#include "serving.h"
#include "upstream.h"

namespace zelko::proxy::detail {

// State every worker reads; changes are published as a new snapshot.
class SharedState {
 public:
  SharedState(std::filesystem::path configPath, ServiceOptions options)
      : bodies(options.bodyBudget), configPath_(std::move(configPath)), options_(std::move(options)) {}

  // Request bodies held by every connection, and what is made from them.
  BodyBudget bodies;
  // Provider keys resting after a refusal or a 429; kept across reloads.
  AccountCooling cooling;
  // Requests, failures and tokens per account and model, while usage-statistics-enabled.
  UsageStats usage;

  std::shared_ptr<const Snapshot> snapshot() const {
    std::lock_guard lock(snapshotMutex_);
    return snapshot_;
  }
  void publish(std::shared_ptr<const Snapshot> next) {
    std::lock_guard lock(snapshotMutex_);
    snapshot_.swap(next);
    generation_.fetch_add(1, std::memory_order_release);
  }
  // Goes up with every publish; workers compare it to know when to fetch the snapshot again.
  std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

  const std::filesystem::path& configPath() const { return configPath_; }
  const ServiceOptions& options() const { return options_; }
  void log(std::string_view line) const {
    if (options_.log) options_.log(line);
  }

  // Serialises every change (management writes and file reloads), so that two changes
  // never start from the same old snapshot and one of them gets lost.
  std::mutex changeMutex;

  // Management key checks: the plain keys that already verified against a given hash
  // (kept as SHA-256 digests), and wrong-key counts per client address.
  std::mutex guardMutex;
  std::string verifiedHash;
  std::vector<std::string> verifiedKeyDigests;
  WrongKeyLedger failures;
  int checksRunning = 0;  // bcrypt checks of management keys, all addresses
  // bcrypt is slow on purpose; it runs here, not on a worker serving connections. Two
  // threads: a check never waits for more than one other.
  net::thread_pool hashing{2};

 private:
  std::filesystem::path configPath_;
  ServiceOptions options_;
  mutable std::mutex snapshotMutex_;
  std::shared_ptr<const Snapshot> snapshot_;
  std::atomic<std::uint64_t> generation_{0};
};

// Builds a snapshot from a record and the credential folder; fails for a record that
// cannot serve (bad URL, unknown provider, a port out of range).
Result<std::shared_ptr<const Snapshot>> makeSnapshot(Config config, std::vector<std::string>* skippedFiles);

// Everything one worker thread owns.
struct Worker {
  Worker(SharedState& shared, ClientTlsContext& tls) : shared(shared), pool(ioc, deadlines, tls) {}
  SharedState& shared;

  // The snapshot for a model request, without the lock and without touching the reference
  // count that every worker shares: the worker keeps its own holder of the current
  // snapshot and hands out references counted on that holder.
  std::shared_ptr<const Snapshot> snapshot() {
    const std::uint64_t now = shared.generation();
    if (!current_ || now != currentGeneration_) {
      auto holder = std::make_shared<const std::shared_ptr<const Snapshot>>(shared.snapshot());
      current_ = std::shared_ptr<const Snapshot>(holder, holder->get());
      currentGeneration_ = now;
    }
    return current_;
  }

  // The pool outlives the io_context: frames destroyed with the io_context still hand
  // their upstream calls back to it.
  UpstreamPool pool;
  // One thread runs it and every socket of it is used only from that thread, so the
  // reactor's per-socket locks are off; posting to it and registering a socket (the
  // acceptor hands new connections over from another worker) stay locked.
  net::io_context ioc{BOOST_ASIO_CONCURRENCY_HINT_UNSAFE_IO};
  // Go before the io_context: their timers belong to it.
  WatchList watches{ioc.get_executor()};
  DeadlineList deadlines{ioc.get_executor()};

 private:
  std::shared_ptr<const Snapshot> current_;
  std::uint64_t currentGeneration_ = 0;
};

// Writes a complete answer. False when the client is gone.
awaitable<bool> sendResponse(ClientConn& c, int status, std::string_view contentType, std::string body,
                             bool keepAlive, const std::vector<std::pair<std::string, std::string>>& extra = {});
awaitable<bool> sendError(ClientConn& c, Shape shape, int status, std::string_view message, bool keepAlive);

// The model endpoints; the result says whether the connection may serve another request
// (never when the client's request did not keep the connection alive: the caller does not
// look again).
// charge holds the request body's share of the body budget; the handler adds what it
// makes from the body.
awaitable<bool> handleModelRequest(Worker& w, ClientConn& c, Request& req, std::shared_ptr<const Snapshot> snap,
                                   BodyCharge& charge);
struct RoutedRequest;
// The model list, or one model, in the shape routing chose (model_reads.cpp).
awaitable<bool> answerModelRead(ClientConn& c, const Snapshot& snap, const RoutedRequest& routed, bool keepAlive);
// Everything under /v0/management/; its result as for the model endpoints.
awaitable<bool> handleManagementRequest(Worker& w, ClientConn& c, Request& req);


}  // namespace zelko::proxy::detail
