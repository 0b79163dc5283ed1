// The configuration record <-> JSON with the file's key names <-> YAML text. Going
// through one JSON form keeps the key order in one place (configToJson) and lets the
// management API show the same names as the file.
#include "proxy/config.h"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <charconv>

#include "common/paths.h"
#include "file_facts.h"
#include "yaml_limits.h"

namespace zelko::proxy {
namespace {

using Json = nlohmann::ordered_json;

// ---- record -> JSON ----

Json modelsJson(const std::vector<ModelEntry>& models) {
  Json out = Json::array();
  for (const auto& m : models) {
    Json entry = Json::object();
    entry["name"] = m.name;
    if (!m.alias.empty()) entry["alias"] = m.alias;
    out.push_back(std::move(entry));
  }
  return out;
}

Json headersJson(const std::map<std::string, std::string>& headers) {
  Json out = Json::object();
  for (const auto& [k, v] : headers) out[k] = v;
  return out;
}

Json stringList(const std::vector<std::string>& items) {
  Json out = Json::array();
  for (const auto& s : items) out.push_back(s);
  return out;
}

Json configToJson(const Config& c) {
  Json j = Json::object();
  j["proxy-url"] = c.proxyUrl;
  j["disable-image-generation"] = c.disableImageGeneration;
  j["enable-gemini-cli-endpoint"] = c.enableGeminiCliEndpoint;
  j["force-model-prefix"] = c.forceModelPrefix;
  j["request-log"] = c.requestLog;
  j["api-keys"] = stringList(c.apiKeys);
  j["passthrough-headers"] = c.passthroughHeaders;
  Json streaming = Json::object();
  if (c.streaming.keepaliveSeconds != 0) streaming["keepalive-seconds"] = c.streaming.keepaliveSeconds;
  if (c.streaming.bootstrapRetries != 0) streaming["bootstrap-retries"] = c.streaming.bootstrapRetries;
  j["streaming"] = std::move(streaming);
  if (c.nonstreamKeepaliveInterval != 0) j["nonstream-keepalive-interval"] = c.nonstreamKeepaliveInterval;
  if (c.antigravitySignatureCacheEnabled) j["antigravity-signature-cache-enabled"] = true;
  if (c.antigravitySignatureBypassStrict) j["antigravity-signature-bypass-strict"] = true;
  j["host"] = c.host;
  j["port"] = c.port;
  j["tls"] = Json{{"enable", c.tls.enable}, {"cert", c.tls.cert}, {"key", c.tls.key}};
  j["remote-management"] = Json{{"allow-remote", c.remoteManagement.allowRemote},
                                {"secret-key", c.remoteManagement.secretKey},
                                {"disable-control-panel", c.remoteManagement.disableControlPanel},
                                {"disable-auto-update-panel", c.remoteManagement.disableAutoUpdatePanel},
                                {"panel-github-repository", c.remoteManagement.panelGithubRepository}};
  j["auth-dir"] = c.authDir;
  j["debug"] = c.debug;
  j["pprof"] = Json{{"enable", c.pprof.enable}, {"addr", c.pprof.addr}};
  j["commercial-mode"] = c.commercialMode;
  j["logging-to-file"] = c.loggingToFile;
  j["logs-max-total-size-mb"] = c.logsMaxTotalSizeMb;
  j["error-logs-max-files"] = c.errorLogsMaxFiles;
  j["usage-statistics-enabled"] = c.usageStatisticsEnabled;
  j["redis-usage-queue-retention-seconds"] = c.redisUsageQueueRetentionSeconds;
  j["disable-cooling"] = c.disableCooling;
  j["auth-auto-refresh-workers"] = c.authAutoRefreshWorkers;
  j["request-retry"] = c.requestRetry;
  j["max-retry-credentials"] = c.maxRetryCredentials;
  j["max-retry-interval"] = c.maxRetryInterval;
  j["quota-exceeded"] = Json{{"switch-project", c.quotaExceeded.switchProject},
                             {"switch-preview-model", c.quotaExceeded.switchPreviewModel},
                             {"antigravity-credits", c.quotaExceeded.antigravityCredits}};
  if (!c.oauthExcludedModels.empty()) j["oauth-excluded-models"] = c.oauthExcludedModels;
  if (!c.oauthModelAlias.empty()) j["oauth-model-alias"] = c.oauthModelAlias;
  j["routing"] = c.routing;
  j["ws-auth"] = c.wsAuth;
  auto accounts = [](const std::vector<KeyAccount>& list) {
    Json out = Json::array();
    for (const auto& a : list) out.push_back(toJson(a));
    return out;
  };
  j["gemini-api-key"] = accounts(c.geminiApiKey);
  j["codex-api-key"] = accounts(c.codexApiKey);
  j["codex-header-defaults"] = Json{{"user-agent", c.codexHeaderDefaults.userAgent},
                                    {"beta-features", c.codexHeaderDefaults.betaFeatures}};
  j["claude-api-key"] = accounts(c.claudeApiKey);
  Json claudeDefaults = Json{{"user-agent", c.claudeHeaderDefaults.userAgent},
                             {"package-version", c.claudeHeaderDefaults.packageVersion},
                             {"runtime-version", c.claudeHeaderDefaults.runtimeVersion},
                             {"os", c.claudeHeaderDefaults.os},
                             {"arch", c.claudeHeaderDefaults.arch},
                             {"timeout", c.claudeHeaderDefaults.timeout}};
  if (c.claudeHeaderDefaults.stabilizeDeviceProfile) claudeDefaults["stabilize-device-profile"] = true;
  j["claude-header-defaults"] = std::move(claudeDefaults);
  Json compat = Json::array();
  for (const auto& p : c.openaiCompatibility) compat.push_back(toJson(p));
  j["openai-compatibility"] = std::move(compat);
  j["vertex-api-key"] = accounts(c.vertexApiKey);
  Json amp = Json::object();
  amp["upstream-url"] = c.ampcode.upstreamUrl;
  amp["upstream-api-key"] = c.ampcode.upstreamApiKey;
  if (!c.ampcode.upstreamApiKeys.empty()) amp["upstream-api-keys"] = stringList(c.ampcode.upstreamApiKeys);
  amp["restrict-management-to-localhost"] = c.ampcode.restrictManagementToLocalhost;
  amp["model-mappings"] = c.ampcode.modelMappings;
  amp["force-model-mappings"] = c.ampcode.forceModelMappings;
  j["ampcode"] = std::move(amp);
  j["payload"] = Json{{"default", c.payload.defaultRules},
                      {"default-raw", c.payload.defaultRaw},
                      {"override", c.payload.override},
                      {"override-raw", c.payload.overrideRaw},
                      {"filter", c.payload.filter}};
  return j;
}

// ---- JSON -> record ----

// Reads fields of one JSON object, remembering the first type error with the key path.
class Reader {
 public:
  Reader(const Json& object, std::string path, std::optional<Error>& error)
      : object_(object), path_(std::move(path)), error_(error) {}

  const Json* find(const char* key) const {
    if (!object_.is_object()) return nullptr;
    auto it = object_.find(key);
    if (it == object_.end() || it->is_null()) return nullptr;
    return &*it;
  }
  std::string where(const char* key) const { return path_.empty() ? key : path_ + "." + key; }
  void bad(const char* key, const char* want) {
    if (!error_) error_ = Error(fmt::format("config key {}: expected {}", where(key), want), ErrorKind::parse);
  }

  void text(const char* key, std::string& out) {
    const Json* v = find(key);
    if (!v) return;
    if (v->is_string()) out = v->get<std::string>();
    else if (v->is_number() || v->is_boolean()) out = v->dump();  // an unquoted 1234 key or "true"
    else bad(key, "a text");
  }
  void flag(const char* key, bool& out) {
    const Json* v = find(key);
    if (!v) return;
    if (v->is_boolean()) out = v->get<bool>();
    else bad(key, "true or false");
  }
  void number(const char* key, int& out, long long min = -2147483648LL, long long max = 2147483647LL) {
    const Json* v = find(key);
    if (!v) return;
    if (!v->is_number_integer()) return bad(key, "a whole number");
    const long long n = v->get<long long>();
    if (n < min || n > max) return bad(key, fmt::format("a number from {} to {}", min, max).c_str());
    out = static_cast<int>(n);
  }
  void texts(const char* key, std::vector<std::string>& out) {
    const Json* v = find(key);
    if (!v) return;
    if (!v->is_array()) return bad(key, "a list of texts");
    out.clear();
    for (const auto& item : *v) {
      if (item.is_string()) out.push_back(item.get<std::string>());
      else if (item.is_number()) out.push_back(item.dump());
      else return bad(key, "a list of texts");
    }
  }
  void raw(const char* key, Json& out, bool wantArray) {
    const Json* v = find(key);
    if (!v) return;
    if (wantArray ? !v->is_array() : !v->is_object()) return bad(key, wantArray ? "a list" : "a mapping");
    out = *v;
  }
  void models(const char* key, std::vector<ModelEntry>& out) {
    const Json* v = find(key);
    if (!v) return;
    if (!v->is_array()) return bad(key, "a list of models");
    out.clear();
    for (const auto& item : *v) {
      ModelEntry m;
      if (item.is_string()) {
        m.name = item.get<std::string>();
      } else if (item.is_object()) {
        Reader r(item, where(key), error_);
        r.text("name", m.name);
        r.text("alias", m.alias);
      } else {
        return bad(key, "a list of models");
      }
      if (m.name.empty()) return bad(key, "a model name in every entry");
      out.push_back(std::move(m));
    }
  }
  void headers(const char* key, std::map<std::string, std::string>& out) {
    const Json* v = find(key);
    if (!v) return;
    if (!v->is_object()) return bad(key, "a mapping of header names to texts");
    out.clear();
    for (const auto& [name, value] : v->items()) {
      if (!value.is_string()) return bad(key, "a mapping of header names to texts");
      out[name] = value.get<std::string>();
    }
  }
  Reader sub(const char* key) {
    const Json* v = find(key);
    static const Json empty = Json::object();
    if (v && !v->is_object()) {
      bad(key, "a mapping");
      return Reader(empty, where(key), error_);
    }
    return Reader(v ? *v : empty, where(key), error_);
  }
  const std::string& path() const { return path_; }
  std::optional<Error>& error() { return error_; }

 private:
  const Json& object_;
  std::string path_;
  std::optional<Error>& error_;
};

void readKeyAccount(Reader& r, KeyAccount& a) {
  r.text("api-key", a.apiKey);
  r.text("base-url", a.baseUrl);
  r.models("models", a.models);
  r.headers("headers", a.headers);
}

void readCompat(Reader& r, OpenAICompatibility& p) {
  r.text("name", p.name);
  r.text("base-url", p.baseUrl);
  r.texts("api-keys", p.apiKeys);
  // A single key is also accepted in the shape of the other lists.
  std::string single;
  r.text("api-key", single);
  if (!single.empty()) p.apiKeys.insert(p.apiKeys.begin(), single);
  r.models("models", p.models);
  r.headers("headers", p.headers);
}

template <typename T, typename F>
void readList(Reader& r, const char* key, std::vector<T>& out, F readOne) {
  const Json* v = r.find(key);
  if (!v) return;
  if (!v->is_array()) return r.bad(key, "a list");
  out.clear();
  int index = 0;
  for (const auto& item : *v) {
    if (!item.is_object()) return r.bad(key, "a list of mappings");
    Reader er(item, fmt::format("{}[{}]", r.where(key), index++), r.error());
    T entry;
    readOne(er, entry);
    out.push_back(std::move(entry));
  }
}

Result<Config> configFromJson(const Json& j) {
  if (!j.is_object() && !j.is_null()) return fail("config: expected a mapping at the top level", ErrorKind::parse);
  std::optional<Error> error;
  Config c = defaultConfig();
  static const Json empty = Json::object();
  Reader r(j.is_null() ? empty : j, "", error);
  r.text("proxy-url", c.proxyUrl);
  r.flag("disable-image-generation", c.disableImageGeneration);
  r.flag("enable-gemini-cli-endpoint", c.enableGeminiCliEndpoint);
  r.flag("force-model-prefix", c.forceModelPrefix);
  r.flag("request-log", c.requestLog);
  r.texts("api-keys", c.apiKeys);
  r.flag("passthrough-headers", c.passthroughHeaders);
  {
    Reader s = r.sub("streaming");
    s.number("keepalive-seconds", c.streaming.keepaliveSeconds, 0);
    s.number("bootstrap-retries", c.streaming.bootstrapRetries, 0);
  }
  r.number("nonstream-keepalive-interval", c.nonstreamKeepaliveInterval, 0);
  r.flag("antigravity-signature-cache-enabled", c.antigravitySignatureCacheEnabled);
  r.flag("antigravity-signature-bypass-strict", c.antigravitySignatureBypassStrict);
  r.text("host", c.host);
  r.number("port", c.port, 0, 65535);
  {
    Reader t = r.sub("tls");
    t.flag("enable", c.tls.enable);
    t.text("cert", c.tls.cert);
    t.text("key", c.tls.key);
  }
  {
    Reader m = r.sub("remote-management");
    m.flag("allow-remote", c.remoteManagement.allowRemote);
    m.text("secret-key", c.remoteManagement.secretKey);
    m.flag("disable-control-panel", c.remoteManagement.disableControlPanel);
    m.flag("disable-auto-update-panel", c.remoteManagement.disableAutoUpdatePanel);
    m.text("panel-github-repository", c.remoteManagement.panelGithubRepository);
  }
  r.text("auth-dir", c.authDir);
  r.flag("debug", c.debug);
  {
    Reader p = r.sub("pprof");
    p.flag("enable", c.pprof.enable);
    p.text("addr", c.pprof.addr);
  }
  r.flag("commercial-mode", c.commercialMode);
  r.flag("logging-to-file", c.loggingToFile);
  r.number("logs-max-total-size-mb", c.logsMaxTotalSizeMb, 0);
  r.number("error-logs-max-files", c.errorLogsMaxFiles, 0);
  r.flag("usage-statistics-enabled", c.usageStatisticsEnabled);
  r.number("redis-usage-queue-retention-seconds", c.redisUsageQueueRetentionSeconds, 0);
  r.flag("disable-cooling", c.disableCooling);
  r.number("auth-auto-refresh-workers", c.authAutoRefreshWorkers, 0);
  r.number("request-retry", c.requestRetry, 0);
  r.number("max-retry-credentials", c.maxRetryCredentials, 0);
  r.number("max-retry-interval", c.maxRetryInterval, 0);
  {
    Reader q = r.sub("quota-exceeded");
    q.flag("switch-project", c.quotaExceeded.switchProject);
    q.flag("switch-preview-model", c.quotaExceeded.switchPreviewModel);
    q.flag("antigravity-credits", c.quotaExceeded.antigravityCredits);
  }
  r.raw("oauth-excluded-models", c.oauthExcludedModels, false);
  r.raw("oauth-model-alias", c.oauthModelAlias, false);
  r.raw("routing", c.routing, false);
  r.flag("ws-auth", c.wsAuth);
  readList(r, "gemini-api-key", c.geminiApiKey, readKeyAccount);
  readList(r, "codex-api-key", c.codexApiKey, readKeyAccount);
  {
    Reader h = r.sub("codex-header-defaults");
    h.text("user-agent", c.codexHeaderDefaults.userAgent);
    h.text("beta-features", c.codexHeaderDefaults.betaFeatures);
  }
  readList(r, "claude-api-key", c.claudeApiKey, readKeyAccount);
  {
    Reader h = r.sub("claude-header-defaults");
    h.text("user-agent", c.claudeHeaderDefaults.userAgent);
    h.text("package-version", c.claudeHeaderDefaults.packageVersion);
    h.text("runtime-version", c.claudeHeaderDefaults.runtimeVersion);
    h.text("os", c.claudeHeaderDefaults.os);
    h.text("arch", c.claudeHeaderDefaults.arch);
    h.number("timeout", c.claudeHeaderDefaults.timeout, 0);
    h.flag("stabilize-device-profile", c.claudeHeaderDefaults.stabilizeDeviceProfile);
  }
  readList(r, "openai-compatibility", c.openaiCompatibility, readCompat);
  readList(r, "vertex-api-key", c.vertexApiKey, readKeyAccount);
  {
    Reader a = r.sub("ampcode");
    a.text("upstream-url", c.ampcode.upstreamUrl);
    a.text("upstream-api-key", c.ampcode.upstreamApiKey);
    a.texts("upstream-api-keys", c.ampcode.upstreamApiKeys);
    a.flag("restrict-management-to-localhost", c.ampcode.restrictManagementToLocalhost);
    a.raw("model-mappings", c.ampcode.modelMappings, true);
    a.flag("force-model-mappings", c.ampcode.forceModelMappings);
  }
  {
    Reader p = r.sub("payload");
    p.raw("default", c.payload.defaultRules, true);
    p.raw("default-raw", c.payload.defaultRaw, true);
    p.raw("override", c.payload.override, true);
    p.raw("override-raw", c.payload.overrideRaw, true);
    p.raw("filter", c.payload.filter, true);
  }
  if (error) return std::unexpected(*error);
  return c;
}

// ---- YAML <-> JSON ----

Json scalarToJson(const YAML::Node& node) {
  const std::string& text = node.Scalar();
  if (node.Tag() == "!") return text;  // quoted: always a text
  if (text == "true" || text == "True" || text == "TRUE") return true;
  if (text == "false" || text == "False" || text == "FALSE") return false;
  if (text == "~" || text == "null" || text == "Null" || text == "NULL") return nullptr;
  if (!text.empty()) {
    long long n = 0;
    const char* first = text.data();
    const char* last = first + text.size();
    if (*first == '+') ++first;
    auto [ptr, ec] = std::from_chars(first, last, n);
    if (ec == std::errc() && ptr == last && first != last) return n;
  }
  return text;
}

Json yamlToJson(const YAML::Node& node, int depth) {
  if (depth > 64) throw YAML::Exception(YAML::Mark::null_mark(), "nested too deeply");
  switch (node.Type()) {
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined:
      return nullptr;
    case YAML::NodeType::Scalar:
      return scalarToJson(node);
    case YAML::NodeType::Sequence: {
      Json out = Json::array();
      for (const auto& item : node) out.push_back(yamlToJson(item, depth + 1));
      return out;
    }
    case YAML::NodeType::Map: {
      Json out = Json::object();
      for (const auto& item : node) out[item.first.as<std::string>()] = yamlToJson(item.second, depth + 1);
      return out;
    }
  }
  return nullptr;
}

void emitJson(YAML::Emitter& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object:
      if (value.empty()) {
        out << YAML::Flow << YAML::BeginMap << YAML::EndMap;
        return;
      }
      out << YAML::BeginMap;
      for (const auto& [k, v] : value.items()) {
        out << YAML::Key << k << YAML::Value;
        emitJson(out, v);
      }
      out << YAML::EndMap;
      return;
    case Json::value_t::array:
      if (value.empty()) {
        out << YAML::Flow << YAML::BeginSeq << YAML::EndSeq;
        return;
      }
      out << YAML::BeginSeq;
      for (const auto& v : value) emitJson(out, v);
      out << YAML::EndSeq;
      return;
    case Json::value_t::string:
      // Always quoted, so that "123", "true" or "" read back as texts.
      out << YAML::DoubleQuoted << value.get<std::string>();
      return;
    case Json::value_t::boolean:
      out << value.get<bool>();
      return;
    case Json::value_t::number_integer:
      out << value.get<long long>();
      return;
    case Json::value_t::number_unsigned:
      out << value.get<unsigned long long>();
      return;
    case Json::value_t::number_float:
      out << value.get<double>();
      return;
    default:
      out << YAML::Null;
      return;
  }
}

constexpr std::size_t maxConfigBytes = 4u << 20;

}  // namespace

Config defaultConfig() { return Config{}; }

Json configAsJson(const Config& config) { return configToJson(config); }
Result<Config> configFromDocument(const Json& document) { return configFromJson(document); }

Json toJson(const KeyAccount& a) {
  Json j = Json::object();
  j["api-key"] = a.apiKey;
  if (!a.baseUrl.empty()) j["base-url"] = a.baseUrl;
  if (!a.models.empty()) j["models"] = modelsJson(a.models);
  if (!a.headers.empty()) j["headers"] = headersJson(a.headers);
  return j;
}

Json toJson(const OpenAICompatibility& p) {
  Json j = Json::object();
  j["name"] = p.name;
  j["base-url"] = p.baseUrl;
  j["api-keys"] = stringList(p.apiKeys);
  if (!p.models.empty()) j["models"] = modelsJson(p.models);
  if (!p.headers.empty()) j["headers"] = headersJson(p.headers);
  return j;
}

Result<KeyAccount> keyAccountFromJson(const Json& value) {
  if (!value.is_object()) return fail("account: expected a JSON object", ErrorKind::parse);
  std::optional<Error> error;
  Reader r(value, "", error);
  KeyAccount a;
  readKeyAccount(r, a);
  if (error) return std::unexpected(*error);
  return a;
}

Result<OpenAICompatibility> openAICompatibilityFromJson(const Json& value) {
  if (!value.is_object()) return fail("account: expected a JSON object", ErrorKind::parse);
  std::optional<Error> error;
  Reader r(value, "", error);
  OpenAICompatibility p;
  readCompat(r, p);
  if (error) return std::unexpected(*error);
  return p;
}

std::string maskSecret(std::string_view secret) {
  if (secret.empty()) return "";
  if (secret.size() < 16) return "****";
  return std::string(secret.substr(0, 4)) + "…" + std::string(secret.substr(secret.size() - 4));
}

Json toMaskedJson(const Config& config) {
  Json j = configToJson(config);
  auto maskText = [](Json& v) {
    if (v.is_string()) v = maskSecret(v.get<std::string>());
  };
  for (auto& k : j["api-keys"]) maskText(k);
  maskText(j["remote-management"]["secret-key"]);
  for (const char* list : {"gemini-api-key", "codex-api-key", "claude-api-key", "vertex-api-key"}) {
    for (auto& a : j[list]) {
      maskText(a["api-key"]);
      if (a.contains("headers")) for (auto& [name, v] : a["headers"].items()) maskText(v);
    }
  }
  for (auto& p : j["openai-compatibility"]) {
    for (auto& k : p["api-keys"]) maskText(k);
    if (p.contains("headers")) for (auto& [name, v] : p["headers"].items()) maskText(v);
  }
  maskText(j["ampcode"]["upstream-api-key"]);
  if (j["ampcode"].contains("upstream-api-keys")) for (auto& k : j["ampcode"]["upstream-api-keys"]) maskText(k);
  return j;
}

Result<std::string> toYaml(const Config& config) {
  try {
    YAML::Emitter out;
    emitJson(out, configToJson(config));
    if (!out.good()) return fail("write config YAML: " + out.GetLastError());
    std::string text = out.c_str();
    text += '\n';
    return text;
  } catch (const std::exception& e) {
    return fail(std::string("write config YAML: ") + e.what());
  }
}

Result<Config> parseYaml(std::string_view text) {
  // Aliases and the size they expand to are checked on the parser's events first: the
  // walk below visits an aliased node once per reference.
  if (auto limited = checkYamlLimits(text); !limited) return std::unexpected(limited.error());
  Json j;
  try {
    YAML::Node root = YAML::Load(std::string(text));
    j = yamlToJson(root, 0);
  } catch (const YAML::Exception& e) {
    // The mark says where; the message of yaml-cpp never quotes the document.
    return fail(fmt::format("parse config YAML: line {}, column {}: {}", e.mark.line + 1, e.mark.column + 1, e.msg),
                ErrorKind::parse);
  } catch (const std::exception& e) {
    return fail(std::string("parse config YAML: ") + e.what(), ErrorKind::parse);
  }
  return configFromJson(j);
}

Result<Config> loadConfigFile(const std::filesystem::path& path) {
  // A symbolic link is refused: whoever can place one must not make us read elsewhere.
  if (detail::pathKind(path) == detail::PathKind::link)
    return fail("read config " + path.string() + ": a symbolic link is not followed");
  auto data = readFile(path, maxConfigBytes);
  if (!data) return fail("read config", data.error());
  auto config = parseYaml(*data);
  if (!config) return fail("load config " + path.string(), config.error());
  return config;
}

Status saveConfigFile(const std::filesystem::path& path, const Config& config) {
  auto text = toYaml(config);
  if (!text) return std::unexpected(text.error());
  auto st = atomicReplace(path, *text, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                          ".config-");
  if (!st) return fail("save config " + path.string(), st.error());
  return {};
}

}  // namespace zelko::proxy
