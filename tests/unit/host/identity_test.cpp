// The host identity: owner rule, machine identifier file, node id and DVE URI.
#include <gtest/gtest.h>

#include <fstream>

#include "common/paths.h"
#include "host/digest.h"
#include "host/identity.h"
#include "host_fixture.h"

namespace zelko::host::testing {
namespace {

TEST(PathSegment, KeepsTheSegmentCharactersAndEscapesTheRest) {
  struct Case {
    std::string in, out;
  };
  for (const auto& c : {Case{"aZ09-_.~$&+:=@", "aZ09-_.~$&+:=@"}, Case{"a/b", "a%2Fb"}, Case{"a b", "a%20b"},
                        Case{";,?#%", "%3B%2C%3F%23%25"}, Case{"\xc3\xa9", "%C3%A9"}, Case{"", ""}}) {
    EXPECT_EQ(escapePathSegment(c.in), c.out) << c.in;
  }
}

TEST(HostIdentity, NodeIDIsTheDigestOfOwnerAndMachine) {
  const auto identity = hostIdentityFor("acct/9 x", "m1");
  EXPECT_EQ(identity.NodeID, "dve-" + hexLower(sha256(std::string("acct/9 xm1"))).substr(0, 16));
  EXPECT_EQ(identity.DVEURI, "zelko://dve/acct%2F9%20x/host");
  EXPECT_EQ(identity.WalletAddress, "acct/9 x");
  EXPECT_EQ(identity.MachineID, "m1");
  EXPECT_EQ(hostIdentityFor("acct/9 x", "m1").NodeID, identity.NodeID);
  EXPECT_NE(hostIdentityFor("acct/9 x", "m2").NodeID, identity.NodeID);
}

TEST(HostIdentity, OwnerIsTheFirstNonBlankMember) {
  struct Case {
    ControllerOwnerKeys me;
    std::string owner;  // empty: no owner
  };
  for (const auto& c : {Case{{"  ", "acct-9", "u", "i"}, "acct-9"}, Case{{"", "", " u-1\n", "i"}, "u-1"},
                        Case{{"", "", "", "id-7"}, "id-7"}, Case{{"\t", " ", "", ""}, ""}}) {
    auto owner = hostOwnerOf(c.me);
    if (c.owner.empty()) {
      ASSERT_FALSE(owner);
      EXPECT_EQ(owner.error().message(), "Controller identity has no stable owner address");
    } else {
      ASSERT_TRUE(owner) << owner.error().message();
      EXPECT_EQ(*owner, c.owner);
    }
  }
}

using MachineIDTest = HostFixture;

TEST_F(MachineIDTest, IsCreatedOnceAndReplacedWhenBlankOrDeleted) {
  auto first = persistentHostMachineID(env);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->size(), 32u);
  EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos);
  const auto file = hostDir() / "machine-id";
  EXPECT_EQ(*readFile(file), *first + "\n");
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(std::filesystem::status(hostDir()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  EXPECT_EQ(*persistentHostMachineID(env), *first);

  // Any non-blank content is taken, trimmed.
  ASSERT_TRUE(writeFile(file, "  custom id \n", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write));
  EXPECT_EQ(*persistentHostMachineID(env), "custom id");

  ASSERT_TRUE(writeFile(file, " \n\t", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write));
  auto replaced = persistentHostMachineID(env);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->size(), 32u);
  EXPECT_NE(*replaced, *first);

  std::filesystem::remove(file);
  EXPECT_NE(*persistentHostMachineID(env), *replaced);
}

using DeriveIdentityTest = HostFixture;

TEST_F(DeriveIdentityTest, UsesTheGatewayOwnerAndTheMachineID) {
  gateway.addAccount("token-2", {{"wallet_address", "  "}, {"address", "acct-9"}, {"id", 5}});
  auto client = net::newCurlHttpClient();
  // "id" of another type makes the answer undecodable.
  auto broken = deriveHostDVEIdentity(Context::background(), gateway.baseURL(), "token-2", *client, env);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message().starts_with("resolve Controller identity for host DVE: decode Controller response: "))
      << broken.error().message();

  gateway.addAccount("token-3", {{"wallet_address", "  "}, {"address", "acct/9"}});
  auto identity = deriveHostDVEIdentity(Context::background(), gateway.baseURL() + "/", "token-3", *client, env);
  ASSERT_TRUE(identity) << identity.error().message();
  EXPECT_EQ(identity->WalletAddress, "acct/9");
  EXPECT_EQ(identity->DVEURI, "zelko://dve/acct%2F9/host");
  EXPECT_EQ(identity->NodeID, hostIdentityFor("acct/9", *persistentHostMachineID(env)).NodeID);
  auto me = gateway.requests("GET", "/api/auth/me").back();
  EXPECT_EQ(me.header("Authorization"), "Bearer token-3");
  EXPECT_EQ(me.header("Accept"), "application/json");

  gateway.addAccount("token-4", {{"role", "developer"}});
  auto none = deriveHostDVEIdentity(Context::background(), gateway.baseURL(), "token-4", *client, env);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "Controller identity has no stable owner address");

  auto refused = deriveHostDVEIdentity(Context::background(), gateway.baseURL(), "unknown", *client, env);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "resolve Controller identity for host DVE: Controller returned 401 Unauthorized");

  auto untrusted = deriveHostDVEIdentity(Context::background(), "http://gw.example", kToken, *client, env);
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().message(),
            "Controller connection requires HTTPS (HTTP is allowed only for loopback development)");
}

TEST_F(DeriveIdentityTest, AGatewayThatNeverAnswersIsBounded) {
  auto stall = ScriptedResponse::json({{"wallet_address", "w"}});
  stall.delay = std::chrono::seconds(30);
  gateway.script("GET", "/api/auth/me", {stall});
  auto s = settings();
  s.identityTimeout = std::chrono::milliseconds(300);
  auto runtime = HostRuntime::create(Context::background(), session(), s);
  ASSERT_FALSE(runtime);
  EXPECT_TRUE(runtime.error().is(ErrorKind::deadlineExceeded)) << runtime.error().message();
}

}  // namespace
}  // namespace zelko::host::testing
