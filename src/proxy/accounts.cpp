#include "json_get.h"
#include "proxy/accounts.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "common/paths.h"
#include "file_facts.h"

namespace zelko::proxy {
namespace {

using Json = nlohmann::ordered_json;

std::string defaultBaseUrl(ProviderType type) {
  switch (type) {
    case ProviderType::claude:
      return "https://api.anthropic.com/v1";
    case ProviderType::gemini:
      return "https://generativelanguage.googleapis.com/v1beta";
    case ProviderType::vertex:
      return "https://aiplatform.googleapis.com/v1/publishers/google";
    case ProviderType::codex:
      return "https://api.openai.com/v1";
    case ProviderType::openaiCompatibility:
      return "";
  }
  return "";
}

// A base URL without a path gets its shape's version path, so "http://host:port" and
// "http://host:port/v1" mean the same.
std::string defaultVersionPath(Shape shape) { return shape == Shape::gemini ? "/v1beta" : "/v1"; }

Result<BaseUrl> accountBase(ProviderType type, const std::string& given) {
  std::string url = given.empty() ? defaultBaseUrl(type) : given;
  if (url.empty()) return fail("base-url is required");
  auto base = parseBaseUrl(url);
  if (!base) return std::unexpected(base.error());
  if (base->path.empty()) base->path = defaultVersionPath(shapeOf(type));
  return base;
}

Status addKeyAccount(std::vector<std::unique_ptr<Account>>& out, ProviderType type, const KeyAccount& a,
                     std::string source) {
  if (a.apiKey.empty()) return fail(source + ": api-key is empty");
  auto base = accountBase(type, a.baseUrl);
  if (!base) return fail(source, base.error());
  auto account = std::make_unique<Account>();
  account->type = type;
  account->source = std::move(source);
  account->name = std::string(providerTypeName(type));
  account->base = *base;
  account->keys = {a.apiKey};
  account->models = a.models;
  account->headers = a.headers;
  out.push_back(std::move(account));
  return {};
}

Status addCompat(std::vector<std::unique_ptr<Account>>& out, ProviderType type, const OpenAICompatibility& p,
                 std::string source) {
  if (type == ProviderType::openaiCompatibility && p.name.empty()) return fail(source + ": name is empty");
  std::vector<std::string> keys;
  for (const auto& k : p.apiKeys) {
    if (!k.empty()) keys.push_back(k);
  }
  if (keys.empty()) return fail(source + ": no api-keys");
  auto base = accountBase(type, p.baseUrl);
  if (!base) return fail(source, base.error());
  auto account = std::make_unique<Account>();
  account->type = type;
  account->source = std::move(source);
  account->name = p.name.empty() ? std::string(providerTypeName(type)) : p.name;
  account->base = *base;
  account->keys = std::move(keys);
  account->models = p.models;
  account->headers = p.headers;
  out.push_back(std::move(account));
  return {};
}


}  // namespace

std::string_view shapeName(Shape shape) {
  switch (shape) {
    case Shape::openai:
      return "openai";
    case Shape::claude:
      return "claude";
    case Shape::gemini:
      return "gemini";
  }
  return "";
}

std::string_view providerTypeName(ProviderType type) {
  switch (type) {
    case ProviderType::openaiCompatibility:
      return "openai-compatibility";
    case ProviderType::codex:
      return "codex";
    case ProviderType::claude:
      return "claude";
    case ProviderType::gemini:
      return "gemini";
    case ProviderType::vertex:
      return "vertex";
  }
  return "";
}

std::optional<ProviderType> providerTypeFromName(std::string_view name) {
  for (ProviderType t : {ProviderType::openaiCompatibility, ProviderType::codex, ProviderType::claude,
                         ProviderType::gemini, ProviderType::vertex}) {
    if (providerTypeName(t) == name) return t;
  }
  return std::nullopt;
}

Shape shapeOf(ProviderType type) {
  switch (type) {
    case ProviderType::claude:
      return Shape::claude;
    case ProviderType::gemini:
    case ProviderType::vertex:
      return Shape::gemini;
    default:
      return Shape::openai;
  }
}

bool isSafeCredentialFileName(std::string_view name) {
  if (name.size() < 6 || name.size() > 128 || name.front() == '.' || !name.ends_with(".json")) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

Result<CredentialFile> parseCredentialFile(std::string fileName, std::string_view text) {
  auto parsed = parseBoundedJson<Json>(text);
  if (!parsed) return fail("credential file " + fileName + ": not valid JSON", parsed.error());
  Json j = std::move(*parsed);
  if (!j.is_object()) return fail("credential file " + fileName + ": expected a JSON object", ErrorKind::parse);
  auto typeIt = j.find("type");
  if (typeIt == j.end() || !typeIt->is_string())
    return fail("credential file " + fileName + ": \"type\" is missing", ErrorKind::parse);
  auto type = providerTypeFromName(typeIt->get<std::string>());
  if (!type) return fail("credential file " + fileName + ": unknown type", ErrorKind::parse);
  // Check the fields now so that a bad file is refused when it arrives.
  Result<void> check{};
  if (*type == ProviderType::openaiCompatibility) {
    auto p = openAICompatibilityFromJson(j);
    if (!p) return fail("credential file " + fileName, p.error());
  } else {
    auto a = keyAccountFromJson(j);
    if (!a) return fail("credential file " + fileName, a.error());
  }
  return CredentialFile{std::move(fileName), *type, std::move(j)};
}

Result<std::vector<CredentialFile>> readCredentialFolder(const std::filesystem::path& folder,
                                                         std::vector<std::string>* skipped) {
  std::vector<CredentialFile> out;
  if (folder.empty()) return out;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec == std::errc::no_such_file_or_directory) return out;
  if (ec) return fail("read auth folder " + folder.string() + ": " + ec.message());
  std::vector<std::string> names;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!isSafeCredentialFileName(name)) continue;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    const auto path = folder / name;
    if (detail::pathKind(path) == detail::PathKind::link) continue;  // a symbolic link is not followed
    auto text = readFile(path, maxCredentialFileBytes);
    if (!text) {
      if (skipped) skipped->push_back(text.error().message());  // names the file and why
      continue;
    }
    auto file = parseCredentialFile(name, *text);
    if (!file) {
      if (skipped) skipped->push_back(file.error().message());
      continue;
    }
    out.push_back(std::move(*file));
  }
  return out;
}

Result<std::shared_ptr<const Routing>> Routing::build(const Config& config, const std::vector<CredentialFile>& files,
                                                      std::vector<std::string>* skipped) {
  auto routing = std::make_shared<Routing>();
  auto& accounts = routing->accounts_;
  struct KeyList {
    const std::vector<KeyAccount>& list;
    ProviderType type;
    const char* key;
  };
  for (const KeyList& l : {KeyList{config.geminiApiKey, ProviderType::gemini, "gemini-api-key"},
                           KeyList{config.codexApiKey, ProviderType::codex, "codex-api-key"},
                           KeyList{config.claudeApiKey, ProviderType::claude, "claude-api-key"},
                           KeyList{config.vertexApiKey, ProviderType::vertex, "vertex-api-key"}}) {
    for (size_t i = 0; i < l.list.size(); ++i) {
      auto st = addKeyAccount(accounts, l.type, l.list[i], fmt::format("{}[{}]", l.key, i));
      if (!st) return std::unexpected(st.error());
    }
  }
  for (size_t i = 0; i < config.openaiCompatibility.size(); ++i) {
    auto st = addCompat(accounts, ProviderType::openaiCompatibility, config.openaiCompatibility[i],
                        fmt::format("openai-compatibility[{}]", i));
    if (!st) return std::unexpected(st.error());
  }
  for (const auto& f : files) {
    const std::string source = "auth file " + f.fileName;
    if (jsonGet(f.content, "disabled", false) == true) continue;
    Status st;
    if (f.type == ProviderType::openaiCompatibility) {
      auto p = openAICompatibilityFromJson(f.content);
      st = p ? addCompat(accounts, f.type, *p, source) : Status(std::unexpected(p.error()));
    } else {
      auto a = keyAccountFromJson(f.content);
      st = a ? addKeyAccount(accounts, f.type, *a, source) : Status(std::unexpected(a.error()));
    }
    if (!st && skipped) skipped->push_back(st.error().message());
  }

  std::set<std::string> listedIds;
  auto entryFor = [&](Shape shape, const std::string& model) -> Entry& {
    auto& entries = routing->entries_[static_cast<std::size_t>(shape)];
    auto it = entries.find(model);
    if (it == entries.end()) it = entries.emplace(model, std::make_unique<Entry>()).first;
    return *it->second;
  };
  for (const auto& account : accounts) {
    const Shape shape = shapeOf(account->type);
    for (const auto& key : account->keys) {
      if (account->models.empty()) {
        entryFor(shape, "*").targets.push_back(Target{account.get(), &key, ""});
        continue;
      }
      for (const auto& m : account->models) {
        entryFor(shape, m.name).targets.push_back(Target{account.get(), &key, m.name});
        if (!m.alias.empty() && m.alias != m.name)
          entryFor(shape, m.alias).targets.push_back(Target{account.get(), &key, m.name});
      }
    }
    for (const auto& m : account->models) {
      for (const std::string* id : {&m.name, &m.alias}) {
        if (!id->empty() && listedIds.insert(*id).second) routing->listed_.push_back({*id, account.get()});
      }
    }
  }
  return std::shared_ptr<const Routing>(std::move(routing));
}

std::vector<Target> Routing::rotated(const Entry& entry) const {
  const size_t n = entry.targets.size();
  std::vector<Target> out;
  out.reserve(n);
  const size_t start = static_cast<size_t>(entry.next.fetch_add(1, std::memory_order_relaxed) % n);
  for (size_t i = 0; i < n; ++i) out.push_back(entry.targets[(start + i) % n]);
  return out;
}

const Routing::Entry* Routing::find(Shape shape, std::string_view model) const {
  const auto& entries = entries_[static_cast<std::size_t>(shape)];
  auto it = entries.find(model);
  return it == entries.end() ? nullptr : it->second.get();
}

std::vector<Target> Routing::route(std::string_view model, Shape shape, bool allowTranslation) const {
  if (model.empty()) return {};
  if (const Entry* e = find(shape, model)) return rotated(*e);
  if (const Entry* e = find(shape, "*")) {
    auto out = rotated(*e);
    for (auto& t : out) t.upstreamModel = std::string(model);
    return out;
  }
  if (!allowTranslation) return {};
  std::vector<Target> out;
  for (Shape other : {Shape::claude, Shape::gemini, Shape::openai}) {
    if (other == shape) continue;
    if (const Entry* e = find(other, model)) {
      auto more = rotated(*e);
      out.insert(out.end(), more.begin(), more.end());
    }
  }
  return out;
}

bool Routing::serves(std::string_view model, Shape shape, bool allowTranslation) const {
  if (model.empty()) return false;
  if (find(shape, model) || find(shape, "*")) return true;
  if (!allowTranslation) return false;
  for (Shape other : {Shape::claude, Shape::gemini, Shape::openai}) {
    if (other != shape && find(other, model)) return true;
  }
  return false;
}

std::vector<ListedModel> Routing::models() const { return listed_; }

}  // namespace zelko::proxy
