// The installer against a stand-in script served over HTTPS by a server whose CA only
// this test trusts, run by the real bash.
#include "cpamp_fixture.h"
#include "test_support/files.h"

extern char** environ;

namespace zelko::cpamp::test {
namespace {

using zelko::testing::modeOf;
using zelko::testing::slurp;

// "2025-01-31T14:05:09+01:00" or "...Z": digits where the shape has 9.
bool rfc3339Shaped(const std::string& text) {
  auto fits = [](std::string_view t, std::string_view shape) {
    if (t.size() != shape.size()) return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
      if (shape[i] == '9' ? !std::isdigit(static_cast<unsigned char>(t[i])) : t[i] != shape[i]) return false;
    }
    return true;
  };
  const std::string_view t(text);
  if (t.size() < 20 || !fits(t.substr(0, 19), "9999-99-99T99:99:99")) return false;
  const auto zone = t.substr(19);
  return zone == "Z" || fits(zone, "+99:99") || fits(zone, "-99:99");
}

std::vector<std::string> splitNul(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', start)) {
    out.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

TEST_F(CpampTest, FirstInstallReportsEachStepThenTheMarkerSkipsTheNext) {
  auto s = script();
  s.envRecord = (work_ / "env").string();
  serveInstaller(s);
  LineRecorder lines;
  ASSERT_TRUE(install(lines)) << "install failed";
  EXPECT_EQ(lines.lines(), (std::vector<std::string>{kDownloading, kInstalling, kInstalled}));

  const auto marker = installDir_ / ".zelko-installed";
  const std::string stamp = slurp(marker);
  EXPECT_TRUE(rfc3339Shaped(stamp)) << stamp;
  EXPECT_EQ(modeOf(marker), 0600u);
  const auto log = installDir_ / "install.log";
  EXPECT_EQ(modeOf(log), 0600u);
  EXPECT_NE(slurp(log).find("stand-in installer: installing into " + installDir_.string()), std::string::npos);
  EXPECT_NE(slurp(log).find("a line on standard error"), std::string::npos) << "standard error is in the log";
  EXPECT_FALSE(fs::exists(installDir_ / "install-cpamp.sh")) << "the script is deleted after the run";
  EXPECT_EQ(findInstalledTool(installDir_), installDir_ / "runtime" / "v1" / "cpa-manager-plus");
  EXPECT_TRUE(cpampInstalled(installDir_));

  // Installed: nothing is downloaded or run again, and nothing is reported.
  fs::remove(work_ / "env");
  LineRecorder again;
  ASSERT_TRUE(install(again));
  EXPECT_TRUE(again.lines().empty());
  EXPECT_EQ(server_->hits("/install-cpamp.sh"), 1);
  EXPECT_FALSE(fs::exists(work_ / "env"));
  EXPECT_EQ(slurp(marker), stamp);
}

TEST_F(CpampTest, InstallerGetsTheInheritedEnvironmentThenExactlyTheNineEntries) {
  // An inherited entry of the same name gives way to ours.
  ::setenv("CPAMP_LANG", "fr-FR", 1);
  std::vector<std::string> inherited;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).starts_with("CPAMP_LANG=")) continue;
    inherited.emplace_back(*e);
  }
  auto s = script();
  s.envRecord = (work_ / "env").string();
  serveInstaller(s);
  LineRecorder lines;
  const auto installed = install(lines);
  ::unsetenv("CPAMP_LANG");
  ASSERT_TRUE(installed) << installed.error().message();

  const std::vector<std::string> ours = {
      "CPAMP_NON_INTERACTIVE=1",
      "CPAMP_CONFIRM=1",
      "CPAMP_LANG=en-US",
      "CPAMP_INSTALL_MODE=cpamp",
      "CPAMP_DEPLOY_METHOD=native",
      "CPAMP_CPA_CONNECTION_MODE=env",
      std::string("CPAMP_CPA_URL=") + kBridgeURL,
      std::string("CPAMP_CPA_MANAGEMENT_KEY=") + kBridgeKey,
      "CPAMP_INSTALL_DIR=" + installDir_.string(),
  };
  auto expected = inherited;
  expected.insert(expected.end(), ours.begin(), ours.end());
  EXPECT_EQ(splitNul(slurp(work_ / "env")), expected);
}

TEST_F(CpampTest, FailedDownloadsRemoveTheInstallDirectoryAndRunNothing) {
  InstallerServer plain;  // would hand out the script over plain HTTP
  plain.answer("/install-cpamp.sh", ServerAnswer{200, "OK", zelko::testing::installerScript(script())});
  const std::string goodScript = zelko::testing::installerScript(script());
  const std::string zeros(64, '0');

  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::function<std::string()> error;
  };
  // The server is made anew for each case, on a port of its own.
  auto address = [&] { return server_->url("/install-cpamp.sh"); };
  const std::vector<Case> cases = {
      {"not found", [] {}, [] { return "download CPAMP installer: unexpected status 404 Not Found"; }},
      {"server error",
       [&] { server_->answer("/install-cpamp.sh", ServerAnswer{503, "Service Unavailable", "busy"}); },
       [] { return "download CPAMP installer: unexpected status 503 Service Unavailable"; }},
      {"redirect onto plain HTTP",
       [&] {
         server_->answer("/install-cpamp.sh",
                         ServerAnswer{302, "Found", "", {{"Location", plain.url("/install-cpamp.sh")}}});
       },
       [&] {
         return "download CPAMP installer: GET \"" + address() + "\": refused a redirect from HTTPS to plain HTTP: \"" +
                plain.url("/install-cpamp.sh") + "\"";
       }},
      {"checksum mismatch",
       [&] {
         server_->answer("/install-cpamp.sh", ServerAnswer{200, "OK", goodScript});
         seams_.installer.sha256 = zeros;
       },
       [] { return std::string(); }},
      {"plain-HTTP installer address",
       [&] { seams_.installer.url = plain.url("/install-cpamp.sh"); },
       [&] {
         return "download CPAMP installer: refusing the installer address \"" + plain.url("/install-cpamp.sh") +
                "\": it is not an HTTPS address";
       }},
      {"larger than the download cap",
       [&] {
         server_->answer("/install-cpamp.sh", ServerAnswer{200, "OK", goodScript});
         seams_.downloadCap = 100;
       },
       [] { return "download CPAMP installer: the download is larger than 100 bytes"; }},
      {"malformed checksum setting",
       [&] {
         server_->answer("/install-cpamp.sh", ServerAnswer{200, "OK", goodScript});
         seams_.installer.sha256 = "abc";
       },
       [] { return "download CPAMP installer: invalid expected SHA-256 \"abc\": it must be 64 hexadecimal digits"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    fs::create_directories(installDir_ / "secrets");
    c.arrange();
    LineRecorder lines;
    const auto installed = install(lines);
    ASSERT_FALSE(installed);
    if (c.name == "checksum mismatch") {
      EXPECT_TRUE(installed.error().message().starts_with("download CPAMP installer: SHA-256 mismatch: expected " +
                                                          zeros + ", the download has "))
          << installed.error().message();
    } else {
      EXPECT_EQ(installed.error().message(), c.error());
    }
    EXPECT_EQ(lines.lines(), (std::vector<std::string>{kDownloading, kCleaning}));
    EXPECT_FALSE(fs::exists(installDir_)) << "the install directory is removed";
    EXPECT_FALSE(fs::exists(failureLog())) << "no installer ran";
    EXPECT_EQ(plain.hits("/install-cpamp.sh"), 0) << "nothing fetched over plain HTTP";
  }
}

TEST_F(CpampTest, WithoutAnInstallerAddressItSaysSoInOneLineAndDownloadsNothing) {
  fs::create_directories(installDir_ / "secrets");
  seams_.installer.url.clear();
  LineRecorder lines;
  const auto installed = install(lines);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message(),
            "no installer address is set: set ZELKO_CPAMP_INSTALLER_URL to the HTTPS address of install-cpamp.sh to "
            "install it");
  EXPECT_TRUE(lines.lines().empty()) << "no download, no cleanup";
  EXPECT_TRUE(fs::exists(installDir_ / "secrets")) << "nothing was there to clean up";
  EXPECT_EQ(server_->hits("/install-cpamp.sh"), 0);
}

TEST(CpampInstallerSource, TheEnvironmentNamesTheAddressAtRunTime) {
  const auto built = builtInInstallerSource();
  const struct {
    const char* name;
    std::map<std::string, std::string, std::less<>> vars;
    std::string url, sha256;
  } cases[] = {
      {"nothing set: the build's setting", {}, built.url, built.sha256},
      {"an address, with its digest",
       {{"ZELKO_CPAMP_INSTALLER_URL", "https://example.test/i.sh"}, {"ZELKO_CPAMP_INSTALLER_SHA256", "ab"}},
       "https://example.test/i.sh", "ab"},
      {"an address alone is not checked against the build's digest",
       {{"ZELKO_CPAMP_INSTALLER_URL", "https://example.test/i.sh"}}, "https://example.test/i.sh", ""},
      {"a digest alone changes nothing", {{"ZELKO_CPAMP_INSTALLER_SHA256", "ab"}}, built.url, built.sha256},
  };
  for (const auto& c : cases) {
    const auto source = installerSource(Env::fromMap(c.vars));
    EXPECT_EQ(source.url, c.url) << c.name;
    EXPECT_EQ(source.sha256, c.sha256) << c.name;
  }
}

TEST_F(CpampTest, RedirectWithinHttpsIsFollowedAndAMatchingChecksumLetsTheInstallerRun) {
  const std::string body = zelko::testing::installerScript(script());
  server_->answer("/install-cpamp.sh", ServerAnswer{301, "Moved Permanently", "", {{"Location", "/releases/v1.sh"}}});
  server_->answer("/releases/v1.sh", ServerAnswer{200, "OK", body});
  // The sha256sum tool's answer for the same bytes, given in capitals.
  fs::path copy = work_ / "copy.sh";
  std::ofstream(copy, std::ios::binary) << body;
  auto sum = systemProcessRunner().run(Context::background(), makeSpec("sha256sum", {copy.string()}));
  ASSERT_TRUE(sum && sum->success());
  std::string hex = sum->out.substr(0, 64);
  for (auto& ch : hex) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  seams_.installer.sha256 = hex;
  LineRecorder lines;
  const auto installed = install(lines);
  ASSERT_TRUE(installed) << installed.error().message();
  EXPECT_TRUE(cpampInstalled(installDir_));
  EXPECT_EQ(server_->hits("/releases/v1.sh"), 1);
}

TEST_F(CpampTest, CertificateOfAnUntrustedAuthorityIsRefused) {
  serveInstaller(script());
  seams_.http = net::newCurlHttpClient();  // the system's authorities only
  LineRecorder lines;
  const auto installed = install(lines);
  ASSERT_FALSE(installed);
  EXPECT_TRUE(installed.error().is(ErrorKind::network)) << installed.error().message();
  EXPECT_FALSE(fs::exists(installDir_));
}

TEST_F(CpampTest, FailingInstallerLeavesItsOutputInTheFailureLog) {
  auto s = script();
  s.exitCode = 1;
  serveInstaller(s);
  LineRecorder lines;
  const auto installed = install(lines);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message(),
            "CPAMP installer failed (see " + failureLog().string() + "): exit status 1");
  EXPECT_TRUE(installed.error().is(ErrorKind::exitStatus));
  EXPECT_EQ(lines.lines(), (std::vector<std::string>{kDownloading, kInstalling, kCleaning}));
  EXPECT_FALSE(fs::exists(installDir_));
  const std::string log = slurp(failureLog());
  EXPECT_EQ(modeOf(failureLog()), 0600u);
  EXPECT_NE(log.find("stand-in installer: installing into"), std::string::npos) << log;
  EXPECT_NE(log.find("stand-in installer: failing with status 1"), std::string::npos) << log;
}

TEST_F(CpampTest, WithoutBashTheRunCannotStartAndTheNextInstallDownloadsAgain) {
  serveInstaller(script());
  const std::string path = ::getenv("PATH");
  TempDir emptyBin("cpamp-nobash");
  ::setenv("PATH", emptyBin.path().c_str(), 1);
  LineRecorder lines;
  const auto installed = install(lines);
  ::setenv("PATH", path.c_str(), 1);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message(), "CPAMP installer failed (see " + failureLog().string() +
                                             "): exec: \"bash\": executable file not found in $PATH");
  EXPECT_TRUE(fs::exists(failureLog()));
  EXPECT_EQ(slurp(failureLog()), "");
  EXPECT_EQ(modeOf(failureLog()), 0600u);
  EXPECT_FALSE(fs::exists(installDir_));

  fs::create_directories(installDir_);
  LineRecorder again;
  ASSERT_TRUE(install(again));
  EXPECT_EQ(again.lines(), (std::vector<std::string>{kDownloading, kInstalling, kInstalled}));
  EXPECT_EQ(server_->hits("/install-cpamp.sh"), 2);
}

TEST_F(CpampTest, CancellingTheRunEndsTheInstallerAndCleansUp) {
  // An installer that never ends by itself, cancelled once it has written its line.
  const auto started = work_ / "started";
  server_->answer("/install-cpamp.sh",
                  ServerAnswer{200, "OK", "echo waiting; touch '" + started.string() + "'; exec sleep 1000\n"});
  auto ctx = Context::withCancel(Context::background());
  LineRecorder lines;
  std::thread canceller([&] {
    eventually([&] { return fs::exists(started); }, 30s);
    ctx.cancel();
  });
  const auto installed = installCPAMP(ctx, installDir_, kBridgeURL, kBridgeKey, lines.callback(), seams_);
  canceller.join();
  ASSERT_FALSE(installed);
  EXPECT_TRUE(installed.error().is(ErrorKind::canceled)) << installed.error().message();
  EXPECT_EQ(slurp(failureLog()), "waiting\n");
  EXPECT_FALSE(fs::exists(installDir_));
}

TEST_F(CpampTest, OutputPastTheCapKeepsItsLastPart) {
  server_->answer("/install-cpamp.sh",
                  ServerAnswer{200, "OK", "for i in $(seq 1 2000); do echo line-$i; done; exit 3\n"});
  seams_.outputCap = 1000;
  LineRecorder lines;
  ASSERT_FALSE(install(lines));
  const std::string log = slurp(failureLog());
  EXPECT_NE(log.find("line-2000\n"), std::string::npos);
  EXPECT_EQ(log.find("line-1\n"), std::string::npos);
  EXPECT_LT(log.size(), 1200u);
}

}  // namespace
}  // namespace zelko::cpamp::test
