// The report store: the one owner of `message_reports`. Main thread only;
// holds nothing but the database it is given.
#pragma once

#include <cstdint>

#include "server/core/server_fwd.h"

namespace orvane::server::admin {

// Reports still open (status 0); 0 when they cannot be counted.
uint32_t open_report_count(Database& db);

}  // namespace orvane::server::admin
