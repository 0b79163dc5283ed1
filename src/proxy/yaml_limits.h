#pragma once
// Limits on a YAML document read from disk, checked on the parser's events before any
// node is built or walked. An alias is a reference to an anchored node: yaml-cpp keeps
// one node for it, but everything that walks the tree walks it once per reference, so a
// few hundred bytes of nested aliases expand to billions of nodes.
#include <cstddef>
#include <string_view>

#include "common/error.h"

namespace zelko::proxy {

struct YamlLimits {
  // Aliases in the document; a configuration written by hand uses a handful.
  std::size_t maxAliases = 100;
  // Nodes (scalars, sequences, mappings, keys included) the document holds with every
  // alias replaced by what it refers to.
  std::size_t maxExpandedNodes = 100000;
  // Bytes of scalar text once expanded the same way.
  std::size_t maxExpandedBytes = 16u << 20;
};

// Ok, or a parse error that says which limit the document passes ("YAML document uses more
// than 100 aliases", "YAML document expands to more than 100000 nodes", …) or where it
// does not parse.
Status checkYamlLimits(std::string_view text, const YamlLimits& limits = {});

}  // namespace zelko::proxy
