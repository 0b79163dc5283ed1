#pragma once
// Provider accounts gathered from the configuration lists and the credential files, and
// the routing of a request's model to the accounts (and keys) that serve it.
#include <array>
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.h"
#include "proxy/config.h"
#include "proxy/url.h"

namespace zelko::proxy {

// The API shape a request or an account speaks.
enum class Shape { openai, claude, gemini };
std::string_view shapeName(Shape shape);

enum class ProviderType { openaiCompatibility, codex, claude, gemini, vertex };
// "openai-compatibility", "codex", "claude", "gemini", "vertex".
std::string_view providerTypeName(ProviderType type);
std::optional<ProviderType> providerTypeFromName(std::string_view name);
Shape shapeOf(ProviderType type);

struct Account {
  ProviderType type = ProviderType::openaiCompatibility;
  // Where it comes from, for messages: "claude-api-key[0]" or "auth file a.json".
  std::string source;
  std::string name;
  BaseUrl base;
  std::vector<std::string> keys;
  std::vector<ModelEntry> models;  // empty: any model of its shape
  std::map<std::string, std::string> headers;
};

// An account read from a credential file in the auth folder.
struct CredentialFile {
  std::string fileName;
  ProviderType type = ProviderType::openaiCompatibility;
  nlohmann::ordered_json content;  // the file's JSON object as read
};

// Credential-file names: letters, digits, ".", "_" and "-", ending in ".json", not
// starting with ".", at most 128 characters. Nothing else can name a file inside the
// folder, so no name can leave it.
bool isSafeCredentialFileName(std::string_view name);

// Checks a credential file's JSON: an object with a known "type" and that type's fields.
Result<CredentialFile> parseCredentialFile(std::string fileName, std::string_view text);

// The largest credential file the folder reader takes; an upload that would be stored
// larger is refused, since it would be skipped at the next read.
inline constexpr std::size_t maxCredentialFileBytes = std::size_t(1) << 20;

// Reads every regular *.json file of the folder (symbolic links are skipped, files over
// 1 MiB refused). Files that do not parse are reported through skipped and left out.
// A missing folder gives no files.
Result<std::vector<CredentialFile>> readCredentialFolder(const std::filesystem::path& folder,
                                                         std::vector<std::string>* skipped = nullptr);

// One (account, key) pair that can take a request, and the model name to send it.
struct Target {
  const Account* account = nullptr;
  const std::string* key = nullptr;
  std::string upstreamModel;
};

struct ListedModel {
  std::string id;
  const Account* account = nullptr;
};

class Routing {
 public:
  // Fails for a configured account without a key, with a bad base URL or an unnamed
  // provider. Such a credential file is left out and named in skipped instead, so one bad
  // file cannot stop the others.
  static Result<std::shared_ptr<const Routing>> build(const Config& config, const std::vector<CredentialFile>& files,
                                                      std::vector<std::string>* skipped = nullptr);

  // The targets for a model asked for in the given shape, starting at the next key in
  // round-robin order. Accounts of the request's own shape that list the model come
  // first; without any, accounts of the same shape that list no models; without those
  // and when translation is allowed, accounts of another shape that list the model.
  std::vector<Target> route(std::string_view model, Shape shape, bool allowTranslation) const;

  // Whether route() would give any target, without moving the round-robin.
  bool serves(std::string_view model, Shape shape, bool allowTranslation) const;

  // Every model name and alias of every account, each once.
  std::vector<ListedModel> models() const;
  const std::vector<std::unique_ptr<Account>>& accounts() const { return accounts_; }

 private:
  struct Entry {
    std::vector<Target> targets;
    mutable std::atomic<unsigned long long> next{0};
  };
  std::vector<std::unique_ptr<Account>> accounts_;
  // Per shape: model -> the explicit targets of that shape; "*" -> catch-all. Looked up
  // by the request's own text, without building a key.
  std::array<std::map<std::string, std::unique_ptr<Entry>, std::less<>>, 3> entries_;
  const Entry* find(Shape shape, std::string_view model) const;
  std::vector<ListedModel> listed_;
  std::vector<Target> rotated(const Entry& entry) const;
};

}  // namespace zelko::proxy
