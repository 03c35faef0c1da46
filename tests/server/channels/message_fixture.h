// A small hand-built message database for the message store's reader tests:
// real schema, real store, members and posts made in a few calls.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "server/channels/message_store.h"
#include "tests/support/test_database.h"

namespace orvane::server::test {

class MessageFixture : public ::testing::Test {
protected:
    static constexpr uint32_t OTHER = 3;  // a second text channel

    void SetUp() override {
        ASSERT_TRUE(tdb.ready());
        exec("INSERT INTO channels (id, name, created_at) VALUES (3, 'other', 0)");
    }

    void exec(const std::string& sql) { ASSERT_TRUE(db().execute(sql.c_str())) << sql; }

    uint64_t post(uint32_t user, const std::string& content, int64_t at, uint64_t reply_to = 0,
                  uint32_t channel = GENERAL) {
        const uint64_t id = store.store_message(channel, user, content, at, reply_to, 0, 0, "");
        EXPECT_NE(id, 0u) << content;
        return id;
    }

    // Posted through an incoming webhook under `user`'s account.
    uint64_t webhook_post(uint32_t user, const std::string& hook, const std::string& content, int64_t at) {
        const uint64_t id = post(user, content, at);
        exec("UPDATE messages SET webhook_name = '" + hook + "' WHERE id = " + std::to_string(id));
        return id;
    }

    void add_media(uint64_t id, const std::string& filename, uint32_t uploader) {
        exec("INSERT INTO media (id, uploader_id, filename, mime_type, size_bytes, stored_path, uploaded_at) "
             "VALUES (" + std::to_string(id) + ", " + std::to_string(uploader) + ", '" + filename +
             "', 'image/png', 1, 'p', 0)");
    }

    // A page as a page reader hands it over, before its extras.
    static std::vector<TextMessageBroadcast> bare_page(const std::vector<uint64_t>& ids, uint32_t channel = GENERAL) {
        std::vector<TextMessageBroadcast> page(ids.size());
        for (std::size_t i = 0; i < ids.size(); ++i) {
            page[i].message_id = ids[i];
            page[i].channel_id = channel;
        }
        return page;
    }

    Database& db() { return tdb.db(); }

    TestDatabase tdb;
    MessageStore store{tdb.db()};
};

}  // namespace orvane::server::test
