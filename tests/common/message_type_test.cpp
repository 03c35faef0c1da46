// The message-type catalogue: its size and direction split, unique names, and the
// names looked up for logs.
#include <gtest/gtest.h>

#include <set>

#include "common/protocol/message_type.h"

namespace orvane {
namespace {

// The catalogue has 357 entries but only 356 distinct numeric ids, so one id is carried by two
// entries; every name must still be unique.
TEST(MessageTypeCatalogue, CountsAndDirections) {
    const auto all = message_type_catalogue();
    EXPECT_EQ(all.size(), 357u);
    std::set<uint16_t> ids;
    std::set<std::string> names;
    size_t from_client = 0, from_server = 0, both = 0;
    for (const auto& info : all) {
        ids.insert(static_cast<uint16_t>(info.type));
        EXPECT_TRUE(names.insert(info.name).second) << "duplicate name " << info.name;
        // Any direction other than FromClient or FromServer counts toward both, so the three
        // counts add up to 357 (179 + 172 + 6).
        if (info.direction == MessageDirection::FromClient) ++from_client;
        else if (info.direction == MessageDirection::FromServer) ++from_server;
        else ++both;
    }
    EXPECT_EQ(ids.size(), 356u);
    EXPECT_EQ(from_client, 179u);
    EXPECT_EQ(from_server, 172u);
    EXPECT_EQ(both, 6u);
}

TEST(MessageTypeCatalogue, NamesForLogs) {
    struct Case {
        uint16_t id;
        MessageDirection dir;
        const char* name;
    } cases[] = {
        {0x0301, MessageDirection::FromServer, "TextMessageBroadcast"},
        {0x030A, MessageDirection::FromClient, "MessageUnpinRequest"},
        {0x0A08, MessageDirection::FromServer, "VideoKeyframeRequest"},  // relayed both ways
        {0x0A08, MessageDirection::FromClient, "VideoKeyframeRequest"},
        {0x0104, MessageDirection::FromClient, "Unknown"},
        {0x0306, MessageDirection::FromServer, "Unknown"},
    };
    // The lookup takes the direction as well as the id: 0x0A08 gives the same name from either
    // side, and an id with no entry for the given direction gives "Unknown".
    for (const auto& c : cases) EXPECT_STREQ(message_type_name(c.id, c.dir), c.name) << c.id;
}

}  // namespace
}  // namespace orvane
