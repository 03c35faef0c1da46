// Every message type that carries a record has one: the table from each type to
// the record it carries is checked against the catalogue and round-tripped.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "common/protocol/carried_records.h"
#include "tests/support/record_sweep.h"

using namespace orvane;

namespace {

// A sample with distinct values decodes and writes back the same bytes.
template <class T>
bool round_trips() {
    T sample{};
    wire::SampleGen gen;
    wire_sample(sample, gen);
    const auto bytes = test::to_bytes(sample);
    T back{};
    return test::from_bytes(bytes.data(), bytes.size(), back) && test::to_bytes(back) == bytes;
}

struct Carrier {
    MessageType type;
    const char* name;  // the enumerator; tells 0x0111's two directions apart
    const char* record;
    bool (*round_trip)();
};

#define CARRIES(Type, Record) Carrier{MessageType::Type, #Type, #Record, &round_trips<Record>},

const Carrier kCarriers[] = {ORVANE_CARRIED_RECORDS(CARRIES)};

#undef CARRIES

// Types whose payload is empty, and the thread reactions, whose handlers read
// and write the fields directly.
const char* const kWithoutRecord[] = {
    "TotpSetupRequest",          "ChannelListRequest",       "UserListRequest",
    "FriendListRequest",         "DmConversationListRequest", "RoleListRequest",
    "BanListRequest",            "FileWhitelistGetRequest",  "IpBanListRequest",
    "MotdGetRequest",            "PendingUsersRequest",      "UserSettingsRequest",
    "SoundboardListRequest",     "ServerStatusRequest",      "ServerSettingsRequest",
    "ScheduledMessageListRequest", "AccountActivityRequest", "TrustedDevicesRequest",
    "ThreadReactionAdd",         "ThreadReactionRemove",     "ThreadReactionBroadcast",
};

template <size_t N>
bool listed(const char* const (&names)[N], const char* name) {
    for (const char* n : names)
        if (std::strcmp(n, name) == 0) return true;
    return false;
}

const Carrier* carrier_of(const MessageTypeInfo& info) {
    for (const auto& c : kCarriers)
        if (c.type == info.type && std::strcmp(c.name, info.name) == 0) return &c;
    return nullptr;
}

}  // namespace

TEST(MessageTypeCoverage, EveryTypeWithAPayloadHasARecord) {
    for (const auto& info : message_type_catalogue()) {
        const bool has = carrier_of(info) != nullptr;
        const bool without = listed(kWithoutRecord, info.name);
        EXPECT_EQ(int(has) + int(without), 1) << info.name;
    }
}

TEST(MessageTypeCoverage, TableNamesCatalogueTypesOnce) {
    std::set<std::string> seen;
    for (const auto& c : kCarriers) {
        EXPECT_TRUE(seen.insert(c.name).second) << "twice: " << c.name;
        bool in_catalogue = false;
        for (const auto& info : message_type_catalogue())
            in_catalogue |= info.type == c.type && std::strcmp(info.name, c.name) == 0;
        EXPECT_TRUE(in_catalogue) << c.name;
    }
    for (const char* name : kWithoutRecord) {
        bool in_catalogue = false;
        for (const auto& info : message_type_catalogue()) in_catalogue |= std::strcmp(info.name, name) == 0;
        EXPECT_TRUE(in_catalogue) << name;
    }
}

TEST(MessageTypeCoverage, EveryCarriedRecordRoundTrips) {
    for (const auto& c : kCarriers) EXPECT_TRUE(c.round_trip()) << c.name << " -> " << c.record;
}
