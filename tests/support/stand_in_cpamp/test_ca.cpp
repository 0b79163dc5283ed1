// A certificate authority of the test's own, made with the openssl tool: trusted only
// where the test hands its file over, never by the system.
#include <fstream>

#include "common/process.h"
#include "stand_in_cpamp/installer_server.h"

namespace zelko::testing {

TestCA makeTestCA(const std::string& dir) {
  TestCA ca{dir + "/ca.pem", dir + "/server.pem", dir + "/server.key", ""};
  const std::string caKey = dir + "/ca.key";
  const std::string request = dir + "/server.csr";
  const std::string extensions = dir + "/server.ext";
  std::ofstream(extensions) << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                               "basicConstraints=CA:FALSE\n"
                               "extendedKeyUsage=serverAuth\n";
  const std::vector<std::vector<std::string>> steps = {
      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
       "-subj", "/CN=zelko-client test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
       "keyUsage=critical,keyCertSign,cRLSign", "-keyout", caKey, "-out", ca.caFile},
      {"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj",
       "/CN=127.0.0.1", "-keyout", ca.keyFile, "-out", request},
      {"x509", "-req", "-in", request, "-CA", ca.caFile, "-CAkey", caKey, "-CAcreateserial", "-days", "2",
       "-extfile", extensions, "-out", ca.certFile},
  };
  for (const auto& args : steps) {
    auto run = systemProcessRunner().run(Context::background(), makeSpec("openssl", args));
    if (!run) {
      ca.error = run.error().message();
      return ca;
    }
    if (!run->success()) {
      ca.error = "openssl " + args[0] + ": " + run->err;
      return ca;
    }
  }
  return ca;
}

}  // namespace zelko::testing
