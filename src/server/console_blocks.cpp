#include "server/console_blocks.h"

#include <fmt/format.h>

#include <charconv>
#include <thread>

#include "build_stamps.h"
#include "settings.h"

namespace zelko::server {

namespace {

constexpr const char* kZelkoRows[] = {
    "  ███████╗███████╗██╗     ██╗  ██╗ ██████╗ \n",
    "  ╚══███╔╝██╔════╝██║     ██║ ██╔╝██╔═══██╗\n",
    "    ███╔╝ █████╗  ██║     █████╔╝ ██║   ██║\n",
    "   ███╔╝  ██╔══╝  ██║     ██╔═██╗ ██║   ██║\n",
    "  ███████╗███████╗███████╗██║  ██╗╚██████╔╝\n",
    "  ╚══════╝╚══════╝╚══════╝╚═╝  ╚═╝ ╚═════╝ \n",
};

constexpr const char* kServerRows[] = {
    "  ███████╗███████╗██████╗ ██╗   ██╗███████╗██████╗ ",
    "  ██╔════╝██╔════╝██╔══██╗██║   ██║██╔════╝██╔══██╗",
    "  ███████╗█████╗  ██████╔╝██║   ██║█████╗  ██████╔╝",
    "  ╚════██║██╔══╝  ██╔══██╗╚██╗ ██╔╝██╔══╝  ██╔══██╗",
    "  ███████║███████╗██║  ██║ ╚████╔╝ ███████╗██║  ██║",
    "  ╚══════╝╚══════╝╚═╝  ╚═╝  ╚═══╝ ╚══════╝╚═╝  ╚═╝",
};

// Length in bytes of the UTF-8 sequence that starts with lead.
std::size_t codePointLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  return 4;
}

int portNumber(const std::string& text) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

}  // namespace

void printBanner(const Options& opts, Console& out, const std::function<void()>& pause) {
  if (out.quiet()) return;
  std::string block = "\n";
  for (const char* row : kZelkoRows) block += row;
  out.writeOut(block);
  for (std::string_view row : kServerRows) {
    while (!row.empty()) {
      const auto len = codePointLength(static_cast<unsigned char>(row[0]));
      out.writeOut(row.substr(0, len));
      row.remove_prefix(len);
      if (!row.empty()) {
        if (pause) pause();
        else std::this_thread::sleep_for(std::chrono::milliseconds(4));
      }
    }
    out.writeOut("\n");
  }
  out.writeOut(fmt::format("\n  Installer {}\n  Image     {}:{}\n\n", stamps::version, opts.image, opts.tag));
}

std::string successBoxText(const std::string& host, const Options& opts) {
  std::string text =
      "  ╔══════════════════════════════════════════╗\n"
      "  ║   DEVARIZARAR is running!                ║\n"
      "  ╚══════════════════════════════════════════╝\n";
  text += fmt::format("  Gateway (public)  → http://{}:{}\n", host, "8080");
  text += fmt::format("  UI / API          → http://{}:{}\n", host, portNumber(opts.port));
  text += fmt::format("  Backend API       → http://{}:{}\n", host, "8082");
  text += fmt::format("  P2P               → 0.0.0.0:{} (TCP + UDP)\n", "4001");
  text += "  Useful commands:\n";
  if (host == "localhost") {
    text += fmt::format("    docker logs -f {}\n", "devarizarar");
    text += fmt::format("    docker stats {}\n", "devarizarar");
    text += fmt::format("    {} status\n", opts.programPath);
    text += fmt::format("    {} stop\n", opts.programPath);
  } else {
    const std::string target = opts.sshUser + "@" + host;
    text += fmt::format("    ssh {} docker logs -f {}\n", target, "devarizarar");
    text += fmt::format("    ssh {} docker stats {}\n", target, "devarizarar");
  }
  return text;
}

void printSuccessBox(const std::string& host, const Options& opts, Console& out) {
  if (out.quiet()) return;
  out.writeOut(successBoxText(host, opts));
}

std::string dockerInstallGuideText() {
#if defined(_WIN32)
  return "\n"
         "  Docker Desktop for Windows is required.\n"
         "  Download: " ZELKO_DOCKER_DOWNLOAD_URL "\n"
         "  Ensure WSL2 is enabled (recommended backend).\n"
         "\n";
#elif defined(__APPLE__)
  return "\n"
         "  Docker Desktop for Mac is required.\n"
         "  Download: " ZELKO_DOCKER_DOWNLOAD_URL "\n"
         "  Start Docker Desktop once so that the docker command is on your PATH.\n"
         "\n";
#else
  return "\n"
         "  Docker Engine is required.\n"
         "  Install: https://docs.docker.com/engine/install/\n"
         "  Then start it (systemctl start docker) and add your user to the docker group.\n"
         "\n";
#endif
}

void printDockerInstallGuide(Console& out) { out.writeErr(dockerInstallGuideText()); }

}  // namespace zelko::server
