// The buckets of changes that reach every session: channel creation, status,
// and the profile (bio, avatar, banner, flair). Each refuses the request after its
// burst, by its handler's usual path, and keeps what was stored before.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/protocol/channel_records.h"
#include "common/protocol/member_admin_records.h"
#include "common/protocol/p2p_records.h"
#include "common/protocol/presence_records.h"
#include "common/protocol/profile_records.h"
#include "server/auth/permissions.h"
#include "server/core/rate_classes.h"
#include "server/core/rate_limiter.h"
#include "tests/support/live_server.h"
#include "tests/support/numbered.h"

namespace orvane::server::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Fixture whose member "ann" holds CREATE_CHANNELS and CHANGE_NICKNAME. Its helpers read her
// frames up to a pong and query her users row. The members are public because the rows' lambdas
// reach them.
class MemberBuckets : public LiveServer {
public:  // reached from table rows
    void SetUp() override {
        LiveServer::SetUp();
        owner_account();
        ann = moderator("ann", CREATE_CHANNELS | CHANGE_NICKNAME);
    }

    std::vector<Frame> frames() { return frames_before_pong(*ann.client); }
    int64_t q(const std::string& sql) { return scalar(*server.db, sql); }
    std::string text(const std::string& sql) { return orvane::test::text(*server.db, sql); }
    // `name` is spliced into the SQL unquoted; the callers here pass only literal column names.
    std::string column(const char* name) {
        return text(std::string("SELECT ") + name + " FROM users WHERE id = " + std::to_string(ann.session->user_id));
    }

    Peer ann;
};

// What a refused or accepted request was answered.
struct Answer {
    bool success = false;
    std::string message;
};

struct Row {
    const char* name;
    Rate rate;
    // Request number `n` (from 0); the answers it brought.
    std::function<std::vector<Answer>(MemberBuckets&, int n)> act;
    // Empty means the request past the burst is expected to get no answer at all.
    std::string refusal;  // the last request's answer; empty: none
    std::function<void(MemberBuckets&, int burst)> after;  // what stayed stored
};

// Collects every answer of type `Response` that arrives before ann's next pong, keeping only its
// success flag and message.
template <class Response>
std::vector<Answer> answers(MemberBuckets& t, MessageType type) {
    std::vector<Answer> out;
    for (const Response& r : decode_all<Response>(t.frames(), type)) out.push_back({r.success, r.message});
    return out;
}

using orvane::test::numbered;

// The eight PNG signature bytes followed by one byte `n`, so each upload differs and the ninth
// byte shows which one was stored. For example, png(3) is nine bytes ending in 3.
Bytes png(int n) {
    Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    b.push_back(static_cast<uint8_t>(n));
    return b;
}

// Each row spends its bucket's default burst with requests that all succeed, and the next request
// is refused or left unanswered. Its `after` check then shows that only the requests within the
// burst were stored.
TEST_F(MemberBuckets, EachRefusesTheRequestAfterItsBurst) {
    const std::string profile_refusal = "Too many profile changes. Please wait.";
    const std::vector<Row> rows = {
        {"channel creation", Rate::ChannelCreate,
         [](MemberBuckets& t, int n) {
             t.call(&OrvaneServer::handle_channel_create, *t.ann.session,
                    ChannelCreateRequest{numbered("room-", n), 0, false, {}, {}});
             return answers<ChannelCreateResponse>(t, MessageType::ChannelCreateResponse);
         },
         "Too many channel creations. Please wait.",
         [](MemberBuckets& t, int burst) {
             EXPECT_EQ(t.q("SELECT COUNT(*) FROM channels WHERE name LIKE 'room-%'"), burst);
         }},
        {"status", Rate::Status,
         [](MemberBuckets& t, int n) {
             t.call(&OrvaneServer::handle_user_status_update, *t.ann.session,
                    UserStatusUpdate{1, numbered("s", n)});
             (void)t.frames();
             return std::vector<Answer>{};  // a status change has no answer
         },
         "",
         // The choice past the burst is kept and listed: only its store and
         // its fan-out wait for the bucket.
         [](MemberBuckets& t, int burst) {
             EXPECT_EQ(t.column("status_text"), numbered("s", burst - 1));
             t.server.handle_user_list_request(*t.ann.session);
             const auto lists = decode_all<UserListResponse>(t.frames(), MessageType::UserListResponse);
             ASSERT_EQ(lists.size(), 1u);
             for (const UserInfo& u : lists[0].users) {
                 if (u.user_id == t.ann.session->user_id) {
                     // The listed status is the one past the burst (index `burst`), while the
                     // stored column above holds index burst - 1.
                     EXPECT_EQ(u.status_text, numbered("s", burst));
                 }
             }
         }},
        {"bio", Rate::Profile,
         [](MemberBuckets& t, int n) {
             t.call(&OrvaneServer::handle_bio_update, *t.ann.session, UserBioUpdate{numbered("b", n)});
             return answers<UserBioUpdateResponse>(t, MessageType::UserBioUpdateResponse);
         },
         profile_refusal,
         [](MemberBuckets& t, int burst) { EXPECT_EQ(t.column("bio"), numbered("b", burst - 1)); }},
        {"avatar", Rate::Profile,
         [](MemberBuckets& t, int n) {
             t.call(&OrvaneServer::handle_avatar_upload, *t.ann.session, UserAvatarUpload{png(n)});
             return answers<UserAvatarUploadResponse>(t, MessageType::UserAvatarUploadResponse);
         },
         profile_refusal,
         [](MemberBuckets& t, int burst) {
             // SQLite's substr counts from 1, so position 9 is png's tag byte; the stored avatar
             // should be the last one accepted, burst - 1.
             EXPECT_EQ(t.q("SELECT unicode(substr(avatar_data, 9)) FROM users WHERE id = " +
                           std::to_string(t.ann.session->user_id)),
                       burst - 1);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server.rate_limiter->cleanup(std::chrono::seconds(0));  // every row starts with full buckets
        // The default burst is used as the row's capacity; a fractional burst is truncated to an
        // int for the request count below.
        const double burst = rate_class(row.rate).default_limit.burst;
        // Nothing comes back while the test runs: the built-in burst alone decides.
        server.rate_limiter->set_config(row.rate, {1e-6, burst});
        const int n = static_cast<int>(burst);
        for (int i = 0; i < n; ++i) {
            for (const Answer& a : row.act(*this, i)) EXPECT_TRUE(a.success) << i << ": " << a.message;
        }
        // Request number `burst` is the first one beyond the capacity.
        const std::vector<Answer> last = row.act(*this, n);
        if (row.refusal.empty()) {
            EXPECT_TRUE(last.empty());
        } else {
            ASSERT_EQ(last.size(), 1u);
            EXPECT_FALSE(last[0].success);
            EXPECT_EQ(last[0].message, row.refusal);
        }
        row.after(*this, n);
        // Drops any frames left over, so the next row's barrier sees only its own answers.
        drain_all();
    }
}

// A request's own refusal comes before its bucket: a bad request spends no
// token, and past the limit it still gets its own reason, not the rate text.
struct OrderRow {
    const char* name;
    Rate rate;
    std::function<std::vector<Answer>(MemberBuckets&)> bad, good;
    std::string reason;  // the bad request's own refusal
};

// Rules changes are answered by server notices; each one becomes an Answer marked unsuccessful,
// with the notice text.
std::vector<Answer> notices(MemberBuckets& t) {
    std::vector<Answer> out;
    for (const ServerNotice& n : decode_all<ServerNotice>(t.frames(), MessageType::ServerNotice))
        out.push_back({false, n.text});
    return out;
}

// A bad request is refused with its own reason both while the single token is unspent and after a
// good request has spent it. So validation runs before the bucket and takes no token.
TEST_F(MemberBuckets, TheRequestsOwnRefusalComesFirst) {
    // Builds a row action from a handler pointer, an answer type and an image. The banner handler
    // is driven with the same UserAvatarUpload record.
    auto upload = [](void (OrvaneServer::*handler)(ClientSession&, BinaryReader&), MessageType response, Bytes image) {
        return [=](MemberBuckets& t) {
            t.call(handler, *t.ann.session, UserAvatarUpload{image});
            return answers<UserAvatarUploadResponse>(t, response);
        };
    };
    const Bytes not_an_image(16, 0x41);
    const std::string bad_format = "Unsupported format (use PNG, JPEG, BMP, or GIF)";
    const std::vector<OrderRow> rows = {
        {"channel name", Rate::ChannelCreate,
         [](MemberBuckets& t) {
             t.call(&OrvaneServer::handle_channel_create, *t.ann.session,
                    ChannelCreateRequest{"bad/name", 0, false, {}, {}});
             return answers<ChannelCreateResponse>(t, MessageType::ChannelCreateResponse);
         },
         [](MemberBuckets& t) {
             t.call(&OrvaneServer::handle_channel_create, *t.ann.session,
                    ChannelCreateRequest{"good", 0, false, {}, {}});
             return answers<ChannelCreateResponse>(t, MessageType::ChannelCreateResponse);
         },
         "Channel name can only contain letters, numbers, spaces, - and _"},
        {"bio length", Rate::Profile,
         [](MemberBuckets& t) {
             // 257 characters, one over the 256 in the expected message.
             t.call(&OrvaneServer::handle_bio_update, *t.ann.session, UserBioUpdate{std::string(257, 'b')});
             return answers<UserBioUpdateResponse>(t, MessageType::UserBioUpdateResponse);
         },
         [](MemberBuckets& t) {
             t.call(&OrvaneServer::handle_bio_update, *t.ann.session, UserBioUpdate{"hello"});
             return answers<UserBioUpdateResponse>(t, MessageType::UserBioUpdateResponse);
         },
         "Bio exceeds 256 character limit"},
        {"avatar size", Rate::Profile,
         upload(&OrvaneServer::handle_avatar_upload, MessageType::UserAvatarUploadResponse, Bytes(256 * 1024 + 1, 0)),
         upload(&OrvaneServer::handle_avatar_upload, MessageType::UserAvatarUploadResponse, png(1)),
         "Avatar image exceeds 256KB limit"},
        {"avatar format", Rate::Profile,
         upload(&OrvaneServer::handle_avatar_upload, MessageType::UserAvatarUploadResponse, not_an_image),
         upload(&OrvaneServer::handle_avatar_upload, MessageType::UserAvatarUploadResponse, png(1)), bad_format},
        {"banner format", Rate::Profile,
         upload(&OrvaneServer::handle_banner_upload, MessageType::UserBannerUploadResponse, not_an_image),
         upload(&OrvaneServer::handle_banner_upload, MessageType::UserBannerUploadResponse, png(1)), bad_format},
        {"flair style", Rate::Profile,
         [](MemberBuckets& t) {
             UserFlair flair;
             flair.style_a = 200;
             t.call(&OrvaneServer::handle_flair_set, *t.ann.session, flair);
             return answers<UserFlairSetResponse>(t, MessageType::UserFlairSetResponse);
         },
         [](MemberBuckets& t) {
             t.call(&OrvaneServer::handle_flair_set, *t.ann.session, UserFlair{});
             return answers<UserFlairSetResponse>(t, MessageType::UserFlairSetResponse);
         },
         "Unknown style"},
        {"rules length", Rate::Rules,
         [](MemberBuckets& t) {
             t.call(&OrvaneServer::handle_server_rules_set, *t.ann.session, ServerRulesSet{std::string(8001, 'r')});
             return notices(t);
         },
         [](MemberBuckets& t) {
             t.call(&OrvaneServer::handle_server_rules_set, *t.ann.session, ServerRulesSet{"Be kind"});
             std::vector<Answer> got = notices(t);
             // A good rules change must send no notice, since each notice is marked unsuccessful;
             // its success is read from the stored rules text instead.
             got.push_back({t.server.server_rules.text() == "Be kind", ""});
             return got;
         },
         "The rules are too long (at most 8000 characters)."},
    };
    for (const OrderRow& row : rows) {
        SCOPED_TRACE(row.name);
        server.rate_limiter->cleanup(std::chrono::seconds(0));
        server.rate_limiter->set_config(row.rate, {1e-6, 1});  // one token, never refilled
        // In round 0 the bad request comes first, then the good one spends the token. In round 1
        // the bad request must still give its own reason, not the rate text.
        for (int round = 0; round < 2; ++round) {
            // Before the good request (the token is still there) and after it (spent).
            const std::vector<Answer> bad = row.bad(*this);
            ASSERT_EQ(bad.size(), 1u) << round;
            EXPECT_FALSE(bad[0].success);
            EXPECT_EQ(bad[0].message, row.reason) << round;
            if (round == 0) {
                const std::vector<Answer> good = row.good(*this);
                ASSERT_FALSE(good.empty());
                for (const Answer& a : good) EXPECT_TRUE(a.success) << a.message;
            }
        }
        drain_all();
    }
}

// Bio, avatar, banner and flair share the member's one profile bucket.
TEST_F(MemberBuckets, ProfileChangesShareOneBucket) {
    server.rate_limiter->set_config(Rate::Profile, {1e-6, 4});
    call(&OrvaneServer::handle_bio_update, *ann.session, UserBioUpdate{"hello"});
    call(&OrvaneServer::handle_avatar_upload, *ann.session, UserAvatarUpload{png(1)});
    call(&OrvaneServer::handle_banner_upload, *ann.session, UserAvatarUpload{png(2)});
    call(&OrvaneServer::handle_flair_set, *ann.session, UserFlair{});
    (void)frames();
    call(&OrvaneServer::handle_flair_set, *ann.session, UserFlair{});
    const auto flair = decode_all<UserFlairSetResponse>(frames(), MessageType::UserFlairSetResponse);
    ASSERT_EQ(flair.size(), 1u);
    EXPECT_EQ(flair[0].message, "Too many profile changes. Please wait.");
    call(&OrvaneServer::handle_banner_upload, *ann.session, UserAvatarUpload{png(3)});
    const auto got = answers<UserAvatarUploadResponse>(*this, MessageType::UserBannerUploadResponse);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, "Too many profile changes. Please wait.");
    EXPECT_EQ(column("bio"), "hello");
}

}  // namespace
}  // namespace orvane::server::test
