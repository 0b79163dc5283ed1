// The model list and single-model reads, answered from the routing without asking a
// provider. Each shape lists only what its own endpoints can serve: a Gemini client's
// generateContent reaches Gemini accounts alone, while the OpenAI and Claude endpoints
// reach every account through translation.
#include "request_routing.h"
#include "service_impl.h"

namespace zelko::proxy::detail {
namespace {

bool translatesFor(Shape shape) { return shape != Shape::gemini; }

Json geminiModel(const std::string& id) {
  return Json{{"name", "models/" + id},
              {"version", ""},
              {"displayName", id},
              {"description", ""},
              {"supportedGenerationMethods",
               Json::array({"generateContent", "streamGenerateContent", "countTokens", "embedContent", "batchEmbedContents"})}};
}

Json claudeModel(const std::string& id) {
  return Json{{"type", "model"}, {"id", id}, {"display_name", id}, {"created_at", "1970-01-01T00:00:00Z"}};
}

Json openaiModel(const std::string& id, const std::string& owner) {
  return Json{{"id", id}, {"object", "model"}, {"created", 0}, {"owned_by", owner}};
}

// The name of the account that would take the model first (for owned_by).
std::string ownerOf(const Routing& routing, const std::string& id) {
  for (const auto& m : routing.models()) {
    if (m.id == id) return m.account->name;
  }
  for (const auto& a : routing.accounts()) {
    if (shapeOf(a->type) == Shape::openai && a->models.empty()) return a->name;
  }
  return "proxy";
}

Json modelList(const Snapshot& snap, Shape shape) {
  Json list = Json::array();
  std::vector<ListedModel> served;
  for (auto& m : snap.routing->models()) {
    if (snap.routing->serves(m.id, shape, translatesFor(shape))) served.push_back(std::move(m));
  }
  switch (shape) {
    case Shape::gemini:
      for (const auto& m : served) list.push_back(geminiModel(m.id));
      return Json{{"models", std::move(list)}};
    case Shape::claude:
      for (const auto& m : served) list.push_back(claudeModel(m.id));
      return Json{{"data", list},
                  {"has_more", false},
                  {"first_id", served.empty() ? Json(nullptr) : Json(served.front().id)},
                  {"last_id", served.empty() ? Json(nullptr) : Json(served.back().id)}};
    case Shape::openai:
      break;
  }
  for (const auto& m : served) list.push_back(openaiModel(m.id, m.account->name));
  return Json{{"object", "list"}, {"data", std::move(list)}};
}

}  // namespace

awaitable<bool> answerModelRead(ClientConn& c, const Snapshot& snap, const RoutedRequest& routed, bool keepAlive) {
  const Shape shape = routed.shape;
  Json out;
  if (routed.modelList) {
    out = modelList(snap, shape);
  } else {
    // Gemini names models "models/x" in its own answers; a client may send that back.
    std::string id = routed.model;
    if (shape == Shape::gemini && id.starts_with("models/")) id.erase(0, 7);
    if (!snap.routing->serves(id, shape, translatesFor(shape))) {
      co_return co_await sendError(c, shape, 404, "model " + id + " is not served by any account", keepAlive) && keepAlive;
    }
    out = shape == Shape::gemini ? geminiModel(id)
          : shape == Shape::claude ? claudeModel(id)
                                   : openaiModel(id, ownerOf(*snap.routing, id));
  }
  co_return co_await sendResponse(c, 200, "application/json", out.dump(-1, ' ', false, Json::error_handler_t::replace),
                                  keepAlive) && keepAlive;
}

}  // namespace zelko::proxy::detail
