// The management API under /v0/management/: key check (bcrypt, loopback rule, slowdown
// of wrong keys), the configuration with secrets masked, and the changes to provider
// accounts, client keys and credential files. Every change is checked by building the
// routing it would give before anything is written, so a bad change never replaces a
// working set; the file is replaced atomically.
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <charconv>

#include "json_get.h"
#include "common/paths.h"
#include "common/relayed_peers.h"
#include "proxy/bcrypt.h"
#include "management_settings.h"
#include "service_impl.h"
#include "file_facts.h"

namespace zelko::proxy::detail {
namespace {

constexpr std::string_view prefix = "/v0/management";

struct Answer {
  int status = 200;
  Json body;
};

Answer ok(Json body, int status = 200) { return Answer{status, std::move(body)}; }
Answer bad(int status, std::string message) {
  return Answer{status, Json{{"error", Json{{"message", std::move(message)}, {"code", status}}}}};
}

std::string sha256(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), len);
}

std::optional<std::string> presentedManagementKey(const Request& req) {
  auto auth = sv(req[http::field::authorization]);
  if (auth.size() > 7 && ieq(auth.substr(0, 7), "Bearer ")) return std::string(auth.substr(7));
  if (auto k = sv(req["x-management-key"]); !k.empty()) return std::string(k);
  return std::nullopt;
}

std::optional<std::size_t> indexParam(const Request& req) {
  auto text = queryParam(sv(req.target()), "index");
  if (!text || text->empty()) return std::nullopt;
  std::size_t n = 0;
  auto [ptr, ec] = std::from_chars(text->data(), text->data() + text->size(), n);
  if (ec != std::errc() || ptr != text->data() + text->size()) return std::nullopt;
  return n;
}

Json maskedAccount(Json j) {
  if (j.contains("api-key") && j["api-key"].is_string()) j["api-key"] = maskSecret(j["api-key"].get<std::string>());
  if (j.contains("api-keys") && j["api-keys"].is_array()) {
    for (auto& k : j["api-keys"]) {
      if (k.is_string()) k = maskSecret(k.get<std::string>());
    }
  }
  if (j.contains("headers") && j["headers"].is_object()) {
    for (auto& [name, v] : j["headers"].items()) {
      if (v.is_string()) v = maskSecret(v.get<std::string>());
    }
  }
  return j;
}

// A replacement that carries a secret back in its masked form keeps the stored secret.
void keepMaskedSecrets(KeyAccount& next, const KeyAccount& old) {
  if (next.apiKey == maskSecret(old.apiKey)) next.apiKey = old.apiKey;
  for (auto& [name, value] : next.headers) {
    auto it = old.headers.find(name);
    if (it != old.headers.end() && value == maskSecret(it->second)) value = it->second;
  }
}
void keepMaskedSecrets(OpenAICompatibility& next, const OpenAICompatibility& old) {
  for (std::size_t i = 0; i < next.apiKeys.size(); ++i) {
    for (const auto& k : old.apiKeys) {
      if (next.apiKeys[i] == maskSecret(k)) {
        next.apiKeys[i] = k;
        break;
      }
    }
  }
  for (auto& [name, value] : next.headers) {
    auto it = old.headers.find(name);
    if (it != old.headers.end() && value == maskSecret(it->second)) value = it->second;
  }
}

class Management {
 public:
  Management(SharedState& shared, const Request& req) : shared_(shared), req_(req) {}

  Answer handle(std::string_view path) {
    const auto method = req_.method();
    if (path == "config") {
      if (method != http::verb::get) return bad(405, "method not allowed");
      return ok(toMaskedJson(shared_.snapshot()->config));
    }
    if (path == "api-keys") return apiKeys(method);
    if (path == "auth-files") return authFiles(method);
    if (path == "claude-api-key") return keyList(method, path, &Config::claudeApiKey);
    if (path == "gemini-api-key") return keyList(method, path, &Config::geminiApiKey);
    if (path == "codex-api-key") return keyList(method, path, &Config::codexApiKey);
    if (path == "vertex-api-key") return keyList(method, path, &Config::vertexApiKey);
    if (path == "openai-compatibility") return compatList(method);
    if (auto settings = handleSettingsRequest(shared_, method, path, req_.body()))
      return Answer{settings->status, std::move(settings->body)};
    return bad(404, "unknown management endpoint");
  }

 private:
  Result<Json> body() const {
    auto j = parseBoundedJson<Json>(req_.body());
    if (!j) return fail("request body is not valid JSON: " + j.error().message());
    return j;
  }

  // Checks, writes and publishes a changed record. Called with changeMutex held.
  Answer commit(Config next, Answer success) {
    std::vector<std::string> skipped;
    auto snap = makeSnapshot(next, &skipped);
    if (!snap) return bad(400, snap.error().message());
    if (!shared_.configPath().empty()) {
      auto saved = saveConfigFile(shared_.configPath(), next);
      if (!saved) return bad(500, saved.error().message());
    }
    shared_.publish(std::move(*snap));
    shared_.log("configuration changed through the management API");
    return success;
  }

  Answer apiKeys(http::verb method) {
    std::lock_guard lock(shared_.changeMutex);
    Config next = shared_.snapshot()->config;
    switch (method) {
      case http::verb::get: {
        Json keys = Json::array();
        for (const auto& k : next.apiKeys) keys.push_back(maskSecret(k));
        return ok(Json{{"api-keys", keys}});
      }
      case http::verb::post: {
        auto j = body();
        if (!j || !j->is_object() || !j->contains("api-key") || !(*j)["api-key"].is_string() ||
            (*j)["api-key"].get<std::string>().empty())
          return bad(400, "expected {\"api-key\": \"...\"}");
        const std::string key = (*j)["api-key"];
        if (std::find(next.apiKeys.begin(), next.apiKeys.end(), key) != next.apiKeys.end())
          return bad(409, "that client key is already configured");
        next.apiKeys.push_back(key);
        const auto index = next.apiKeys.size() - 1;
        return commit(std::move(next), ok(Json{{"index", index}}, 201));
      }
      case http::verb::put: {
        auto j = body();
        if (!j || !j->is_object() || !j->contains("api-keys") || !(*j)["api-keys"].is_array())
          return bad(400, "expected {\"api-keys\": [\"...\"]}");
        std::vector<std::string> keys;
        for (const auto& k : (*j)["api-keys"]) {
          if (!k.is_string() || k.get<std::string>().empty()) return bad(400, "every client key must be a non-empty text");
          std::string key = k;
          for (const auto& old : next.apiKeys) {
            if (key == maskSecret(old)) key = old;
          }
          keys.push_back(key);
        }
        const std::size_t count = keys.size();
        next.apiKeys = std::move(keys);
        return commit(std::move(next), ok(Json{{"count", count}}));
      }
      case http::verb::delete_: {
        auto index = indexParam(req_);
        if (!index) return bad(400, "expected ?index=N");
        if (*index >= next.apiKeys.size()) return bad(404, "no client key at that index");
        next.apiKeys.erase(next.apiKeys.begin() + static_cast<std::ptrdiff_t>(*index));
        return commit(std::move(next), ok(Json{{"deleted", *index}}));
      }
      default:
        return bad(405, "method not allowed");
    }
  }

  template <typename Entry, typename FromJson>
  Answer listChange(http::verb method, std::string_view name, std::vector<Entry> Config::*member, FromJson fromJson) {
    std::lock_guard lock(shared_.changeMutex);
    Config next = shared_.snapshot()->config;
    auto& list = next.*member;
    const std::string key(name);
    switch (method) {
      case http::verb::get: {
        Json out = Json::array();
        for (const auto& e : list) out.push_back(maskedAccount(toJson(e)));
        return ok(Json{{key, out}});
      }
      case http::verb::post: {
        auto j = body();
        if (!j) return bad(400, j.error().message());
        auto entry = fromJson(*j);
        if (!entry) return bad(400, entry.error().message());
        list.push_back(std::move(*entry));
        const auto index = list.size() - 1;
        return commit(std::move(next), ok(Json{{"index", index}}, 201));
      }
      case http::verb::put: {
        auto j = body();
        if (!j) return bad(400, j.error().message());
        auto index = indexParam(req_);
        if (!index) return bad(400, "expected ?index=N");
        if (*index >= list.size()) return bad(404, "no entry at that index");
        auto entry = fromJson(*j);
        if (!entry) return bad(400, entry.error().message());
        keepMaskedSecrets(*entry, list[*index]);
        list[*index] = std::move(*entry);
        return commit(std::move(next), ok(Json{{"index", *index}}));
      }
      case http::verb::delete_: {
        auto index = indexParam(req_);
        if (!index) return bad(400, "expected ?index=N");
        if (*index >= list.size()) return bad(404, "no entry at that index");
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(*index));
        return commit(std::move(next), ok(Json{{"deleted", *index}}));
      }
      default:
        return bad(405, "method not allowed");
    }
  }

  Answer keyList(http::verb method, std::string_view name, std::vector<KeyAccount> Config::*member) {
    return listChange(method, name, member, [](const Json& j) { return keyAccountFromJson(j); });
  }
  Answer compatList(http::verb method) {
    return listChange(method, "openai-compatibility", &Config::openaiCompatibility,
                      [](const Json& j) { return openAICompatibilityFromJson(j); });
  }

  Answer authFiles(http::verb method) {
    std::lock_guard lock(shared_.changeMutex);
    auto snap = shared_.snapshot();
    const std::filesystem::path folder = snap->config.authDir;
    if (method == http::verb::get) {
      Json files = Json::array();
      for (const auto& f : snap->files) {
        Json entry{{"name", f.fileName}, {"type", providerTypeName(f.type)}};
        if (f.content.contains("name")) entry["label"] = f.content["name"];
        if (f.content.contains("base-url")) entry["base-url"] = f.content["base-url"];
        if (f.content.contains("models")) entry["models"] = f.content["models"];
        entry["disabled"] = jsonGet(f.content, "disabled", false);
        files.push_back(std::move(entry));
      }
      return ok(Json{{"files", files}});
    }
    if (method != http::verb::post && method != http::verb::put && method != http::verb::delete_)
      return bad(405, "method not allowed");
    if (folder.empty()) return bad(409, "auth-dir is not configured");
    auto name = queryParam(sv(req_.target()), "name");
    if (!name || !isSafeCredentialFileName(*name))
      return bad(400, "bad file name: use letters, digits, '.', '_' and '-', ending in .json");
    const auto path = folder / *name;
    const auto kind = detail::pathKind(path);
    const bool exists = kind != detail::PathKind::missing;
    if (exists && kind != detail::PathKind::regular) return bad(400, "that name is not a regular file");

    if (method == http::verb::delete_) {
      if (!exists) return bad(404, "no such credential file");
      if (auto removed = detail::removeFile(path); !removed)
        return bad(500, "delete credential file: " + removed.error().message());
      return refreshFiles(ok(Json{{"deleted", *name}}));
    }
    auto file = parseCredentialFile(*name, req_.body());
    if (!file) return bad(400, file.error().message());
    // Refuse a file that would be skipped (a bad base URL, no key) rather than store it.
    std::vector<std::string> problems;
    auto routing = Routing::build(Config{}, {*file}, &problems);
    if (!problems.empty()) return bad(400, problems.front());
    const std::string text = file->content.dump(2) + "\n";
    if (text.size() > maxCredentialFileBytes) return bad(413, "credential file is larger than 1 MiB");
    auto made = createDirs(folder, std::filesystem::perms::owner_all);
    if (!made) return bad(500, made.error().message());
    auto written = atomicReplace(path, text,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ".upload-");
    if (!written) return bad(500, "write credential file: " + written.error().message());
    return refreshFiles(ok(Json{{"name", *name}}, exists ? 200 : 201));
  }

  Answer refreshFiles(Answer success) {
    std::vector<std::string> skipped;
    auto snap = makeSnapshot(shared_.snapshot()->config, &skipped);
    if (!snap) return bad(500, snap.error().message());
    shared_.publish(std::move(*snap));
    shared_.log("credential files changed through the management API");
    return success;
  }

  SharedState& shared_;
  const Request& req_;
};

bool knownKey(SharedState& shared, const std::string& hash, const std::string& digest) {
  std::lock_guard lock(shared.guardMutex);
  if (shared.verifiedHash != hash) return false;
  for (const auto& d : shared.verifiedKeyDigests) {
    if (d.size() == digest.size() && CRYPTO_memcmp(d.data(), digest.data(), d.size()) == 0) return true;
  }
  return false;
}

void rememberKey(SharedState& shared, const std::string& hash, std::string digest) {
  std::lock_guard lock(shared.guardMutex);
  if (shared.verifiedHash != hash) {
    shared.verifiedHash = hash;
    shared.verifiedKeyDigests.clear();
  }
  if (shared.verifiedKeyDigests.size() < 16) shared.verifiedKeyDigests.push_back(std::move(digest));
}

}  // namespace

namespace {

// Runs work on the hashing thread and resumes the caller on its worker with the result.
// (Posting the coroutine itself to the hashing thread does not move it: its completion
// runs on the coroutine's own executor, so the work would stay on the worker.)
template <typename F>
awaitable<std::invoke_result_t<F&>> onHashingThread(Worker& w, F work) {
  using R = std::invoke_result_t<F&>;
  co_return co_await net::async_initiate<const net::use_awaitable_t<Executor>&, void(R)>(
      [&pool = w.shared.hashing, back = w.ioc.get_executor()](auto handler, F f) {
        net::post(pool, [handler = std::move(handler), f = std::move(f), back]() mutable {
          R result = f();
          net::post(back, [handler = std::move(handler), result = std::move(result)]() mutable {
            std::move(handler)(std::move(result));
          });
        });
      },
      useAwaitable, std::move(work));
}

}  // namespace

namespace {

// Where wrong keys are counted: one count for the whole loopback block (a local client
// can pick any of 127.0.0.0/8), one for the clients relayed through the tunnel (so that
// strangers' guesses never lock out the desktop's own tools), else the address.
std::string ledgerKey(const ClientConn& c, bool relayed) {
  if (relayed) return "relayed through the tunnel";
  if (c.loopback) return "loopback";
  return c.peer;
}

}  // namespace

awaitable<bool> handleManagementRequest(Worker& w, ClientConn& c, Request& req) {
  const bool keepAlive = req.keep_alive();
  auto& shared = w.shared;
  const auto& opts = shared.options();
  auto snap = shared.snapshot();
  const std::vector<std::pair<std::string, std::string>> noHeaders;
  auto replyWith = [&](const Answer& a, const std::vector<std::pair<std::string, std::string>>& extra) -> awaitable<bool> {
    co_return co_await sendResponse(c, a.status, "application/json", a.body.dump(-1, ' ', false, Json::error_handler_t::replace),
                                    keepAlive, extra) && keepAlive;
  };
  auto reply = [&](const Answer& a) -> awaitable<bool> { co_return co_await replyWith(a, noHeaders); };

  // A connection the tunnel bridge opened for a remote client comes from loopback too,
  // but its client is anywhere.
  const bool relayed = c.loopback && isRelayedPeer(c.peer, c.peerPort);
  if ((!c.loopback || relayed) && !snap->config.remoteManagement.allowRemote) {
    co_return co_await reply(bad(403, relayed ? "remote management is disabled; clients relayed through the tunnel may not use it"
                                              : "remote management is disabled; only loopback clients may use it"));
  }
  const std::string hash = snap->config.remoteManagement.secretKey;
  if (hash.empty()) co_return co_await reply(bad(403, "the management API is disabled: no secret-key is configured"));

  const std::string who = ledgerKey(c, relayed);
  const auto now = std::chrono::steady_clock::now();
  int failures = 0;
  {
    std::lock_guard lock(shared.guardMutex);
    const auto record = shared.failures.lookup(who, now);
    failures = record.count;
    if (failures > 0 && failures >= opts.managementMaxFailures && now - record.last < opts.managementLockout) {
      co_return co_await reply(bad(429, "too many wrong management keys; try again later"));
    }
  }

  auto presented = presentedManagementKey(req);
  bool verified = false;
  if (presented) {
    const std::string digest = sha256(*presented);
    verified = knownKey(shared, hash, digest);
    if (!verified) {
      // A check that runs counts as a wrong key until it ends: a burst of guesses from
      // one address gets no more bcrypt runs than its remaining tries, and a few at once.
      enum class Refusal { none, address, everyone } refusal = Refusal::none;
      {
        std::lock_guard lock(shared.guardMutex);
        if (!shared.failures.beginCheck(who, now, opts.managementChecksPerAddress, opts.managementMaxFailures)) {
          refusal = Refusal::address;
        } else if (shared.checksRunning >= opts.managementChecksAtOnce) {
          shared.failures.endCheck(who);
          refusal = Refusal::everyone;
        } else {
          ++shared.checksRunning;
        }
      }
      if (refusal == Refusal::address) {
        co_return co_await replyWith(bad(429, "too many management key checks from this address; try again later"),
                                     retryAfterOneSecond());
      }
      if (refusal == Refusal::everyone) {
        co_return co_await replyWith(bad(503, "too many management key checks at once; try again shortly"),
                                     retryAfterOneSecond());
      }
      // bcrypt off the serving thread, then back.
      verified = co_await onHashingThread(w, [&] { return bcryptVerify(*presented, hash); });
      {
        std::lock_guard lock(shared.guardMutex);
        --shared.checksRunning;
        // The outcome is on record before the check stops counting.
        if (!verified) failures = shared.failures.recordFailure(who, std::chrono::steady_clock::now());
        shared.failures.endCheck(who);
      }
      if (verified) rememberKey(shared, hash, digest);
    }
  }
  if (!verified) {
    if (!presented) {
      std::lock_guard lock(shared.guardMutex);
      failures = shared.failures.recordFailure(who, std::chrono::steady_clock::now());
    }
    Timer slow(w.ioc);
    slow.expires_after(opts.managementFailureDelay * std::min(failures, 8));
    boost::system::error_code ec;
    co_await slow.async_wait(tuple_ec(ec));
    co_return co_await reply(bad(401, presented ? "wrong management key" : "missing management key"));
  }
  {
    std::lock_guard lock(shared.guardMutex);
    shared.failures.forget(who);
  }

  std::string_view path = targetPath(sv(req.target())).substr(prefix.size());
  while (path.starts_with('/')) path.remove_prefix(1);
  while (path.ends_with('/')) path.remove_suffix(1);
  // Changes write files; they run on the hashing thread so a slow disk does not hold up
  // the connections of this worker.
  Answer answer;
  if (req.method() == http::verb::get) {
    answer = Management(shared, req).handle(path);
  } else {
    answer = co_await onHashingThread(w, [&] { return Management(shared, req).handle(path); });
  }
  co_return co_await reply(answer);
}

}  // namespace zelko::proxy::detail
