/*
 * Exposes the SERVER_VERSION constant through a plain function.
 */
#include "server/core/version.h"

namespace orvane::server {

const char* server_version() { return SERVER_VERSION; }

}  // namespace orvane::server
