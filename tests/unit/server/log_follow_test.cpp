// Following the container log until the readiness line, in any chunking.
#include <gtest/gtest.h>

#include <deque>

#include "common/process.h"
#include "server/log_follow.h"

namespace zelko::server {
namespace {

// A process whose output arrives in the given pieces.
class ChunkedProcess final : public Process {
 public:
  explicit ChunkedProcess(std::deque<std::string> chunks) : chunks_(std::move(chunks)) {}
  int pid() const override { return 0; }
  Status writeStdin(std::string_view) override { return {}; }
  void closeStdin() override {}
  Result<std::optional<std::string>> read(const Context&) override {
    if (chunks_.empty()) return std::optional<std::string>();
    auto c = std::move(chunks_.front());
    chunks_.pop_front();
    return std::optional<std::string>(std::move(c));
  }
  Result<ProcessResult> wait(const Context&) override { return ProcessResult{}; }
  void kill() override {}
  void interrupt() override {}
  std::size_t left() const { return chunks_.size(); }

 private:
  std::deque<std::string> chunks_;
};

constexpr const char* kMarker = "Starting ZELKO-SERVER on 0.0.0.0:8090";

TEST(LogFollow, StopsAtTheMarkerWhereverTheChunksSplit) {
  ChunkedProcess proc({"2024-01-01T00:00:00Z boot\r\n2024-01-01T00:00:01Z Starting ZELKO", "-SERVER on 0.0.0.0:8090\n",
                       "after\n"});
  std::string written;
  ASSERT_TRUE(followUntilMarker(proc, kMarker, [&](std::string_view t) { written += t; }));
  EXPECT_EQ(written, "2024-01-01T00:00:00Z boot\n2024-01-01T00:00:01Z Starting ZELKO-SERVER on 0.0.0.0:8090\n");
  EXPECT_EQ(proc.left(), 1u);
}

TEST(LogFollow, EndOfTheLogWithoutTheMarker) {
  ChunkedProcess proc({"one\ntwo"});
  std::string written;
  auto st = followUntilMarker(proc, kMarker, [&](std::string_view t) { written += t; });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "readiness marker \"Starting ZELKO-SERVER on 0.0.0.0:8090\" not observed");
  EXPECT_EQ(written, "one\ntwo\n");
}

TEST(LogFollow, MarkerOnAnUnterminatedLastLine) {
  ChunkedProcess proc({std::string("x ") + kMarker});
  EXPECT_TRUE(followUntilMarker(proc, kMarker, [](std::string_view) {}));
}

TEST(LogFollow, LinesAboveOneMebibyteFail) {
  const std::string big(kMaxLogLine, 'a');
  ChunkedProcess fits({big.substr(0, 1000), big.substr(1000) + "\n", std::string(kMarker) + "\n"});
  EXPECT_TRUE(followUntilMarker(fits, kMarker, [](std::string_view) {}));
  ChunkedProcess tooLong({"ok\n" + big, "a\n", std::string(kMarker) + "\n"});
  std::string written;
  auto st = followUntilMarker(tooLong, kMarker, [&](std::string_view t) { written += t; });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "read container log: line longer than 1 MiB");
  EXPECT_EQ(written, "ok\n");
}

}  // namespace
}  // namespace zelko::server
