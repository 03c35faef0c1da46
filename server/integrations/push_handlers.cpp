// Push-device registration. Until they are built, each decodes its request and drops it
// without an answer.
#include "common/protocol/auth_records.h"
#include "server/core/handler_stub.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

void OrvaneServer::handle_push_device_register(ClientSession&, BinaryReader& reader) { decode_and_drop<PushDeviceRegister>(reader); }
void OrvaneServer::handle_push_device_unregister(ClientSession&, BinaryReader& reader) { decode_and_drop<PushDeviceUnregister>(reader); }

}  // namespace orvane::server
