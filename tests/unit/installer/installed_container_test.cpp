// The installed container as docker inspect describes it, and what an update keeps
// from it when the command line leaves a setting open.
#include <gtest/gtest.h>

#include "installer/installed_container.h"
#include "server/options.h"

namespace zelko::installer {
namespace {

using server::Options;
using Strings = std::vector<std::string>;

constexpr const char* kEnterpriseProd = R"({"image":"vezozozaz/devarizarar:kali-latest","args":["-prod"],
  "privileged":false,
  "mounts":[{"Type":"bind","Source":"/srv/node","Destination":"/var/lib/devarizarar","RW":true},
            {"Type":"bind","Source":"/srv/node/.key","Destination":"/root/.config/zelko-server/.key","RW":false}],
  "envNames":["PATH","ORACLE_KEY_PASSWORD"]})";

TEST(InstalledContainer, ParsesTheInspectAnswer) {
  auto c = parseInstalledContainer(kEnterpriseProd);
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->image, "vezozozaz/devarizarar:kali-latest");
  EXPECT_EQ(c->args, Strings{"-prod"});
  EXPECT_EQ(c->dataDir, std::optional<std::string>("/srv/node"));
  EXPECT_FALSE(c->dataIsVolume);
  EXPECT_TRUE(hadBootKeyPassword(*c));

  auto volume = parseInstalledContainer(
      R"({"image":"x","args":null,"privileged":true,"mounts":[{"Type":"volume","Name":"devarizarar-data",
          "Source":"/var/lib/docker/volumes/devarizarar-data/_data","Destination":"/var/lib/devarizarar"}],
          "envNames":[]})");
  ASSERT_TRUE(volume);
  EXPECT_EQ(volume->dataDir, std::optional<std::string>(""));
  EXPECT_TRUE(volume->dataIsVolume);
  EXPECT_TRUE(volume->privileged);
  EXPECT_FALSE(hadBootKeyPassword(*volume));

  for (const char* bad : {"", "not json", "[]", "{\"image\": {{json .Config.Image}}}"}) {
    auto r = parseInstalledContainer(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().is(ErrorKind::parse));
  }
}

TEST(InstalledContainer, ImageReferencesSplitAtTheTag) {
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(splitImageReference("vezozozaz/devarizarar:kali-latest"), (P{"vezozozaz/devarizarar", "kali-latest"}));
  EXPECT_EQ(splitImageReference("registry:5000/team/server"), (P{"registry:5000/team/server", ""}));
  EXPECT_EQ(splitImageReference("registry:5000/team/server:1.2"), (P{"registry:5000/team/server", "1.2"}));
}

TEST(InstalledContainer, UpdateKeepsWhatTheOptionsLeaveOpen) {
  struct Case {
    const char* name;
    std::string image;
    Strings args;
    std::function<void(Options&)> given;
    InstallerState state;
    // Expected afterwards.
    std::string edition, optImage, tag, env, dataDir;
    Strings kept;
  };
  const Case cases[] = {
      {"enterprise production, nothing given", "vezozozaz/devarizarar:kali-latest", {"-prod"}, [](Options&) {}, {},
       "enterprise", "vezozozaz/devarizarar", "latest", "production", "/srv/node",
       {"edition enterprise", "environment production", "data directory /srv/node"}},
      {"edition and env given win", "vezozozaz/devarizarar:kali-latest", {"-prod"},
       [](Options& o) {
         o.edition = "pro";
         o.editionGiven = true;
         o.env = "testnet";
         o.dataDir = "/elsewhere";
         o.dataDirGiven = true;
       },
       {}, "pro", "vezozozaz/devarizarar", "latest", "testnet", "/elsewhere", {}},
      {"a container without -prod runs testnet", "vezozozaz/devarizarar:debian-latest", {}, [](Options&) {}, {}, "pro",
       "vezozozaz/devarizarar", "latest", "testnet", "/srv/node",
       {"edition pro", "environment testnet", "data directory /srv/node"}},
      {"an own tag of the default image keeps the recorded edition", "vezozozaz/devarizarar:1.2.3", {"-prod"},
       [](Options&) {}, {"", "enterprise", "production", "vezozozaz/devarizarar:1.2.3", false, ""}, "enterprise",
       "vezozozaz/devarizarar", "1.2.3", "production", "/srv/node",
       {"edition enterprise", "environment production", "data directory /srv/node"}},
      {"an explicit image stays explicit", "myrepo/server:7", {"-prod"}, [](Options&) {}, {}, "", "myrepo/server", "7",
       "production", "/srv/node", {"image myrepo/server:7", "environment production", "data directory /srv/node"}},
      {"a tag on the command line keeps the image open", "vezozozaz/devarizarar:kali-latest", {"-prod"},
       [](Options& o) {
         o.tag = "offline";
         o.tagGiven = true;
       },
       {}, "", "vezozozaz/devarizarar", "offline", "production", "/srv/node",
       {"environment production", "data directory /srv/node"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstalledContainer installed;
    installed.image = c.image;
    installed.args = c.args;
    installed.dataDir = "/srv/node";
    Options o;
    o.dataDir = "/from/state";
    c.given(o);
    const auto kept = adoptInstalledSettings(o, installed, c.state);
    EXPECT_EQ(o.edition, c.edition);
    EXPECT_EQ(o.image, c.optImage);
    EXPECT_EQ(o.tag, c.tag);
    EXPECT_EQ(o.env, c.env);
    EXPECT_EQ(o.dataDir, c.dataDir);
    EXPECT_EQ(kept, c.kept);
  }
}

TEST(InstalledContainer, PrivilegesAndTheVolumeAreKeptAndTheStateStandsIn) {
  InstalledContainer c;
  c.image = "vezozozaz/devarizarar:debian-latest";
  c.dataDir = "";
  c.dataIsVolume = true;
  c.privileged = true;
  Options o;
  o.env = "production";
  o.dataDir = "/default";
  EXPECT_EQ(adoptInstalledSettings(o, c, {}), (Strings{"edition pro", "data volume devarizarar-data", "--privileged"}));
  EXPECT_EQ(o.dataDir, "");
  EXPECT_TRUE(o.privileged);

  Options explicitNo;
  explicitNo.privilegedGiven = true;
  explicitNo.env = "testnet";
  EXPECT_EQ(adoptInstalledSettings(explicitNo, c, {}), (Strings{"edition pro", "data volume devarizarar-data"}));
  EXPECT_FALSE(explicitNo.privileged);

  EXPECT_FALSE(installedFromState({}));
  auto fromState = installedFromState({"/srv/x", "enterprise", "production", "vezozozaz/devarizarar:kali-latest", true, ""});
  ASSERT_TRUE(fromState);
  EXPECT_EQ(fromState->args, Strings{"-prod"});
  EXPECT_EQ(fromState->dataDir, std::optional<std::string>("/srv/x"));
  EXPECT_TRUE(hadBootKeyPassword(*fromState));
}

}  // namespace
}  // namespace zelko::installer
