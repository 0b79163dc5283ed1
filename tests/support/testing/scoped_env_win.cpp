// The C runtime's copy of the environment is what getenv reads, and _putenv_s also
// passes the change on to the process's own environment block, which the programs it
// starts inherit. An empty value removes the variable there.
#include <stdlib.h>

#include "test_support/scoped_env.h"

namespace zelko::testing {

void setEnvVar(const std::string& name, const std::string& value) { ::_putenv_s(name.c_str(), value.c_str()); }
void unsetEnvVar(const std::string& name) { ::_putenv_s(name.c_str(), ""); }
char pathListSeparator() { return ';'; }

}  // namespace zelko::testing
