#include "server/integrations/outgoing_webhooks.h"

namespace orvane::server::integrations {

void fire_outgoing_webhooks(OrvaneServer&, uint32_t, uint64_t, uint32_t, const std::string&, const std::string&,
                            int64_t, uint32_t) {}

}  // namespace orvane::server::integrations
