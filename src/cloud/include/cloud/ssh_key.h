#pragma once
// Turning the SSH library's key objects into HostKey values.
#include <libssh/libssh.h>

#include "cloud/known_hosts.h"
#include "common/error.h"

namespace zelko::cloud {

Result<HostKey> hostKeyOf(ssh_key key);

}  // namespace zelko::cloud
