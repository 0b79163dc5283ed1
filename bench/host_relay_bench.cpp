// "supervisor.status" relays answered by a paired host, end to end over one loopback
// WebSocket (frame decoding, verification, dispatch, signing with the key file, the
// response frame), against the same count of bare VerifyMessage calls plus Ed25519
// signatures in this process. The ratio of the two rates is printed at the end.
//
// Run: build/bench/host_relay_bench        (or bench/host-relay.sh, which builds it)
//
// This program plays the Controller on its own loopback listener (the runtime dials it
// with the real WebSocket client); the test gateway answers the pairing call. Request
// frames are signed before the clock starts: the Controller's signing is not the
// host's cost, and the bare side has none either, so both sides count the same crypto
// (one VerifyMessage and one Ed25519 signature per relay). Inside the end-to-end loop
// the Controller only writes a ready frame and reads the answer; it checks no
// signature there (the last answer is checked after the clock stops).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sys/resource.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/base64.h"
#include "host/runtime.h"
#include "test_gateway/host_gateway.h"
#include "test_gateway/relay_controller.h"
#include "test_support/temp_dir.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace zelko;
using namespace zelko::host;
using zelko::testsupport::RelayController;
using zelko::testsupport::RelayRequestSpec;

// Both benchmarks run exactly this many relays, so the two figures count the same work.
constexpr int kRelays = 3000;
constexpr const char* kToken = "bench-token";

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "host_relay_bench: %s\n", why.c_str());
  std::exit(1);
}

// The paired host and the Controller's end of its relay channel.
struct PairedHost {
  zelko::testing::TempDir dir{"zelko-host-bench"};
  Env env = Env::fromMap({{"XDG_CONFIG_HOME", dir.path().string()}, {"HOME", dir.path().string()}});
  testsupport::HostTestGateway gateway;
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::optional<websocket::stream<tcp::socket>> controllerEnd;
  std::shared_ptr<HostRuntime> runtime;
  std::string pairingID;
  RelayController controller;
  std::uint64_t sequence = 0;

  PairedHost() {
    gateway.addAccount(kToken, {{"wallet_address", "wallet-bench"}});
    HostRuntimeSettings settings;
    settings.env = &env;
    const std::string listener = "ws://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/relay";
    settings.dial = [this, listener](const Context& ctx, const std::string&, const net::Headers& headers) {
      WebSocketOptions options;
      options.env = &env;
      options.readLimit = maxRelayMessageBytes;
      return dialWebSocket(ctx, listener, headers, options);
    };
    HostDVEIdentity identity{"dve-0123456789abcdef", "zelko://dve/wallet-bench/host", "wallet-bench",
                             "0123456789abcdef0123456789abcdef"};
    runtime = std::make_shared<HostRuntime>(identity, controller::ControllerSession{gateway.baseURL(), kToken},
                                            std::move(settings));
    std::thread accept([this] {
      tcp::socket socket(ioc);
      acceptor.accept(socket);
      // As a gateway's end would: each frame goes out at once.
      socket.set_option(tcp::no_delay(true));
      controllerEnd.emplace(std::move(socket));
      controllerEnd->accept();
    });
    auto pairing = runtime->pair(Context::withTimeout(Context::background(), std::chrono::seconds(20)));
    accept.join();
    if (!pairing) die("pairing failed: " + pairing.error().message());
    pairingID = pairing->PairingID;
    controllerEnd->text(true);
    // The key file is made by the first signed response; make it before measuring.
    exchange(frames(1).front());
    // A host's key file is normally old. A file changed in the last three seconds is
    // read again for every response (its stamp cannot tell a change yet); wait that out
    // so the figures are those of a host that has run for more than a moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(3200));
  }

  // Signed request frames with the next sequence numbers.
  std::vector<std::string> frames(int count) {
    std::vector<std::string> out;
    out.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
      RelayRequestSpec spec;
      spec.requestID = "req-" + std::to_string(++sequence);
      spec.targetID = pairingID;
      spec.sequence = sequence;
      spec.leaseEpoch = 1;
      out.push_back(controller.frame(spec));
    }
    return out;
  }

  std::string exchange(const std::string& frame) {
    controllerEnd->write(asio::buffer(frame));
    beast::flat_buffer buffer;
    controllerEnd->read(buffer);
    return beast::buffers_to_string(buffer.data());
  }
};

// CPU time of the whole process (every thread) in seconds: the host's reading task,
// this program's Controller end and the kernel's work for both, whatever else the
// machine runs meanwhile.
double processCPUSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU time of the calling thread in seconds.
double threadCPUSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void reportRates(benchmark::State& state, double cpuSeconds) {
  state.counters["relays_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["process_cpu_us"] = cpuSeconds * 1e6 / double(state.iterations());
}

PairedHost& host() {
  static PairedHost paired;
  return paired;
}

void BM_HostRelayStatusEndToEnd(benchmark::State& state) {
  auto& paired = host();
  auto frames = paired.frames(static_cast<int>(state.max_iterations));
  std::size_t next = 0;
  std::string last;
  const double cpu = processCPUSeconds();
  const double own = threadCPUSeconds();
  for (auto _ : state) last = paired.exchange(frames[next++]);
  const double used = processCPUSeconds() - cpu;
  // The Controller's end of the channel runs on this thread; the rest is the host's.
  state.counters["controller_cpu_us"] = (threadCPUSeconds() - own) * 1e6 / double(state.iterations());
  // The last answer must be a signed success, or the figure measures failures.
  auto checked = RelayController::check(last);
  if (!checked.signatureValid || !checked.error.empty()) state.SkipWithError("the host did not answer as expected");
  reportRates(state, used);
}
BENCHMARK(BM_HostRelayStatusEndToEnd)->Iterations(kRelays)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The host's handling alone, without the channel: frame decoding, verification,
// dispatch, signing and the response frame, on this thread. The difference to the end
// to end figure is what the WebSocket and the two threads cost.
void BM_HostHandleRelayOnly(benchmark::State& state) {
  static PairedHost& paired = host();
  // A pairing of its own, so the sequence numbers of the channel are not disturbed; the
  // same configuration folder, so the key file made before measuring serves it too.
  static auto runtime = [] {
    HostRuntimeSettings settings;
    settings.env = &paired.env;
    auto r = std::make_shared<HostRuntime>(paired.runtime->identity(), paired.runtime->session(), std::move(settings));
    HostPairing pairing;
    pairing.PairingID = paired.pairingID;
    r->installPairing(pairing, nullptr, nullptr);
    return r;
  }();
  auto frames = paired.frames(static_cast<int>(state.max_iterations));
  std::size_t next = 0;
  std::string last;
  const double cpu = processCPUSeconds();
  for (auto _ : state) last = encodeRelayResponse(runtime->handleRelay(*decodeRelayFrame(frames[next++])));
  const double used = processCPUSeconds() - cpu;
  auto checked = RelayController::check(last);
  if (!checked.signatureValid || !checked.error.empty()) state.SkipWithError("the host did not answer as expected");
  reportRates(state, used);
}
BENCHMARK(BM_HostHandleRelayOnly)->Iterations(kRelays)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A request's verification input and a response-sized message, as the host sees them.
struct BareCrypto {
  signing::SignedMessage request;
  std::string nonce;
  std::vector<std::uint8_t> response;
  EVP_PKEY* key = nullptr;

  BareCrypto() {
    RelayController controller;
    RelayRequestSpec spec;
    spec.targetID = "pairing-1";
    auto frame = nlohmann::json::parse(controller.frame(spec));
    auto decode = [&](const char* member) { return *base64Decode(frame[member].get<std::string>()); };
    request = signing::SignedMessage{decode("signed_envelope"), decode("signature"), decode("public_key"),
                                     frame["address"].get<std::string>(), spec.now};
    nonce = signing::ParseMessageEnvelope(request.Envelope)->nonce;
    // A response message envelope is a little longer than the request's.
    response = request.Envelope;
    response.resize(response.size() + 64, 0x5A);
    std::vector<std::uint8_t> seed(32, 0x11);
    key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
    if (!key) die("no Ed25519 key");
    // Signing starts from a copy of a context set up once, as the host's does: the bare
    // side must not pay a set-up the host has learnt to skip.
    prepared = EVP_MD_CTX_new();
    if (!prepared || EVP_DigestSignInit(prepared, nullptr, nullptr, nullptr, key) != 1) die("no Ed25519 signing context");
  }
  ~BareCrypto() {
    EVP_MD_CTX_free(prepared);
    EVP_PKEY_free(key);
  }

  bool once() const {
    if (!signing::VerifyMessage(request, "zelko.controller", "relay-request", "zelko-1", nonce)) return false;
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    std::uint8_t signature[64];
    std::size_t length = sizeof signature;
    const bool ok = md && EVP_MD_CTX_copy_ex(md, prepared) == 1 && EVP_DigestSign(md, signature, &length, response.data(), response.size()) == 1;
    EVP_MD_CTX_free(md);
    return ok;
  }
  EVP_MD_CTX* prepared = nullptr;
};

void BM_BareVerifyAndSign(benchmark::State& state) {
  static const BareCrypto crypto;
  bool ok = true;
  const double cpu = processCPUSeconds();
  for (auto _ : state) ok = crypto.once() && ok;
  const double used = processCPUSeconds() - cpu;
  if (!ok) state.SkipWithError("verification or signing failed");
  reportRates(state, used);
}
BENCHMARK(BM_BareVerifyAndSign)->Iterations(kRelays)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The console report, then the median rates of both and their ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median" || run.error_occurred) continue;
      // Wall-clock rate: the end-to-end side spends its time waiting on the socket.
      const double perRelay = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      rates_[run.run_name.function_name] = 1.0 / perRelay;
      if (auto cpu = run.counters.find("process_cpu_us"); cpu != run.counters.end()) {
        cpuRates_[run.run_name.function_name] = 1e6 / cpu->second.value;
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto host = rates_.find("BM_HostRelayStatusEndToEnd");
    const auto bare = rates_.find("BM_BareVerifyAndSign");
    if (host == rates_.end() || bare == rates_.end()) return;
    std::printf("\n%-38s %12s %18s\n", "median of the repetitions", "wall clock", "process CPU time");
    std::printf("%-38s %10.0f/s %16.0f/s\n", "supervisor.status relays end to end", host->second,
                cpuRates_["BM_HostRelayStatusEndToEnd"]);
    if (rates_.count("BM_HostHandleRelayOnly")) {
      std::printf("%-38s %10.0f/s %16.0f/s\n", "  of which handleRelay alone", rates_["BM_HostHandleRelayOnly"],
                  cpuRates_["BM_HostHandleRelayOnly"]);
    }
    std::printf("%-38s %10.0f/s %16.0f/s\n", "bare VerifyMessage + Ed25519 sign", bare->second,
                cpuRates_["BM_BareVerifyAndSign"]);
    std::printf("%-38s %12.2f %18.2f   (goal: at least 0.50)\n", "ratio", host->second / bare->second,
                cpuRates_["BM_HostRelayStatusEndToEnd"] / cpuRates_["BM_BareVerifyAndSign"]);
  }

 private:
  std::map<std::string, double> rates_, cpuRates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
