#include "net/docker_engine.h"

#include <nlohmann/json.hpp>

#include <system_error>

#include "common/bounded_json.h"
#include "common/text.h"

namespace zelko::net {

namespace {

constexpr std::string_view kUnixScheme = "unix://";
constexpr const char* kSystemSocket = "/var/run/docker.sock";

// The context the docker tool is set to in its config.json: empty for none (or the
// file missing), nullopt when the file cannot be read or understood, so that only the
// tool can say which engine it means.
std::optional<std::string> configuredContext(const Env& env, OsFamily os) {
  fs::path dir;
  if (auto configDir = env.get("DOCKER_CONFIG"); !configDir.empty()) {
    dir = configDir;
  } else {
    auto home = homeDir(env, os);
    if (!home) return std::string();
    dir = *home / ".docker";
  }
  auto text = readFile(dir / "config.json", kSmallFileCap);
  if (!text) {
    if (text.error().is(ErrorKind::notFound)) return std::string();
    return std::nullopt;
  }
  const auto config = parseBoundedJsonOrDiscarded(*text);
  if (config.is_discarded() || !config.is_object()) return std::nullopt;
  const auto current = config.find("currentContext");
  if (current == config.end() || current->is_null()) return std::string();
  if (!current->is_string()) return std::nullopt;
  return current->get<std::string>();
}

bool isDefaultContext(const std::string& context) { return context.empty() || context == "default"; }

// Bytes outside the unreserved set of URLs are sent as %XX.
std::string percentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Whether the list holds a running container named exactly name; nullopt when the
// body is not a container list.
std::optional<bool> listHoldsRunning(const std::string& body, std::string_view name) {
  const auto list = parseBoundedJsonOrDiscarded(body);
  if (list.is_discarded() || !list.is_array()) return std::nullopt;
  // The engine names containers with a leading slash.
  const std::string wanted = "/" + std::string(name);
  bool found = false;
  for (const auto& entry : list) {
    if (!entry.is_object()) return std::nullopt;
    const auto names = entry.find("Names");
    // Older engines capitalise the state ("Running").
    const auto state = entry.find("State");
    if (names == entry.end() || !names->is_array()) continue;
    bool named = false;
    for (const auto& n : *names) named = named || (n.is_string() && n.get_ref<const std::string&>() == wanted);
    if (named && state != entry.end() && state->is_string() && toLower(state->get_ref<const std::string&>()) == "running") {
      found = true;
    }
  }
  return found;
}

}  // namespace

std::vector<std::string> dockerEngineSockets(const Env& env, OsFamily os) {
  // Docker Desktop on Windows serves the engine on a named pipe, which our HTTP client does not
  // open: there the docker tool is asked.
  if (os == OsFamily::windows) return {};
  if (auto host = env.get("DOCKER_HOST"); !host.empty()) {
    if (!startsWith(host, kUnixScheme) || host.size() == kUnixScheme.size()) return {};
    return {host.substr(kUnixScheme.size())};
  }
  if (auto context = env.get("DOCKER_CONTEXT"); !context.empty()) {
    if (!isDefaultContext(context)) return {};
  } else {
    auto configured = configuredContext(env, os);
    if (!configured || !isDefaultContext(*configured)) return {};
  }
  std::vector<std::string> sockets;
  if (auto runtime = env.get("XDG_RUNTIME_DIR"); !runtime.empty() && fs::path(runtime).is_absolute()) {
    const auto rootless = fs::path(runtime) / "docker.sock";
    std::error_code ec;
    if (fs::exists(rootless, ec)) sockets.push_back(rootless.string());
  }
  sockets.emplace_back(kSystemSocket);
  return sockets;
}

EngineAnswer askEngineContainerRunning(HttpClient& client, const Context& ctx, const std::string& socket,
                                       std::string_view name, std::chrono::milliseconds timeout) {
  // Running containers only (no all=1), narrowed by the engine to the anchored name;
  // the list is still checked for the exact name and state.
  const std::string filters = R"({"name":["^)" + std::string(name) + R"($"]})";
  HttpRequest request;
  request.url = "http://localhost/containers/json?filters=" + percentEncode(filters);
  request.unixSocket = socket;
  request.timeout = timeout;
  request.maxBody = kEngineBodyCap;
  auto response = client.send(ctx, request);
  if (!response || response->bodyCut) return EngineAnswer::noAnswer;
  if (response->status < 200 || response->status > 299) return EngineAnswer::notRunning;
  auto running = listHoldsRunning(response->body, name);
  if (!running) return EngineAnswer::noAnswer;
  return *running ? EngineAnswer::running : EngineAnswer::notRunning;
}

bool containerRunningViaEngine(HttpClient& client, const Context& ctx, const std::vector<std::string>& sockets,
                               std::string_view name, const std::function<bool()>& askTool,
                               std::chrono::milliseconds timeout) {
  for (const auto& socket : sockets) {
    // A monitor that is ending asks nobody else.
    if (ctx.done()) return false;
    switch (askEngineContainerRunning(client, ctx, socket, name, timeout)) {
      case EngineAnswer::running:
        return true;
      case EngineAnswer::notRunning:
        return false;
      case EngineAnswer::noAnswer:
        break;
    }
  }
  return askTool();
}

}  // namespace zelko::net
