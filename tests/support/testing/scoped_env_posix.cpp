#include <stdlib.h>

#include "test_support/scoped_env.h"

namespace zelko::testing {

void setEnvVar(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }
void unsetEnvVar(const std::string& name) { ::unsetenv(name.c_str()); }
char pathListSeparator() { return ':'; }

}  // namespace zelko::testing
