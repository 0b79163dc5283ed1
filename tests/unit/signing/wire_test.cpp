#include <gtest/gtest.h>

#include <limits>

#include "signing/internal.h"
#include "test_util.h"

namespace signing::internal {
namespace {

using signing::testing::hex;
using signing::testing::unhex;

TEST(WireWriter, VarintsAreSevenBitGroupsLeastSignificantFirst) {
  struct Case {
    std::uint64_t value;
    const char* encoded;
  };
  const Case cases[] = {
      {0, "00"},
      {1, "01"},
      {127, "7f"},
      {128, "8001"},
      {300, "ac02"},
      {16383, "ff7f"},
      {16384, "808001"},
      {std::numeric_limits<std::uint32_t>::max(), "ffffffff0f"},
      {std::uint64_t{1} << 63, "80808080808080808001"},
      {std::numeric_limits<std::uint64_t>::max(), "ffffffffffffffffff01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Bytes out;
    appendVarint(out, c.value);
    EXPECT_EQ(hex(out), c.encoded);
    // And the reader takes it back.
    Bytes field = {0x08};  // field 1, varint
    field.insert(field.end(), out.begin(), out.end());
    WireReader reader(field);
    auto read = reader.next();
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->varint, c.value);
    EXPECT_TRUE(reader.done());
  }
}

TEST(WireWriter, EmptyAndZeroValuesAppendNothing) {
  Bytes out = {0xAA};
  appendString(out, 1, "");
  appendBytes(out, 8, {});
  appendUint64(out, 9, 0);
  appendInt64(out, 11, 0);
  EXPECT_EQ(hex(out), "aa");

  appendInt64(out, 11, -1);  // two's complement, ten bytes
  appendUint64(out, 10, 5);
  appendString(out, 13, "h");
  EXPECT_EQ(hex(out), "aa58ffffffffffffffffff01" "5005" "6a0168");
  // Field numbers of 16 and above take a two-byte tag.
  Bytes wide;
  appendString(wide, 16, "x");
  EXPECT_EQ(hex(wide), "82010178");
}

TEST(WireReader, ReportsEachFieldWithItsNumberAndType) {
  const Bytes input = unhex(
      "0801"                  // 1 varint 1
      "11 0102030405060708"   // 2 fixed64
      "1a03 616263"           // 3 bytes "abc"
      "23 0801 2b 2c 24"      // 4 group holding a varint and an empty group 5
      "2d 01020304"           // 5 fixed32
      "f8ffffff0f 02");       // field 2^29 - 1, varint 2
  WireReader reader(input);
  struct Expected {
    std::uint32_t number;
    WireType type;
  };
  const Expected expected[] = {{1, WireType::varint},     {2, WireType::fixed64},
                               {3, WireType::bytes},      {4, WireType::startGroup},
                               {5, WireType::fixed32},    {kMaxFieldNumber, WireType::varint}};
  for (const Expected& e : expected) {
    ASSERT_FALSE(reader.done());
    auto field = reader.next();
    ASSERT_TRUE(field) << field.error().message();
    EXPECT_EQ(field->number, e.number);
    EXPECT_EQ(field->type, e.type);
    if (e.number == 3) {
      EXPECT_EQ(hex(field->bytes), "616263");
    }
    if (e.number == kMaxFieldNumber) {
      EXPECT_EQ(field->varint, 2u);
    }
  }
  EXPECT_TRUE(reader.done());
}

}  // namespace
}  // namespace signing::internal
