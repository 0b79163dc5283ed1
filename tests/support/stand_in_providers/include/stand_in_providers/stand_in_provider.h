#pragma once
// Stand-in model providers for tests and benchmarks: loopback HTTP/1.1 servers that speak
// the OpenAI, Claude or Gemini API shape with canned answers. Every answer names the
// provider kind, the model and the key it was called with, so tests can see where a
// request went. Special texts in the last user message change the behaviour:
//   "__hang__"  no answer; the server waits until the client goes away and counts it
//   "__slow__"  streamed pieces 150 ms apart
// A key mapped with failKey() answers with that status instead. Requests with tools, tool
// results or images, Responses API calls and Gemini embeddings get the answers of
// rich_answers.h.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zelko::testsupport {

enum class ProviderKind { openai, claude, gemini };

struct ProviderRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
  }
};

class StandInProvider {
 public:
  // port 0: a free loopback port.
  explicit StandInProvider(ProviderKind kind, std::uint16_t port = 0);
  ~StandInProvider();
  StandInProvider(const StandInProvider&) = delete;
  StandInProvider& operator=(const StandInProvider&) = delete;

  std::uint16_t port() const { return port_; }
  std::string baseUrl() const;  // "http://127.0.0.1:<port>"
  ProviderKind kind() const { return kind_; }

  void failKey(const std::string& key, int status);
  // A scripted refusal for a key: its status, extra header lines ("Retry-After: 2") and a
  // body of its own (empty: the provider's usual error for the status). times: how many
  // requests get it before the key works again (0: every one).
  struct Failure {
    int status = 500;
    std::vector<std::string> headers;
    std::string body;
    int times = 0;
  };
  void failKeyWith(const std::string& key, Failure failure);
  // Gemini's answer to a key it does not know: 400 with reason API_KEY_INVALID.
  static Failure geminiKeyInvalid();
  // When set, only these keys are accepted (others get 401).
  void acceptOnly(std::vector<std::string> keys);

  std::vector<ProviderRequest> requests() const;
  std::size_t requestCount() const;
  // Requests that hung ("__hang__") and saw their client go away.
  int abandonedHangs() const { return abandoned_.load(); }
  bool waitForAbandonedHangs(int n, std::chrono::milliseconds timeout) const;
  int connectionsAccepted() const { return connections_.load(); }
  // Keep recording off for benchmarks.
  void setRecording(bool on) { recording_ = on; }

 private:
  void acceptLoop();
  void serve(int fd);
  void record(ProviderRequest r);

  ProviderKind kind_;
  int listenFd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> recording_{true};
  std::atomic<int> abandoned_{0};
  std::atomic<int> connections_{0};
  std::atomic<int> serial_{0};
  std::vector<std::string> responseIds_;  // ids of the Responses answers given
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<ProviderRequest> requests_;
  std::map<std::string, int> failKeys_;
  std::map<std::string, Failure> scripted_;
  std::optional<std::vector<std::string>> acceptOnly_;
  std::vector<int> openFds_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace zelko::testsupport
