#pragma once
// A stand-in Docker engine on a Unix socket, for the tests and the footprint bench:
// it answers GET /containers/json (the "all" flag and the "name" filter of "filters")
// from a list the test sets, or from the stand-in docker tool's state folder, and can
// misbehave in the ways a socket can: refuse, hang, answer garbage, fail.
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zelko::testsupport {

struct EngineContainer {
  std::string name;   // without the engine's leading slash
  std::string state;  // "running", "exited", ...
};

class StandInEngine {
 public:
  enum class Mode {
    serve,     // answer like the engine
    refuse,    // the socket file exists but nobody listens: connections are refused
    hang,      // accept and read the request, never answer
    garbage,   // answer bytes that are not HTTP
    notAList,  // answer 200 with a body that is not a container list
    error,     // answer 500 with the engine's error body
    huge,      // answer 200 with a list of several MiB
  };

  explicit StandInEngine(std::filesystem::path socket, Mode mode = Mode::serve);
  ~StandInEngine();
  StandInEngine(const StandInEngine&) = delete;
  StandInEngine& operator=(const StandInEngine&) = delete;

  const std::filesystem::path& socket() const { return socket_; }
  void setContainers(std::vector<EngineContainer> containers);
  // Answer from the stand-in docker tool's containers.json in this folder instead of
  // the list: a container runs when its state says so and its server process lives.
  void followDockerState(std::filesystem::path folder);
  // The request targets received, in order ("/containers/json?filters=...").
  std::vector<std::string> requests() const;

 private:
  void serve();
  void answer(int fd);
  std::string listBody(const std::string& target) const;
  std::vector<EngineContainer> containers() const;

  std::filesystem::path socket_;
  Mode mode_;
  int listenFd_ = -1;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  mutable std::mutex mu_;
  std::vector<EngineContainer> containers_;
  std::filesystem::path dockerState_;
  std::vector<std::string> requests_;
  std::vector<int> held_;  // connections kept open unanswered (hang)
  std::thread thread_;
};

}  // namespace zelko::testsupport
