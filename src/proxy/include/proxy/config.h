#pragma once
// The proxy's configuration record and its YAML form. Field order follows the file's
// key order; keys marked "left out when empty" are not written at their zero value.
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace zelko::proxy {

// A model an account serves: the provider's own name, and the name clients may use
// instead (empty: none).
struct ModelEntry {
  std::string name;
  std::string alias;
  bool operator==(const ModelEntry&) const = default;
};

// One provider account from `gemini-api-key`, `codex-api-key`, `claude-api-key` or
// `vertex-api-key`: one key, an optional base URL (empty: the provider's public one),
// the models it serves (empty: any model of its provider's shape) and extra headers.
struct KeyAccount {
  std::string apiKey;
  std::string baseUrl;
  std::vector<ModelEntry> models;
  std::map<std::string, std::string> headers;
  bool operator==(const KeyAccount&) const = default;
};

// One `openai-compatibility` entry: a named OpenAI-shaped provider with its base URL
// (including the version path, e.g. ".../v1"), its keys, tried round-robin, and models.
struct OpenAICompatibility {
  std::string name;
  std::string baseUrl;
  std::vector<std::string> apiKeys;
  std::vector<ModelEntry> models;
  std::map<std::string, std::string> headers;
  bool operator==(const OpenAICompatibility&) const = default;
};

struct StreamingConfig {
  int keepaliveSeconds = 0;  // left out when empty
  int bootstrapRetries = 0;  // left out when empty
  bool operator==(const StreamingConfig&) const = default;
};

struct TlsConfig {
  bool enable = false;
  std::string cert;
  std::string key;
  bool operator==(const TlsConfig&) const = default;
};

struct RemoteManagement {
  bool allowRemote = false;
  std::string secretKey;  // bcrypt hash of the management key
  bool disableControlPanel = false;
  bool disableAutoUpdatePanel = false;
  std::string panelGithubRepository;
  bool operator==(const RemoteManagement&) const = default;
};

struct PprofConfig {
  bool enable = false;
  std::string addr;
  bool operator==(const PprofConfig&) const = default;
};

struct QuotaExceeded {
  bool switchProject = false;
  bool switchPreviewModel = false;
  bool antigravityCredits = false;
  bool operator==(const QuotaExceeded&) const = default;
};

struct CodexHeaderDefaults {
  std::string userAgent;
  std::string betaFeatures;
  bool operator==(const CodexHeaderDefaults&) const = default;
};

struct ClaudeHeaderDefaults {
  std::string userAgent;
  std::string packageVersion;
  std::string runtimeVersion;
  std::string os;
  std::string arch;
  int timeout = 0;
  bool stabilizeDeviceProfile = false;  // left out when empty
  bool operator==(const ClaudeHeaderDefaults&) const = default;
};

struct AmpCode {
  std::string upstreamUrl;
  std::string upstreamApiKey;
  std::vector<std::string> upstreamApiKeys;  // left out when empty
  bool restrictManagementToLocalhost = false;
  nlohmann::ordered_json modelMappings = nlohmann::ordered_json::array();
  bool forceModelMappings = false;
  bool operator==(const AmpCode&) const = default;
};

// Payload rules are kept as written; this proxy does not apply them.
struct PayloadConfig {
  nlohmann::ordered_json defaultRules = nlohmann::ordered_json::array();
  nlohmann::ordered_json defaultRaw = nlohmann::ordered_json::array();
  nlohmann::ordered_json override = nlohmann::ordered_json::array();
  nlohmann::ordered_json overrideRaw = nlohmann::ordered_json::array();
  nlohmann::ordered_json filter = nlohmann::ordered_json::array();
  bool operator==(const PayloadConfig&) const = default;
};

struct Config {
  std::string proxyUrl;
  bool disableImageGeneration = false;
  bool enableGeminiCliEndpoint = false;
  bool forceModelPrefix = false;
  bool requestLog = false;
  std::vector<std::string> apiKeys;  // client keys; empty: loopback clients only
  bool passthroughHeaders = false;
  StreamingConfig streaming;
  int nonstreamKeepaliveInterval = 0;        // left out when empty
  bool antigravitySignatureCacheEnabled = false;  // left out when empty
  bool antigravitySignatureBypassStrict = false;  // left out when empty
  std::string host;
  int port = 0;
  TlsConfig tls;
  RemoteManagement remoteManagement;
  std::string authDir;
  bool debug = false;
  PprofConfig pprof;
  bool commercialMode = false;
  bool loggingToFile = false;
  int logsMaxTotalSizeMb = 0;
  int errorLogsMaxFiles = 0;
  bool usageStatisticsEnabled = false;
  int redisUsageQueueRetentionSeconds = 0;
  bool disableCooling = false;
  int authAutoRefreshWorkers = 0;
  int requestRetry = 0;
  int maxRetryCredentials = 0;  // accounts tried for one request; 0: all
  int maxRetryInterval = 0;
  QuotaExceeded quotaExceeded;
  nlohmann::ordered_json routing = nlohmann::ordered_json::object();
  bool wsAuth = false;
  std::vector<KeyAccount> geminiApiKey;
  std::vector<KeyAccount> codexApiKey;
  CodexHeaderDefaults codexHeaderDefaults;
  std::vector<KeyAccount> claudeApiKey;
  ClaudeHeaderDefaults claudeHeaderDefaults;
  std::vector<OpenAICompatibility> openaiCompatibility;
  std::vector<KeyAccount> vertexApiKey;
  AmpCode ampcode;
  PayloadConfig payload;
  nlohmann::ordered_json oauthExcludedModels = nlohmann::ordered_json::object();  // left out when empty
  nlohmann::ordered_json oauthModelAlias = nlohmann::ordered_json::object();      // left out when empty

  bool operator==(const Config&) const = default;
};

// Every key at its zero value.
Config defaultConfig();

// The YAML text of the record, keys in the file's order.
Result<std::string> toYaml(const Config& config);
// Reads YAML text. Missing keys keep their zero value; unknown keys are ignored; a key
// of the wrong type is an error naming the key (never quoting its value).
Result<Config> parseYaml(std::string_view text);
// Reads a regular file of at most 4 MiB.
Result<Config> loadConfigFile(const std::filesystem::path& path);
// Replaces the file atomically (temporary file in the same folder, then rename), mode 0600.
Status saveConfigFile(const std::filesystem::path& path, const Config& config);

// Account lists as JSON, in the same key names as the YAML file (used by the
// management API and the credential files).
nlohmann::ordered_json toJson(const KeyAccount& account);
nlohmann::ordered_json toJson(const OpenAICompatibility& provider);
Result<KeyAccount> keyAccountFromJson(const nlohmann::ordered_json& value);
Result<OpenAICompatibility> openAICompatibilityFromJson(const nlohmann::ordered_json& value);

// The whole record as JSON with the YAML key names, and back (checked as the file is).
nlohmann::ordered_json configAsJson(const Config& config);
Result<Config> configFromDocument(const nlohmann::ordered_json& document);

// The whole record as JSON with the YAML key names and every secret masked.
nlohmann::ordered_json toMaskedJson(const Config& config);
// "sk-1…cdef" for long secrets, "****" for short ones, "" for empty.
std::string maskSecret(std::string_view secret);

}  // namespace zelko::proxy
