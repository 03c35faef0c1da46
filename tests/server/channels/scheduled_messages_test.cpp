// Scheduled messages in process: the create refusals in their order with what
// each stores, the list and delete, and the sweep driven directly on rows made
// due, with what each row posts, drops or postpones.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/protocol/channel_records.h"
#include "common/protocol/schedule_poll_records.h"
#include "server/auth/permissions.h"
#include "server/auth/role_manager.h"
#include "server/channels/channel_manager.h"
#include "server/channels/scheduled_store.h"
#include "server/core/rate_limiter.h"
#include "tests/server/channels/poster_fixture.h"

namespace orvane::server::test {
namespace {

// Seven days in milliseconds: 7 × 24 × 3600 × 1000 = 604800000.
constexpr int64_t WEEK_MS = 604800000;

class ScheduledTest : public PosterFixture {
public:
    ScheduledTest() : PosterFixture(60) {}

    // The start of a new millisecond, so a boundary case has the whole of it.
    static int64_t fresh_ms() {
        // Spins until the clock ticks, so a send_at built from the result has almost a whole
        // millisecond before the server reads its own clock.
        const int64_t start = now_ms();
        int64_t t = start;
        while (t == start) t = now_ms();
        return t;
    }
    // Defaults to content "later" due 60 s from now, in the fixture channel of that name.
    ScheduledMessageCreate create(const std::string& name, std::string content = "later", int64_t ahead = 60000) {
        ScheduledMessageCreate m;
        m.channel_id = channel.at(name);
        m.content = std::move(content);
        m.send_at = static_cast<uint64_t>(now_ms() + ahead);
        return m;
    }
    // A create for general that carries only `bytes` of ciphertext.
    ScheduledMessageCreate sealed(size_t bytes) {
        // Empty plain content, so only the ciphertext length, bytes of value 1, decides the size
        // check.
        ScheduledMessageCreate m = create("general", "");
        m.encrypted_content.assign(bytes, 1);
        return m;
    }
    // A create for general due `ahead` ms after the start of a new millisecond.
    ScheduledMessageCreate due_in(int64_t ahead) {
        ScheduledMessageCreate m = create("general");
        m.send_at = static_cast<uint64_t>(fresh_ms() + ahead);
        return m;
    }
    ScheduledMessageCreated send_create(const ScheduledMessageCreate& m) {
        // The handler is called directly with alice's session, and the answer of that type is then
        // read from alice's client.
        call(&OrvaneServer::handle_scheduled_msg_create, *alice.session, m);
        return next_record<ScheduledMessageCreated>(*alice.client, MessageType::ScheduledMessageCreated);
    }
    int64_t rows_of(uint32_t user) {
        return scalar(*server.db, "SELECT count(*) FROM scheduled_messages WHERE user_id = " + std::to_string(user));
    }
    // A due row; `cipher` bytes of ciphertext when not 0.
    void due_row(uint32_t user, uint32_t channel_id, const std::string& content, size_t cipher = 0,
                 int64_t send_at = 1) {
        // Content is spliced into the SQL as a quoted literal, so it must not contain a quote.
        // cipher > 0 stores zeroblob, that many zero bytes. send_at defaults to 1, which is due at
        // any sweep.
        exec("INSERT INTO scheduled_messages (channel_id, user_id, content, encrypted_content, send_at, created_at) "
             "VALUES (" + std::to_string(channel_id) + ", " + std::to_string(user) + ", '" + content + "', " +
             (cipher ? "zeroblob(" + std::to_string(cipher) + ")" : std::string("NULL")) + ", " +
             std::to_string(send_at) + ", 1)");
    }
    // The user banned until `expires_at` (0: for good), with a due row in general.
    void banned_row(uint32_t user, int64_t expires_at) {
        // banned_by is the owner. expires_at 0 is the permanent ban, and a past value such as 2 is
        // an expired one.
        exec("INSERT INTO user_bans (user_id, banned_by, banned_at, expires_at) VALUES (" + std::to_string(user) +
             ", " + std::to_string(owner) + ", 1, " + std::to_string(expires_at) + ")");
        due_row(user, GENERAL_CHANNEL_ID, "hi");
    }
    // A due row of an author who is an administrator (and so holds every right).
    void admin_row(uint32_t user, const std::string& name, const std::string& content, size_t cipher = 0) {
        // The result of assign_role is not checked.
        server.roles->assign_role(user, ADMIN_ROLE_ID, 0);
        due_row(user, channel.at(name), content, cipher);
    }
    std::vector<TextMessageBroadcast> broadcasts() {
        return decode_all<TextMessageBroadcast>(frames_before_pong(*alice.client), MessageType::TextMessageBroadcast);
    }
    int64_t stored() { return scalar(*server.db, "SELECT count(*) FROM messages"); }
};

// setup prepares the state of the given user and returns the request to send. refusal is the exact
// message expected.
struct CreateCase {
    const char* name;
    std::function<ScheduledMessageCreate(ScheduledTest&, uint32_t user)> setup;
    std::string refusal;  // empty: accepted and stored
};

// Cases run in order on one server. The lockdown case sets config.lockdown and the next case
// clears it again, so reordering them would leave later cases gated.
TEST_F(ScheduledTest, CreateRefusalsInOrder) {
    using T = ScheduledTest;
    const std::vector<CreateCase> cases = {
        {"rate limited",
         [](T& t, uint32_t u) {
             // Ten allowed messages use the message bucket's whole burst of 10, so the create's
             // own check is refused.
             for (int i = 0; i < 10; ++i) t.server.rate_limiter->allow(Rate::Message, std::to_string(u));
             return t.create("general");
         },
         "You're sending too quickly. Please wait."},
        {"no such channel",
         [](T& t, uint32_t) {
             ScheduledMessageCreate m = t.create("general");
             m.channel_id = 9999;
             return m;
         },
         "Cannot post to that channel"},
        {"private, not a member", [](T& t, uint32_t) { return t.create("private"); }, "Cannot post to that channel"},
        {"muted",
         [](T& t, uint32_t u) {
             EXPECT_TRUE(t.server.roles->set_mute(u, MuteType::Text, true, t.owner, 0, ""));
             return t.create("general");
         },
         "You are muted"},
        {"gated by lockdown",
         [](T& t, uint32_t) {
             t.server.config.lockdown = true;
             // A session created just now counts as a new account while lockdown is on.
             t.alice.session->created_at = now_ms();
             return t.create("general");
         },
         "The server is in lockdown, and new accounts cannot post yet. You can post in 24 hours."},
        {"send_at is now",
         [](T& t, uint32_t) {
             t.server.config.lockdown = false;
             // ahead 0 makes send_at equal to now, which is not strictly in the future.
             return t.create("general", "x", 0);
         },
         "Scheduled time must be in the future"},
        {"exactly 7 days ahead", [](T& t, uint32_t) { return t.due_in(WEEK_MS); }, ""},
        {"7 days and 1 ms ahead", [](T& t, uint32_t) { return t.due_in(WEEK_MS + 1); },
         "Cannot schedule more than 7 days ahead"},
        {"4096 bytes", [](T& t, uint32_t) { return t.create("general", std::string(4096, 'a')); }, ""},
        {"4097 bytes", [](T& t, uint32_t) { return t.create("general", std::string(4097, 'a')); },
         "Message is too long"},
        {"65536 bytes of ciphertext", [](T& t, uint32_t) { return t.sealed(65536); }, ""},
        {"65537 bytes of ciphertext", [](T& t, uint32_t) { return t.sealed(65537); }, "Message is too long"},
        {"blanks only", [](T& t, uint32_t) { return t.create("general", " \t\n"); }, ""},
        {"both empty", [](T& t, uint32_t) { return t.create("general", ""); }, "Message cannot be empty"},
        {"voice channel, judged when it fires", [](T& t, uint32_t) { return t.create("voice"); }, ""},
        {"25 rows, one a broadcast",
         [](T& t, uint32_t u) {
             // 24 plain rows plus one broadcast row make 25, so broadcast rows count toward the
             // cap and the create is refused.
             for (int i = 0; i < 24; ++i) t.due_row(u, GENERAL_CHANNEL_ID, "old", 0, now_ms() + 60000);
             EXPECT_TRUE(channels::insert_scheduled_broadcast(*t.server.db, u, "notice", now_ms() + 60000, now_ms()));
             return t.create("general");
         },
         "You have too many scheduled messages (max 25)"},
    };
    for (const CreateCase& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t user = fresh_user();
        const ScheduledMessageCreate m = c.setup(*this, user);
        const int64_t before = rows_of(user);
        const ScheduledMessageCreated r = send_create(m);
        EXPECT_EQ(r.message, c.refusal);
        EXPECT_EQ(r.success, c.refusal.empty());
        // An accepted create adds exactly one row. A refused one adds none and answers id 0.
        EXPECT_EQ(rows_of(user), before + (c.refusal.empty() ? 1 : 0));
        if (!c.refusal.empty()) {
            EXPECT_EQ(r.id, 0u);
            continue;
        }
        // The returned id is the user's newest row. The stored content matches, and
        // encrypted_content is NULL exactly when the request carried no ciphertext, since
        // length(NULL) IS NULL gives 1.
        EXPECT_EQ(scalar(*server.db, "SELECT max(id) FROM scheduled_messages WHERE user_id = " + std::to_string(user)),
                  static_cast<int64_t>(r.id));
        EXPECT_EQ(text(*server.db, "SELECT content FROM scheduled_messages WHERE id = " + std::to_string(r.id)),
                  m.content);
        EXPECT_EQ(scalar(*server.db, "SELECT length(encrypted_content) IS NULL FROM scheduled_messages WHERE id = " +
                                         std::to_string(r.id)),
                  m.encrypted_content.empty() ? 1 : 0);
    }
}

TEST_F(ScheduledTest, TwentySixthAcceptedAfterADelete) {
    const uint32_t user = fresh_user();
    // 25 future rows fill the cap. Deleting the lowest id frees one place, and the total returns
    // to 25.
    for (int i = 0; i < 25; ++i) due_row(user, GENERAL_CHANNEL_ID, "old", 0, now_ms() + 60000);
    EXPECT_FALSE(send_create(create("general")).success);
    const uint64_t first = static_cast<uint64_t>(
        scalar(*server.db, "SELECT min(id) FROM scheduled_messages WHERE user_id = " + std::to_string(user)));
    call(&OrvaneServer::handle_scheduled_msg_delete, *alice.session, ScheduledMessageDelete{first});
    EXPECT_TRUE(send_create(create("general")).success);
    EXPECT_EQ(rows_of(user), 25);
}

TEST_F(ScheduledTest, CreateIsFollowedByTheListInSendOrder) {
    const uint32_t user = fresh_user();
    ASSERT_TRUE(send_create(create("general", "second", 120000)).success);
    const ScheduledMessageCreated made = send_create(create("private", "first", 60000));
    EXPECT_FALSE(made.success);  // not a member: refused and no list follows
    server.channels->add_channel_member(channel["private"], user);
    ASSERT_TRUE(send_create(create("private", "first", 60000)).success);
    std::vector<ScheduledMessageListResponse> lists =
        decode_all<ScheduledMessageListResponse>(frames_before_pong(*alice.client), MessageType::ScheduledMessageListResponse);
    // Earlier lists were passed over while waiting for the answers.
    ASSERT_EQ(lists.size(), 1u);
    // Rows are ordered by send_at, so the private row due in 60 s comes before the general row due
    // in 120 s, though it was created later.
    const std::vector<ScheduledMessageDescriptor>& rows = lists.back().messages;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].content, "first");
    EXPECT_EQ(rows[0].channel_name, "private");
    EXPECT_EQ(rows[1].content, "second");
    EXPECT_LT(rows[0].send_at, rows[1].send_at);
}

TEST_F(ScheduledTest, DeletingAnotherMembersRowAnswersSuccessAndKeepsIt) {
    const uint32_t other = account("other");
    due_row(other, GENERAL_CHANNEL_ID, "theirs", 0, now_ms() + 60000);
    const uint64_t id = static_cast<uint64_t>(scalar(*server.db, "SELECT max(id) FROM scheduled_messages"));
    fresh_user();
    // The first target is another member's existing row and the second an id above every row. Both
    // answer success with the id echoed and no message.
    for (uint64_t target : {id, id + 100}) {
        call(&OrvaneServer::handle_scheduled_msg_delete, *alice.session, ScheduledMessageDelete{target});
        const auto r = next_record<ScheduledMessageDeleted>(*alice.client, MessageType::ScheduledMessageDeleted);
        EXPECT_TRUE(r.success);
        EXPECT_EQ(r.id, target);
        EXPECT_EQ(r.message, "");
    }
    EXPECT_EQ(rows_of(other), 1);
}

// Dropped: the row is removed, "no longer authorized" is printed and nothing is broadcast. Stored:
// one new messages row and one broadcast. Relayed: one broadcast and no stored row.
enum class Fate { Dropped, Stored, Relayed };

struct SweepCase {
    const char* name;
    // Prepares the author and makes its row due.
    std::function<void(ScheduledTest&, uint32_t user)> setup;
    Fate fate;
};

// Each case checks that the sweep removed the row whatever its fate. The messages count, the
// printed reason and alice's broadcasts then tell which fate it had.
TEST_F(ScheduledTest, SweepChecksTheAuthorAgain) {
    using T = ScheduledTest;
    // The everyone role's name and permissions are saved so each case can put them back, as the
    // SEND_MESSAGES case clears bit 0.
    const std::string everyone_name = text(*server.db, "SELECT name FROM roles WHERE id = 1");
    const int64_t everyone_perms = scalar(*server.db, "SELECT permissions FROM roles WHERE id = 1");
    const std::vector<SweepCase> cases = {
        {"allowed", [](T& t, uint32_t u) { t.due_row(u, GENERAL_CHANNEL_ID, "hi"); }, Fate::Stored},
        {"banned for good", [](T& t, uint32_t u) { t.banned_row(u, 0); }, Fate::Dropped},
        {"banned until later", [](T& t, uint32_t u) { t.banned_row(u, now_ms() + 60000); }, Fate::Dropped},
        {"ban expired", [](T& t, uint32_t u) { t.banned_row(u, 2); }, Fate::Stored},
        {"disabled",
         [](T& t, uint32_t u) {
             t.exec("UPDATE users SET disabled = 1 WHERE id = " + std::to_string(u));
             t.due_row(u, GENERAL_CHANNEL_ID, "hi");
         },
         Fate::Dropped},
        {"lost SEND_MESSAGES",
         [&](T& t, uint32_t u) {
             EXPECT_TRUE(t.server.roles->update_role(EVERYONE_ROLE_ID, everyone_name,
                                                     static_cast<uint64_t>(everyone_perms) & ~uint64_t{1}, ""));
             t.due_row(u, GENERAL_CHANNEL_ID, "hi");
         },
         Fate::Dropped},
        {"muted",
         [](T& t, uint32_t u) {
             EXPECT_TRUE(t.server.roles->set_mute(u, MuteType::Text, true, t.owner, 0, ""));
             t.due_row(u, GENERAL_CHANNEL_ID, "hi");
         },
         Fate::Dropped},
        {"private, not a member", [](T& t, uint32_t u) { t.due_row(u, t.channel["private"], "hi"); }, Fate::Dropped},
        {"private, an administrator", [](T& t, uint32_t u) { t.admin_row(u, "private", "hi"); }, Fate::Stored},
        {"encrypted, an administrator who is no member", [](T& t, uint32_t u) { t.admin_row(u, "secret", "", 16); },
         Fate::Dropped},
        {"encrypted, plain text from a member",
         [](T& t, uint32_t u) {
             t.server.channels->add_channel_member(t.channel["secret"], u);
             t.due_row(u, t.channel["secret"], "plain");
         },
         Fate::Stored},
        {"ciphertext for a plain channel", [](T& t, uint32_t u) { t.due_row(u, GENERAL_CHANNEL_ID, "", 16); },
         Fate::Relayed},
        {"voice", [](T& t, uint32_t u) { t.due_row(u, t.channel["voice"], "hi"); }, Fate::Dropped},
        {"media", [](T& t, uint32_t u) { t.due_row(u, t.channel["pictures"], "hi"); }, Fate::Dropped},
        {"forum", [](T& t, uint32_t u) { t.due_row(u, t.channel["forum"], "hi"); }, Fate::Dropped},
        {"announcements without MANAGE_CHANNELS", [](T& t, uint32_t u) { t.due_row(u, t.channel["announce"], "hi"); },
         Fate::Dropped},
        {"announcements with MANAGE_CHANNELS", [](T& t, uint32_t u) { t.admin_row(u, "announce", "hi"); },
         Fate::Stored},
        {"channel gone",
         [](T& t, uint32_t u) {
             // Foreign keys are off only for the insert, so a row can point at channel 9999, which
             // does not exist.
             t.exec("PRAGMA foreign_keys = OFF");
             t.due_row(u, 9999, "hi");
             t.exec("PRAGMA foreign_keys = ON");
         },
         Fate::Dropped},
    };
    for (const SweepCase& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t user = fresh_user();
        c.setup(*this, user);
        const int64_t before = stored();
        // Drops announce themselves on stdout, so output is captured around the sweep.
        testing::internal::CaptureStdout();
        server.sweep_scheduled_messages();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rows_of(user), 0);
        EXPECT_EQ(out.find("no longer authorized") != std::string::npos, c.fate == Fate::Dropped) << out;
        EXPECT_EQ(stored(), before + (c.fate == Fate::Stored ? 1 : 0));
        const std::vector<TextMessageBroadcast> seen = broadcasts();
        EXPECT_EQ(seen.size(), c.fate == Fate::Dropped ? 0u : 1u);
        if (c.fate == Fate::Relayed && !seen.empty()) {
            EXPECT_GE(seen[0].message_id, 0x9000000000000000ULL);
        }
        // Restores role 1 after every case, whether or not the case changed it.
        EXPECT_TRUE(server.roles->update_role(EVERYONE_ROLE_ID, everyone_name,
                                              static_cast<uint64_t>(everyone_perms), ""));
    }
}

// A ciphertext row for an encrypted channel is broadcast without touching the messages table. It
// is remembered in relayed_channel_messages under the broadcast id, together with the channel and
// payload hash.
TEST_F(ScheduledTest, EncryptedRowIsRelayedUnderItsOwnIds) {
    const uint32_t user = fresh_user();
    server.channels->add_channel_member(channel["secret"], user);
    due_row(user, channel["secret"], "", 32);
    const int64_t before = stored();
    server.sweep_scheduled_messages();
    const std::vector<Frame> frames = frames_before_pong(*alice.client);
    const auto seen = decode_all<TextMessageBroadcast>(frames, MessageType::TextMessageBroadcast);
    const auto fired = decode_all<ScheduledMessageFired>(frames, MessageType::ScheduledMessageFired);
    ASSERT_EQ(seen.size(), 1u);
    ASSERT_EQ(fired.size(), 1u);
    // The first relayed scheduled post of this process, unless another test relayed one before.
    EXPECT_EQ(seen[0].message_id >> 60, 0x9u);
    // The fired notice carries only the low 32 bits of the relayed id.
    EXPECT_EQ(fired[0].message_id, seen[0].message_id & 0xFFFFFFFFULL);
    EXPECT_EQ(seen[0].encrypted_content.size(), 32u);
    EXPECT_EQ(stored(), before);
    const RelayedMessageLog::Entry* entry = server.relayed_channel_messages.lookup(seen[0].message_id);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->channel_id, channel["secret"]);
    // zeroblob(32) stored 32 zero bytes, so the hash is over exactly those bytes.
    EXPECT_EQ(entry->payload_hash, RelayedMessageLog::hash(std::vector<uint8_t>(32, 0)));
}

// Both rows have send_at 1, but each broadcast's timestamp is taken when the sweep fires it (no
// earlier than before). The stored row keeps that same timestamp.
TEST_F(ScheduledTest, FiredRowCarriesTheFiringTime) {
    const uint32_t user = fresh_user();
    due_row(user, GENERAL_CHANNEL_ID, "one");
    due_row(user, GENERAL_CHANNEL_ID, "two");
    const int64_t before = now_ms();
    server.sweep_scheduled_messages();
    const std::vector<Frame> frames = frames_before_pong(*alice.client);
    const auto seen = decode_all<TextMessageBroadcast>(frames, MessageType::TextMessageBroadcast);
    const auto fired = decode_all<ScheduledMessageFired>(frames, MessageType::ScheduledMessageFired);
    ASSERT_EQ(seen.size(), 2u);
    ASSERT_EQ(fired.size(), 2u);
    for (const TextMessageBroadcast& b : seen) {
        EXPECT_GE(b.timestamp, static_cast<uint64_t>(before));
        EXPECT_EQ(scalar(*server.db, "SELECT timestamp FROM messages WHERE id = " + std::to_string(b.message_id)),
                  static_cast<int64_t>(b.timestamp));
    }
    // For a stored post the fired notice carries the full message id, unlike the truncated id of a
    // relayed one.
    EXPECT_EQ(fired[0].message_id, seen[0].message_id);
    EXPECT_EQ(rows_of(user), 0);
}

TEST_F(ScheduledTest, SlowModeAndRateLimitPostpone) {
    const uint32_t slow = fresh_user();
    const int64_t last = now_ms() - 20000;
    // The key puts the channel id in the high 32 bits and the user id in the low 32. A last post
    // 20 s ago moves the row to that post plus 60000, which is 40 s from now.
    server.channels->last_post_ms[(uint64_t{channel["slow"]} << 32) | slow] = last;
    due_row(slow, channel["slow"], "wait");
    const uint32_t busy = fresh_user();
    // The busy user's burst is used up, so its row is moved to 2 s after the sweep time. That
    // retry time is bounded by before + 2000 and after + 2000.
    for (int i = 0; i < 10; ++i) server.rate_limiter->allow(Rate::Message, std::to_string(busy));
    due_row(busy, GENERAL_CHANNEL_ID, "wait");
    const int64_t before = now_ms();
    server.sweep_scheduled_messages();
    const int64_t after = now_ms();
    EXPECT_TRUE(broadcasts().empty());
    EXPECT_EQ(scalar(*server.db, "SELECT send_at FROM scheduled_messages WHERE user_id = " + std::to_string(slow)),
              last + 60000);
    const int64_t retry =
        scalar(*server.db, "SELECT send_at FROM scheduled_messages WHERE user_id = " + std::to_string(busy));
    EXPECT_GE(retry, before + 2000);
    EXPECT_LE(retry, after + 2000);
}

// The byte budget can refuse for long and the row is tried every 2 seconds:
// no try spends one of the author's message tokens.
TEST_F(ScheduledTest, RowTheBudgetRefusesSpendsNoMessageToken) {
    const uint32_t user = fresh_user();
    const std::string key = std::to_string(user);
    // A cost past the burst passes on the full bucket and leaves it in debt.
    ASSERT_TRUE(server.rate_limiter->take(Rate::FanoutBytes, key, 1e12));
    due_row(user, GENERAL_CHANNEL_ID, "wait");
    for (int i = 0; i < 3; ++i) {
        // send_at is reset to 1 before each sweep so all three sweeps retry the row and reach the
        // byte budget again.
        exec("UPDATE scheduled_messages SET send_at = 1 WHERE user_id = " + key);
        server.sweep_scheduled_messages();
    }
    EXPECT_TRUE(broadcasts().empty());
    EXPECT_EQ(rows_of(user), 1);
    // The message bucket's whole burst of 10 is still there.
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(server.rate_limiter->allow(Rate::Message, key)) << i;
}

TEST_F(ScheduledTest, PlainRowThatCannotBeStoredWaitsForTheNextRun) {
    const uint32_t user = fresh_user();
    // send_at 5 is due at once. The trigger makes the insert into messages fail.
    due_row(user, GENERAL_CHANNEL_ID, "later", 0, 5);
    exec("CREATE TRIGGER refuse_messages BEFORE INSERT ON messages BEGIN SELECT RAISE(ABORT, 'full'); END");
    server.sweep_scheduled_messages();
    EXPECT_TRUE(broadcasts().empty());
    // A failed store leaves send_at at 5 rather than postponing it, so the next sweep tries again.
    // After the trigger is dropped, that sweep posts the row and removes it.
    EXPECT_EQ(scalar(*server.db, "SELECT send_at FROM scheduled_messages WHERE user_id = " + std::to_string(user)), 5);
    exec("DROP TRIGGER refuse_messages");
    server.sweep_scheduled_messages();
    EXPECT_EQ(broadcasts().size(), 1u);
    EXPECT_EQ(rows_of(user), 0);
}

TEST_F(ScheduledTest, BroadcastRowReachesEveryLoggedInSession) {
    Peer bob = member("bob");
    ASSERT_NE(bob.session, nullptr);
    // A broadcast row due at 1 goes to every logged-in session as a ServerNotice with "[Broadcast]
    // " before its text, and the table is left empty.
    const std::optional<uint64_t> id = channels::insert_scheduled_broadcast(*server.db, owner, "restart at 9", 1, 1);
    ASSERT_TRUE(id && *id != 0);
    server.sweep_scheduled_messages();
    for (TestClient* c : {alice.client.get(), bob.client.get()}) {
        const auto notices = decode_all<ServerNotice>(frames_before_pong(*c), MessageType::ServerNotice);
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].text, "[Broadcast] restart at 9");
    }
    EXPECT_EQ(scalar(*server.db, "SELECT count(*) FROM scheduled_messages"), 0);
}

// A file whose table still required a channel: every row, its id and the id
// counter survive, and a broadcast row can then be stored.
TEST(ScheduledMigration, OldTableKeepsEveryRowAndTakesBroadcasts) {
    // Rebuilds the older table, where channel_id is NOT NULL. Id 12 is inserted and deleted, so
    // the AUTOINCREMENT counter stands at 12 while the highest id left is 9.
    TempDir dir;
    const std::string path = dir.file("old.db");
    {
        Database db;
        ASSERT_TRUE(open_and_init(db, path));
        ASSERT_TRUE(db.execute(
            "DROP TABLE scheduled_messages;"
            "CREATE TABLE scheduled_messages (id INTEGER PRIMARY KEY AUTOINCREMENT, "
            "channel_id INTEGER NOT NULL REFERENCES channels(id) ON DELETE CASCADE, "
            "user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE, content TEXT NOT NULL DEFAULT '', "
            "encrypted_content BLOB DEFAULT NULL, send_at INTEGER NOT NULL, created_at INTEGER NOT NULL);"
            "CREATE INDEX idx_scheduled_messages_fire ON scheduled_messages(send_at);"
            "INSERT INTO users (id, username, password_hash, created_at) VALUES (7, 'old', 'x', 1);"
            "INSERT INTO scheduled_messages VALUES (3, 1, 7, 'plain', NULL, 50, 1);"
            "INSERT INTO scheduled_messages VALUES (9, 1, 7, '', x'0102', 60, 2);"
            "INSERT INTO scheduled_messages VALUES (12, 1, 7, 'gone', NULL, 70, 3);"
            "DELETE FROM scheduled_messages WHERE id = 12;"));
    }
    Database db;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(open_and_init(db, path));
    // Reopening runs the migration, which announces itself on stdout.
    EXPECT_NE(testing::internal::GetCapturedStdout().find("[DB] Migrating scheduled_messages"), std::string::npos);
    // quote() renders NULL and the blob as text, so both kept rows, with their ids and every
    // column, compare as one string.
    EXPECT_EQ(text(db, "SELECT group_concat(id || ':' || channel_id || ':' || content || ':' || "
                       "quote(encrypted_content) || ':' || send_at || ':' || created_at, ',') FROM scheduled_messages"),
              "3:1:plain:NULL:50:1,9:1::X'0102':60:2");
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM sqlite_master WHERE name = 'idx_scheduled_messages_fire'"), 1);
    const std::optional<uint64_t> id = channels::insert_scheduled_broadcast(db, 7, "hello", 80, 4);
    ASSERT_TRUE(id.has_value());
    // The new id is 13 rather than 10, so the migration kept the AUTOINCREMENT counter.
    EXPECT_EQ(*id, 13u);  // after the highest id ever given, not the highest left
    // send_at values 50, 60 and 80 are all at most 100, so all three rows are due, with the
    // broadcast row last and marked by BROADCAST_CHANNEL.
    const std::optional<std::vector<channels::ScheduledRow>> due = channels::due_scheduled(db, 100);
    ASSERT_TRUE(due.has_value());
    ASSERT_EQ(due->size(), 3u);
    EXPECT_EQ(due->back().channel_id, channels::BROADCAST_CHANNEL);
    EXPECT_EQ(due->back().content, "hello");
}

}  // namespace
}  // namespace orvane::server::test
