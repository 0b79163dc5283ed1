// The bcrypt of our own (Windows) against hashes made by libxcrypt, the bcrypt of the
// POSIX build: both must accept each other's management-key hashes.
#include "eksblowfish.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proxy/bcrypt.h"

namespace zelko::proxy {
namespace {

struct Vector {
  std::string secret;
  std::string hash;  // made by libxcrypt's crypt()
};

const std::string x72(72, 'x');

const Vector kVectors[] = {
    {"", "$2a$04$abcdefghijklmnopqrstuubyCG3zY1GIXMyxfivm.ClDiInHzxjiq"},
    {"cpa_abcdefghijklmnopqrstuvwxyz012345", "$2b$04$0123456789ABCDEFGHIJK.NxpahEWR1lnsRJWyoraFU42uwhS5/j2"},
    {"key\n", "$2a$05$./ABCDEFGHIJKLMNOPQRSO9pMGCqcIOJB0I/2/Zss4GIvCMsc/5yC"},
    {"U*U", "$2y$04$CCCCCCCCCCCCCCCCCCCCC.K7Qr0se1MxuggH4aP4YgB.U2Em1pGSK"},
    {"secret", "$2b$06$XXXXXXXXXXXXXXXXXXXXXO4XROgvC1FxeUJt06WF1QyXiYeVL03Ky"},
    // Only the first 72 bytes count.
    {x72, "$2b$04$abcdefghijklmnopqrstuubzadhGtS2zEF.gu0yd0opP6cVzb.e0i"},
    {x72 + "tail", "$2b$04$abcdefghijklmnopqrstuubzadhGtS2zEF.gu0yd0opP6cVzb.e0i"},
    {std::string(100, 'x'), "$2a$04$abcdefghijklmnopqrstuubzadhGtS2zEF.gu0yd0opP6cVzb.e0i"},
    // Bytes of 0x80 and above, unsigned as in "$2b$".
    {"\xc3\xa9t\xc3\xa9 \xff\x80", "$2a$04$abcdefghijklmnopqrstuuQhvYieakMqmk9TwTafoNWAanI/fX27C"},
    {"\xa3\xa3\xa3\xa3", "$2a$04$abcdefghijklmnopqrstuuCoYCTnBnTrzkAZQR6gdk/ReUpF5Fr/a"},
    {"\xff\xa3" "345", "$2b$04$abcdefghijklmnopqrstuuUIzecIiCguM2sPh1F7L9IS3zOtmg5Im"},
    // The one case where "$2a$" and "$2b$" differ: libxcrypt's safeguard for "$2a$".
    {"\xff\xff\xa3", "$2a$04$abcdefghijklmnopqrstuuZQhQBRpiYJCaQFgyHlB.t/F01cqLCIu"},
    {"\xff\xff\xa3", "$2b$04$abcdefghijklmnopqrstuuMOaOTHB4gEm.rriBjXNwBNh.Oc4mKGG"},
};

TEST(Eksblowfish, GivesLibxcryptsHashes) {
  for (const auto& v : kVectors) {
    auto out = eksblowfishCrypt(v.secret, v.hash);
    ASSERT_TRUE(out) << v.hash;
    EXPECT_EQ(*out, v.hash);
    EXPECT_TRUE(bcryptVerify(v.secret, v.hash)) << v.hash;
    if (v.secret.size() < 72) {
      EXPECT_FALSE(bcryptVerify(v.secret + "!", v.hash)) << v.hash;
    }
  }
}

TEST(Eksblowfish, WritesTheSaltsSpareBitsAsZero) {
  // The 22nd salt character carries two bits; libxcrypt writes "v" back as "u".
  auto out = eksblowfishCrypt("x", "$2b$04$abcdefghijklmnopqrstuv");
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "$2b$04$abcdefghijklmnopqrstuuPp7HPfoAs8I2dCQCQ/fW7zEJv8I8C8e");
}

TEST(Eksblowfish, ComputesBlowfishsPiSubkeys) {
  const auto& pi = blowfishPiWords();
  EXPECT_EQ(pi[0], 0x243f6a88u);   // P[0]
  EXPECT_EQ(pi[17], 0x8979fb1bu);  // P[17]
  EXPECT_EQ(pi[18], 0xd1310ba6u);  // S[0][0]
  EXPECT_EQ(pi.back(), 0x3ac372e6u);  // S[3][255]
}

TEST(Eksblowfish, RefusesMalformedSettings) {
  const std::string good = "$2b$04$abcdefghijklmnopqrstuu";
  for (std::string bad : std::vector<std::string>{"", "$2b$04$abc", "$2x$04$abcdefghijklmnopqrstuu",
                          "$2b$03$abcdefghijklmnopqrstuu", "$2b$32$abcdefghijklmnopqrstuu",
                          "$2b$4a$abcdefghijklmnopqrstuu", "$2b$04$abcdefghijklmnopqrst!u",
                          "$1b$04$abcdefghijklmnopqrstuu", "$2b$04-abcdefghijklmnopqrstuu"}) {
    EXPECT_FALSE(eksblowfishCrypt("x", bad)) << bad;
  }
  EXPECT_FALSE(eksblowfishCrypt(std::string_view("a\0b", 3), good));
  EXPECT_TRUE(eksblowfishCrypt("x", good));
}

TEST(Eksblowfish, AgreesWithThisSystemsBcrypt) {
  // This system's bcryptHash (libxcrypt, or ours on Windows) and the schedule agree on
  // fresh salts too.
  for (const std::string& secret : {std::string("cpa_0123456789abcdef"), std::string("\xe2\x82\xac uro"), std::string(80, 'k')}) {
    auto hash = bcryptHash(secret, 5);
    ASSERT_TRUE(hash) << hash.error().message();
    auto again = eksblowfishCrypt(secret, *hash);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *hash);
  }
}

}  // namespace
}  // namespace zelko::proxy
