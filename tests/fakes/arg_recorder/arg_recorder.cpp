// A stand-in for any program a test expects to be run. Copied or linked under the name
// of the program it stands for (sudo, powershell, xterm, ...), it takes its settings
// from variables named after that name in capitals, "-" and "." turned into "_":
//
//   <NAME>_ENV    file to record the environment into
//   <NAME>_STDIN  file to record standard input into (read to its end)
//   <NAME>_ARGV   file to record the arguments into (argv[0] left out)
//   <NAME>_OUT    text written to standard output as it is
//   <NAME>_EXIT   exit status (default 0)
//
// Arguments and environment entries are each followed by a NUL byte. Each file is written
// beside its final name and renamed into place, the arguments last, so a test that sees
// the arguments file sees every other record complete.
//
// The Windows tests' stand-ins (tests/fakes/windows/stand_in.cpp) record the raw command
// line instead, which is what a Windows program receives.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

extern char** environ;

namespace {

std::string prefixOf(const char* argv0) {
  std::string name(argv0);
  if (auto slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
  for (char& c : name) {
    c = std::isalnum(static_cast<unsigned char>(c)) ? char(std::toupper(static_cast<unsigned char>(c))) : '_';
  }
  return name + "_";
}

const char* setting(const std::string& prefix, const char* what) { return std::getenv((prefix + what).c_str()); }

bool record(const char* path, const std::string& data) {
  const std::string tmp = std::string(path) + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << data;
    if (!out.flush()) return false;
  }
  return std::rename(tmp.c_str(), path) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string prefix = prefixOf(argc > 0 ? argv[0] : "");
  bool ok = true;
  if (const char* path = setting(prefix, "ENV")) {
    std::string entries;
    for (char** e = environ; *e != nullptr; ++e) entries.append(*e).push_back('\0');
    ok = record(path, entries) && ok;
  }
  if (const char* path = setting(prefix, "STDIN")) {
    std::string input{std::istreambuf_iterator<char>(std::cin), {}};
    ok = record(path, input) && ok;
  }
  if (const char* path = setting(prefix, "ARGV")) {
    std::string args;
    for (int i = 1; i < argc; ++i) args.append(argv[i]).push_back('\0');
    ok = record(path, args) && ok;
  }
  if (!ok) {
    std::fprintf(stderr, "%s: could not record the call\n", argv[0]);
    return 125;
  }
  if (const char* out = setting(prefix, "OUT")) std::fputs(out, stdout);
  const char* status = setting(prefix, "EXIT");
  return status != nullptr ? std::atoi(status) : 0;
}
