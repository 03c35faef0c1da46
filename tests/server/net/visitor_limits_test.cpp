// The visitor frame bound against the records a visitor may send, each with
// every string at its full length: the largest fits, and the bound is not
// looser than its rounding.
#include "server/net/visitor_limits.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/binary_writer.h"
#include "common/protocol/auth_records.h"

using namespace orvane;

namespace {

template <class T>
size_t wire_size(const T& record) {
    BinaryWriter w;
    serialize(w, record);
    return w.data().size();
}

}  // namespace

TEST(VisitorLimits, LargestVisitorRecordFitsTheBound) {
    const std::string full(65535, 'x');
    const size_t sizes[] = {
        wire_size(AuthLoginRequest{full, full, full, full}),
        wire_size(AuthRegisterRequest{full, full, full}),
        wire_size(Auth2faVerify{SessionToken{}, 123456, full, true}),
    };
    const size_t largest = *std::max_element(std::begin(sizes), std::end(sizes));
    EXPECT_EQ(sizes[0], server::LOGIN_REQUEST_MAX);
    EXPECT_EQ(sizes[1], server::REGISTER_REQUEST_MAX);
    EXPECT_EQ(sizes[2], server::SECOND_FACTOR_MAX);
    EXPECT_LE(largest, server::VISITOR_MAX_PAYLOAD);
    EXPECT_GT(largest + 4096, server::VISITOR_MAX_PAYLOAD);
}
