// Polls: create, vote and close. Until they are built, each decodes its request and
// drops it without an answer.
#include "common/protocol/schedule_poll_records.h"
#include "server/core/handler_stub.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

void OrvaneServer::handle_poll_create(ClientSession&, BinaryReader& reader) { decode_and_drop<PollCreate>(reader); }
void OrvaneServer::handle_poll_vote(ClientSession&, BinaryReader& reader) { decode_and_drop<PollVote>(reader); }
void OrvaneServer::handle_poll_close(ClientSession&, BinaryReader& reader) { decode_and_drop<PollClose>(reader); }

}  // namespace orvane::server
