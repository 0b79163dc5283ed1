// The install's log follower (docker logs --follow piped into this process, split into
// lines, written to standard output, watched for the readiness line) against `cat`
// reading the same stream from the same producer. Both write to the null device, so
// the difference is what the follower's line handling costs beside a plain copy.
//
// The producer is a stand-in `docker` (a shell script first on PATH) whose `logs`
// writes N log lines of a typical length and then the readiness line. maxrss_MiB is
// the process's peak resident size after the run: the lengths run from short to long,
// so a peak that stays flat shows the follower's memory does not grow with the log.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/console.h"
#include "common/context.h"
#include "common/process.h"
#include "installer/container_logs.h"
#include "server/container.h"
#include "server/run_state.h"
#include "server/seams.h"
#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// One log line as `docker logs --timestamps` shows it (about 120 bytes).
constexpr const char* kLine =
    "2026-12-15T13:09:07.123456789Z 2026/12/15 13:09:07 [info] p2p: peer 12D3KooWQx connected, "
    "routing table size 42";

// The stand-in docker and the null device, made once for the whole run.
struct Stage {
  Stage() {
    const auto docker = dir / "docker";
    std::ofstream(docker) << "#!/bin/sh\n"
                             "case \"$1\" in\n"
                             "  ps) echo 0123456789ab ;;\n"
                             "  logs) yes \"$BENCH_LINE\" | head -n \"$BENCH_LINES\"\n"
                             "        echo \"$BENCH_READY\" ;;\n"
                             "esac\n";
    fs::permissions(docker, fs::perms(0755));
    const char* inherited = ::getenv("PATH");
    const std::string path = dir.string() + ":" + (inherited ? inherited : "/usr/bin:/bin");
    ::setenv("PATH", path.c_str(), 1);
    ::setenv("BENCH_LINE", kLine, 1);
    ::setenv("BENCH_READY",
             (std::string("2026-12-15T13:09:08.000000000Z ") + zelko::server::kReadinessLine).c_str(), 1);
    nullFd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  }
  ~Stage() { ::close(nullFd); }
  zelko::testing::TempDir tmp{"zelko-follow-bench"};
  fs::path dir = tmp.path();
  int nullFd = -1;
};

const Stage& stage() {
  static const Stage s;
  return s;
}

double maxRssMiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) / 1024.0;
}

void setCounters(benchmark::State& state, std::int64_t lines) {
  const auto bytes = lines * std::int64_t(std::char_traits<char>::length(kLine) + 1);
  state.SetItemsProcessed(state.iterations() * lines);
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["maxrss_MiB"] = maxRssMiB();
}

void BM_StreamContainerLogsUntilReady(benchmark::State& state) {
  const auto& st = stage();
  ::setenv("BENCH_LINES", std::to_string(state.range(0)).c_str(), 1);
  zelko::server::RunState run;
  zelko::Console out(st.nullFd, st.nullFd);
  zelko::server::Seams seams = zelko::server::systemSeams(run);
  seams.out = &out;
  for (auto _ : state) {
    auto result = zelko::installer::streamContainerLogsUntilReady(zelko::server::kReadinessLine, seams);
    if (!result) {
      state.SkipWithError(result.error().message().c_str());
      return;
    }
  }
  setCounters(state, state.range(0));
}

void BM_CatOfTheSameStream(benchmark::State& state) {
  stage();
  ::setenv("BENCH_LINES", std::to_string(state.range(0)).c_str(), 1);
  zelko::ProcessSpec spec;
  spec.program = "sh";
  spec.args = {"-c", "docker logs --follow --timestamps devarizarar 2>&1 | cat > /dev/null"};
  spec.stdinMode = zelko::StdinMode::none;
  spec.stdoutMode = zelko::OutputMode::discard;
  spec.stderrMode = zelko::OutputMode::discard;
  for (auto _ : state) {
    auto result = zelko::systemProcessRunner().run(zelko::Context::background(), spec);
    if (!result || !result->status()) {
      state.SkipWithError("cat pipeline failed");
      return;
    }
  }
  setCounters(state, state.range(0));
}

// Short to long, follower and cat side by side at each length.
BENCHMARK(BM_StreamContainerLogsUntilReady)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CatOfTheSameStream)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StreamContainerLogsUntilReady)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CatOfTheSameStream)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StreamContainerLogsUntilReady)->Arg(10'000'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CatOfTheSameStream)->Arg(10'000'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
