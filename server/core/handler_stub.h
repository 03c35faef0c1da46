// The least form of a request handler whose subsystem is not written yet:
// decode the request (so a malformed one is noticed the same way later) and
// drop it without an answer.
#pragma once

#include "common/binary_reader.h"

namespace orvane::server {

template <class Request>
void decode_and_drop(BinaryReader& reader) {
    Request request{};
    (void)deserialize(reader, request);
}

}  // namespace orvane::server
