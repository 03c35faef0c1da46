// The login replay against the real binary: copies that waited for a member
// (far more bytes than one session's output may hold, and more than a u16
// can count) arrive whole, oldest first, in pages under 1 MiB, and the member
// logs in and stays served.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <set>
#include <string>
#include <vector>

#include "common/page_budget.h"
#include "common/protocol/dm_records.h"
#include "common/protocol/message_type.h"
#include "tests/support/client_records.h"
#include "tests/support/e2e_member.h"
#include "tests/support/e2e_server.h"

namespace orvane::test {
namespace {

constexpr int SMALL = 66000;                  // past a u16 count
constexpr std::size_t FAT = 15 * 1024 * 1024;  // copies stored before the ciphertext bound
constexpr int FATS = 3;                       // 45 MiB: past the 32 MiB of unsent output

class DmReplayE2E : public E2eServer {
protected:
    // Stores what alice sent bob while he was away, as an older server kept it.
    void store_waiting_copies(uint32_t alice, uint32_t bob) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(server.dir().file("orvane.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr),
                  SQLITE_OK);
        sqlite3_busy_timeout(db, 10000);
        auto run = [&](const std::string& sql) {
            char* error = nullptr;
            EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
            sqlite3_free(error);
        };
        const std::string a = std::to_string(alice), b = std::to_string(bob);
        run("BEGIN");
        run("INSERT INTO dm_conversations (id, is_group, created_at, creator_id) VALUES (1, 0, 1, " + a + ")");
        run("INSERT INTO dm_participants (conversation_id, user_id, joined_at) VALUES (1, " + a + ", 1), (1, " + b +
            ", 1)");
        run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(SMALL) +
            ") INSERT INTO pending_dms (conversation_id, sender_id, recipient_id, encrypted_blob, timestamp) "
            "SELECT 1, " + a + ", " + b + ", randomblob(40), 1000 + i FROM n");
        // Between the small ones in replay order, one of them at a shared time.
        for (int64_t at : {1000 + 5, 1000 + 30000, 1000 + 65999})
            run("INSERT INTO pending_dms (conversation_id, sender_id, recipient_id, encrypted_blob, timestamp) "
                "VALUES (1, " + a + ", " + b + ", zeroblob(" + std::to_string(FAT) + "), " + std::to_string(at) + ")");
        run("COMMIT");
        sqlite3_close(db);
    }
};

TEST_F(DmReplayE2E, EveryWaitingCopyArrivesInPagesAndTheMemberLogsIn) {
    E2eMember alice("alice"), bob("bob");
    enter(alice);
    enter(bob);
    bob.client.close();
    store_waiting_copies(alice.id, bob.id);

    std::vector<Frame> frames = enter(bob);
    std::set<uint64_t> ids;
    std::size_t fats = 0, pages = 0, growth_stalls = 0;
    int64_t last_time = INT64_MIN;
    bool in_order = true;
    const std::size_t expected = SMALL + FATS;
    // The pages after the first few follow as bob reads; each read ends at a pong.
    while (ids.size() < expected && growth_stalls < 3) {
        const std::size_t before = ids.size();
        for (const Frame& f : frames) {
            if (f.type != static_cast<uint16_t>(MessageType::DmHistorySync)) continue;
            BinaryReader r = f.reader();
            DmHistorySync page;
            ASSERT_TRUE(deserialize(r, page)) << "page " << pages << " does not decode";
            ASSERT_FALSE(page.messages.empty());
            ++pages;
            // A copy over the page bound goes alone; every other page stays under it.
            if (page.messages.size() > 1) {
                EXPECT_LT(f.payload.size() + 8, PAGE_FRAME_BYTES);
            }
            for (const DmDeliver& m : page.messages) {
                in_order = in_order && m.timestamp >= last_time;
                last_time = m.timestamp;
                ids.insert(m.message_id);
                if (m.encrypted_blob.size() == FAT) ++fats;
            }
        }
        growth_stalls = ids.size() == before ? growth_stalls + 1 : 0;
        if (ids.size() < expected) frames = drain(bob);
    }
    EXPECT_EQ(ids.size(), expected);
    EXPECT_EQ(fats, static_cast<std::size_t>(FATS));
    EXPECT_TRUE(in_order);
    EXPECT_GT(pages, 4u);
    EXPECT_TRUE(heartbeat(bob.client, 7)) << server.output();
    EXPECT_EQ(server.output().find("Write buffer overflow"), std::string::npos);

    // The copies stay until acknowledged: the next login offers them again.
    const std::vector<Frame> again = enter(bob);
    EXPECT_FALSE(decode_all<DmHistorySync>(again, MessageType::DmHistorySync).empty());
}

}  // namespace
}  // namespace orvane::test
