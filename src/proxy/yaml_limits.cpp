#include "yaml_limits.h"

#include <fmt/format.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <sstream>
#include <unordered_map>
#include <vector>

namespace zelko::proxy {
namespace {

// The expanded size of a node: what walking it touches.
struct Size {
  std::size_t nodes = 0;
  std::size_t bytes = 0;
  void add(const Size& other) {
    // Saturating: the sums are compared with the limits after every step, but one alias
    // may already refer to a subtree near the limit many times over.
    nodes = std::min(nodes + other.nodes, kSaturated);
    bytes = std::min(bytes + other.bytes, kSaturated);
  }
  static constexpr std::size_t kSaturated = std::size_t(1) << 62;
};

class Counter final : public YAML::EventHandler {
 public:
  explicit Counter(const YamlLimits& limits) : limits_(limits) {}

  void OnDocumentStart(const YAML::Mark&) override {
    open_.assign(1, Open{});
    anchors_.clear();
  }
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t anchor) override { leaf(anchor, 0); }
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    if (++aliases_ > limits_.maxAliases) {
      throw YAML::Exception(mark, fmt::format("YAML document uses more than {} aliases", limits_.maxAliases));
    }
    auto it = anchors_.find(anchor);
    if (it == anchors_.end()) return;
    open_.back().size.add(it->second);
    count(it->second, mark);
  }
  void OnScalar(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor, const std::string& value) override {
    mark_ = mark;
    leaf(anchor, value.size());
  }
  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    start(mark, anchor);
  }
  void OnSequenceEnd() override { end(); }
  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor, YAML::EmitterStyle::value) override {
    start(mark, anchor);
  }
  void OnMapEnd() override { end(); }

 private:
  struct Open {
    YAML::anchor_t anchor = 0;
    Size size;
  };

  void leaf(YAML::anchor_t anchor, std::size_t bytes) {
    const Size one{1, bytes};
    if (anchor) anchors_[anchor] = one;
    open_.back().size.add(one);
    count(one, mark_);
  }
  void start(const YAML::Mark& mark, YAML::anchor_t anchor) {
    mark_ = mark;
    open_.push_back(Open{anchor, Size{1, 0}});
    count(Size{1, 0}, mark);
  }
  void end() {
    if (open_.size() < 2) return;
    Open done = open_.back();
    open_.pop_back();
    if (done.anchor) anchors_[done.anchor] = done.size;
    open_.back().size.add(done.size);
  }
  // The document so far, expanded, is the sum of everything met in it: each node once and
  // each alias as the whole node it refers to. (A collection's own size is needed only
  // for an anchor on it.)
  void count(const Size& s, const YAML::Mark& mark) {
    total_.add(s);
    if (total_.nodes > limits_.maxExpandedNodes) {
      throw YAML::Exception(mark, fmt::format("YAML document expands to more than {} nodes", limits_.maxExpandedNodes));
    }
    if (total_.bytes > limits_.maxExpandedBytes) {
      throw YAML::Exception(mark, fmt::format("YAML document expands to more than {} bytes of text",
                                              limits_.maxExpandedBytes));
    }
  }

  const YamlLimits& limits_;
  std::vector<Open> open_{1};
  std::unordered_map<YAML::anchor_t, Size> anchors_;
  std::size_t aliases_ = 0;
  Size total_;
  YAML::Mark mark_ = YAML::Mark::null_mark();
};

}  // namespace

Status checkYamlLimits(std::string_view text, const YamlLimits& limits) {
  std::istringstream in{std::string(text)};
  Counter counter(limits);
  try {
    YAML::Parser parser(in);
    while (parser.HandleNextDocument(counter)) {
    }
  } catch (const YAML::Exception& e) {
    // The mark says where; neither message quotes the document.
    return fail(fmt::format("parse config YAML: line {}, column {}: {}", e.mark.line + 1, e.mark.column + 1, e.msg),
                ErrorKind::parse);
  } catch (const std::exception& e) {
    return fail(std::string("parse config YAML: ") + e.what(), ErrorKind::parse);
  }
  return {};
}

}  // namespace zelko::proxy
