// The tunnel's wire texts: control lines both ways, the bind line, and line splitting.
#include <gtest/gtest.h>

#include "bridge/tunnel_messages.h"

namespace zelko::bridge {
namespace {

TEST(TunnelLines, IdentifyIsCompactInTheFixedKeyOrder) {
  EXPECT_EQ(identifyLine("wallet-1", "jwt.abc"),
            "{\"action\":\"IDENTIFY\",\"devId\":\"wallet-1\",\"internalIp\":\"127.0.0.1\",\"internalP2pPort\":1,"
            "\"type\":\"client_bridge\",\"token\":\"Bearer jwt.abc\"}\n");
  // The owner id and token are JSON strings, escaped as such.
  EXPECT_EQ(identifyLine("a\"b\\c\n", "t"),
            "{\"action\":\"IDENTIFY\",\"devId\":\"a\\\"b\\\\c\\n\",\"internalIp\":\"127.0.0.1\",\"internalP2pPort\":1,"
            "\"type\":\"client_bridge\",\"token\":\"Bearer t\"}\n");
  EXPECT_EQ(pingLine(), "{\"action\":\"PING\"}\n");
  EXPECT_EQ(relayBindLine("rs-1"), "{\"relaySessionToken\":\"rs-1\"}\n");
  // The bind line names the token even when it is empty.
  EXPECT_EQ(relayBindLine(""), "{\"relaySessionToken\":\"\"}\n");
}

TEST(TunnelLines, EmptyFieldsAreLeftOutButActionIsAlwaysWritten) {
  TunnelControlMessage m;
  EXPECT_EQ(encodeControlLine(m), "{\"action\":\"\"}\n");
  m.action = "X";
  m.message = "m";
  m.relaySessionToken = "r";
  EXPECT_EQ(encodeControlLine(m), "{\"action\":\"X\",\"message\":\"m\",\"relaySessionToken\":\"r\"}\n");
  // Invalid UTF-8 is replaced rather than ending the line early.
  TunnelControlMessage bad;
  bad.action = "A\xff";
  EXPECT_EQ(encodeControlLine(bad), "{\"action\":\"A\xef\xbf\xbd\"}\n");
}

TEST(TunnelLines, DecodingReadsKnownKeysAndIgnoresTheRest) {
  auto m = decodeControlLine(
      "  {\"action\":\"RELAY_REQUEST\",\"relaySessionToken\":\"t1\",\"extra\":[1,2],\"message\":null,"
      "\"internalP2pPort\":7}\r\n");
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->action, "RELAY_REQUEST");
  EXPECT_EQ(m->relaySessionToken, "t1");
  EXPECT_EQ(m->message, "");
  EXPECT_EQ(m->internalP2pPort, 7);
}

TEST(TunnelLines, DecodingRefusesWhatIsNotOneObjectOfTheRightTypes) {
  for (const char* line : {"", "\n", "not json", "[1]", "\"SUCCESS\"", "{\"action\":\"SUCCESS\"} {}",
                           "{\"action\":5}", "{\"internalP2pPort\":\"1\"}", "{\"message\":{}}", "{\"action\":"}) {
    auto m = decodeControlLine(line);
    EXPECT_FALSE(m) << line;
    if (!m) {
      EXPECT_TRUE(m.error().is(ErrorKind::parse)) << line;
    }
  }
}

// Feeds the reader a stream in chunks of the given size and collects its lines.
std::vector<std::string> split(std::string_view stream, std::size_t chunk, std::optional<Error>* error = nullptr) {
  LineReader reader;
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (true) {
    auto line = reader.next();
    if (line) {
      if (!*line) {
        if (error) *error = line->error();
        return lines;
      }
      lines.push_back(**line);
      continue;
    }
    if (at == stream.size()) return lines;
    auto room = reader.space();
    EXPECT_FALSE(room.empty());
    const std::size_t n = std::min({chunk, room.size(), stream.size() - at});
    std::copy_n(stream.data() + at, n, room.data());
    reader.filled(n);
    at += n;
  }
}

TEST(LineReaderTest, SplitsLinesAcrossAndWithinBufferFills) {
  std::string longLine(10000, 'x');
  const std::string stream = "a\n\nbc\n" + longLine + "\nlast-without-end";
  for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{4096}, std::size_t{100000}}) {
    auto lines = split(stream, chunk);
    ASSERT_EQ(lines.size(), 4u) << chunk;
    EXPECT_EQ(lines[0], "a\n");
    EXPECT_EQ(lines[1], "\n");
    EXPECT_EQ(lines[2], "bc\n");
    EXPECT_EQ(lines[3], longLine + "\n");
  }
}

TEST(LineReaderTest, RefusesALineLongerThanTheCap) {
  std::optional<Error> error;
  auto lines = split("ok\n" + std::string(LineReader::maxLine + 1, 'y') + "\n", 4096, &error);
  EXPECT_EQ(lines, std::vector<std::string>{"ok\n"});
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), "control line is longer than 65536 bytes");
  // A line of exactly the cap, its line end included, still passes.
  error.reset();
  lines = split(std::string(LineReader::maxLine - 1, 'z') + "\n", 4096, &error);
  EXPECT_FALSE(error);
  EXPECT_EQ(lines.size(), 1u);
}

}  // namespace
}  // namespace zelko::bridge
