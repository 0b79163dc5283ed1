#include "proxy/bcrypt.h"

#include <gtest/gtest.h>

namespace zelko::proxy {
namespace {

TEST(Bcrypt, HashesInTheStandardFormAndVerifiesOnlyTheSecret) {
  auto hash = bcryptHash("cpa_abcdefghijklmnopqrstuvwxyz012345", 10);
  ASSERT_TRUE(hash) << hash.error().message();
  EXPECT_EQ(hash->substr(0, 7), "$2a$10$");
  EXPECT_EQ(hash->size(), 60u);
  EXPECT_TRUE(bcryptVerify("cpa_abcdefghijklmnopqrstuvwxyz012345", *hash));
  EXPECT_FALSE(bcryptVerify("cpa_abcdefghijklmnopqrstuvwxyz012346", *hash));
  EXPECT_FALSE(bcryptVerify("", *hash));
}

TEST(Bcrypt, EveryHashHasAFreshSalt) {
  auto a = bcryptHash("same key", 4);
  auto b = bcryptHash("same key", 4);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(bcryptVerify("same key", *a));
  EXPECT_TRUE(bcryptVerify("same key", *b));
}

TEST(Bcrypt, KeepsATrailingLineEndAsPartOfTheSecret) {
  auto hash = bcryptHash("key\n", 4);
  ASSERT_TRUE(hash);
  EXPECT_TRUE(bcryptVerify("key\n", *hash));
  EXPECT_FALSE(bcryptVerify("key", *hash));
}

TEST(Bcrypt, RefusesBadInput) {
  EXPECT_FALSE(bcryptHash("x", 3));
  EXPECT_FALSE(bcryptHash("x", 32));
  EXPECT_FALSE(bcryptHash(std::string_view("a\0b", 3), 4));
  auto hash = bcryptHash("secret", 4);
  ASSERT_TRUE(hash);
  for (std::string bad : {std::string(), std::string("secret"), std::string("$1$abc$def"), hash->substr(0, 59),
                          "$2x$" + hash->substr(4)}) {
    EXPECT_FALSE(bcryptVerify("secret", bad)) << bad;
  }
  EXPECT_FALSE(bcryptVerify(std::string_view("secret\0", 7), *hash));
}

}  // namespace
}  // namespace zelko::proxy
