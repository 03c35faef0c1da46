// Moderator notes through their handlers: what each request answers, what is
// stored and audited, who hears of a warning, and the member's file.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/protocol/channel_records.h"
#include "common/protocol/member_admin_records.h"
#include "server/admin/mod_notes.h"
#include "server/auth/permissions.h"
#include "server/auth/role_manager.h"
#include "server/core/rate_limiter.h"
#include "tests/support/live_server.h"
#include "tests/support/numbered.h"

namespace orvane::server::test {
namespace {

using orvane::test::numbered;

using orvane::test::decode_all;
using orvane::test::next_record;
using orvane::test::scalar;
using orvane::test::text;

// owner becomes the server owner. ann is logged in twice, and ann2 is a separate connection logged
// in as ann's user.
class ModNoteHandlers : public orvane::test::LiveServer {
public:
    void SetUp() override {
        LiveServer::SetUp();
        owner = member("owner");
        server.owner_user_id = id(owner);
        admin = moderator("admin", ADMINISTRATOR);
        mod = moderator("mod", KICK_USERS);
        other_mod = moderator("other", KICK_USERS);
        ann = member("ann");
        ann2 = connect();
        // Binds the second connection to ann's user id, so a warning must reach two sessions of
        // one member.
        log_in(ann2.session->id, id(ann), "ann");
        // A loose Message bucket keeps the many adds from being refused as too fast, since notes
        // draw from that bucket.
        server.rate_limiter->set_config(Rate::Message, {1000, 1000});
        drain_all();
    }
    static uint32_t id(const Peer& p) { return p.session->user_id; }

    // Every add is answered with the member's file, whether or not the note was stored.
    ModNotesResponse add(Peer& who, uint32_t member, ModNoteKind kind, const std::string& note) {
        call(&OrvaneServer::handle_mod_note_add, *who.session, ModNoteAdd{member, kind, note});
        return next_record<ModNotesResponse>(*who.client, MessageType::ModNotesResponse);
    }
    ModNotesResponse remove(Peer& who, uint32_t member, uint64_t note) {
        call(&OrvaneServer::handle_mod_note_delete, *who.session, ModNoteDelete{member, note});
        return next_record<ModNotesResponse>(*who.client, MessageType::ModNotesResponse);
    }
    int64_t notes() { return scalar(*server.db, "SELECT COUNT(*) FROM mod_notes"); }

    Peer owner, admin, mod, other_mod, ann, ann2;
};

// 1000 'a's between a leading space and a trailing line break: 1002 bytes that trim down to
// exactly the limit.
std::string padded_note() {
    std::string note(1, ' ');
    return note.append(1000, 'a').append("\n");
}

// Trimming happens before the length check, so the padded note is stored and 1001 bytes are
// refused. A blank note is refused. A warning on the owner is refused, but a note on the owner, a
// warning on an administrator and the owner warning himself all pass. The count rises only on
// success, and user_id is echoed back even for an unknown member.
TEST_F(ModNoteHandlers, AddAnswersEveryOutcomeWithTheFile) {
    using T = ModNoteHandlers;
    struct Row {
        const char* name;
        // Member pointers let one static table name the fixture's peers, which are filled in only
        // during SetUp.
        Peer T::*who;
        Peer T::*member;  // null: a member id nobody has
        ModNoteKind kind;
        std::string note;
        std::string error;  // empty: stored
    };
    const Row rows[] = {
        {"1000 bytes", &T::mod, &T::ann, ModNoteKind::Note, padded_note(), ""},
        {"1001 bytes", &T::mod, &T::ann, ModNoteKind::Note, std::string(1001, 'a'), "Too long (at most 1000 characters)."},
        {"blank", &T::mod, &T::ann, ModNoteKind::Note, " \r\n\t\n ", "Write a note or a reason first."},
        {"warn the owner", &T::mod, &T::owner, ModNoteKind::Warning, "stop", "You cannot warn the server owner."},
        {"a note on the owner", &T::mod, &T::owner, ModNoteKind::Note, "calm", ""},
        {"warn an administrator", &T::mod, &T::admin, ModNoteKind::Warning, "stop", ""},
        {"the owner warns himself", &T::owner, &T::owner, ModNoteKind::Warning, "me", ""},
        {"unknown member", &T::mod, nullptr, ModNoteKind::Note, "who", "User not found"},
    };
    for (const Row& r : rows) {
        const int64_t before = notes();
        // 999999 stands for a member id nobody has.
        const uint32_t member = r.member ? id(this->*r.member) : 999999;
        const ModNotesResponse file = add(this->*r.who, member, r.kind, r.note);
        EXPECT_EQ(file.success, r.error.empty()) << r.name;
        EXPECT_EQ(file.message, r.error) << r.name;
        EXPECT_EQ(file.user_id, member) << r.name;
        EXPECT_EQ(notes(), before + (r.error.empty() ? 1 : 0)) << r.name;
        if (r.member) {
            EXPECT_EQ(file.username, (this->*r.member).session->username) << r.name;
        } else {
            EXPECT_TRUE(file.username.empty() && file.notes.empty() && file.role_expiries.empty()) << r.name;
        }
    }
    // The oldest stored note is the padded one, saved without its padding.
    EXPECT_EQ(text(*server.db, "SELECT text FROM mod_notes ORDER BY id LIMIT 1"), std::string(1000, 'a'));
}

TEST_F(ModNoteHandlers, AWarningReachesEverySessionOfTheMemberANoteNobody) {
    // A plain note notifies no one and is audited with empty details.
    add(mod, id(ann), ModNoteKind::Note, "watch this one");
    EXPECT_TRUE(decode_all<UserWarningNotify>(frames_before_pong(*ann.client), MessageType::UserWarningNotify).empty());
    EXPECT_EQ(text(*server.db, "SELECT details FROM audit_log WHERE action = 'mod_note_add'"), "");

    // The newest note comes first. The warning's trimmed text reaches both of ann's sessions,
    // stamped with the note's created_at, and is audited as user_warn.
    const ModNotesResponse file = add(mod, id(ann), ModNoteKind::Warning, "  no spam  ");
    ASSERT_EQ(file.notes.size(), 2u);
    EXPECT_EQ(file.notes[0].kind, ModNoteKind::Warning);
    EXPECT_EQ(file.notes[0].author_name, "mod");
    for (Peer* p : {&ann, &ann2}) {
        const auto got = decode_all<UserWarningNotify>(frames_before_pong(*p->client), MessageType::UserWarningNotify);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].text, "no spam");
        EXPECT_EQ(got[0].timestamp, file.notes[0].created_at);
    }
    EXPECT_EQ(text(*server.db, "SELECT details FROM audit_log WHERE action = 'user_warn'"), "no spam");
    // Only the warning counts; the earlier note does not.
    EXPECT_EQ(server.mod_notes->warning_count(id(ann)), 1u);
}

TEST_F(ModNoteHandlers, NotesShareThePostingBucket) {
    // A near-zero refill with room for one: the text message takes the only token, so the note
    // that follows is refused and nothing is stored.
    server.rate_limiter->set_config(Rate::Message, {1e-6, 1});
    TextMessageSend m;
    m.channel_id = orvane::test::GENERAL;
    m.content = "hello";
    call(&OrvaneServer::handle_text_message, *mod.session, m);
    EXPECT_EQ(add(mod, id(ann), ModNoteKind::Note, "x").message, "Too fast. Please wait.");
    EXPECT_EQ(notes(), 0);
}

TEST_F(ModNoteHandlers, DeleteByAuthorOrAdministratorOnly) {
    add(mod, id(ann), ModNoteKind::Note, "one");
    add(mod, id(ann), ModNoteKind::Note, "two");
    const auto ids = server.mod_notes->list(id(ann), 10);
    ASSERT_EQ(ids.size(), 2u);

    // Another moderator cannot delete mod's note. A note id paired with the wrong member reads as
    // not found, just like an unknown id, and none of these refusals removes anything.
    EXPECT_EQ(remove(other_mod, id(ann), ids[0].id).message, "Only the author or an administrator can remove this.");
    EXPECT_EQ(remove(mod, id(admin), ids[0].id).message, "Note not found.");
    EXPECT_EQ(remove(mod, id(ann), 424242).message, "Note not found.");
    EXPECT_EQ(notes(), 2);
    // The author and an administrator can each delete, and each deletion adds an audit row.
    EXPECT_TRUE(remove(mod, id(ann), ids[0].id).success);
    EXPECT_TRUE(remove(admin, id(ann), ids[1].id).success);
    EXPECT_EQ(notes(), 0);
    EXPECT_EQ(scalar(*server.db, "SELECT COUNT(*) FROM audit_log WHERE action = 'mod_note_delete'"), 2);
}

TEST_F(ModNoteHandlers, TheFileHoldsTheNewest200AndRoleExpiries) {
    const int64_t t = now_ms();
    // Notes 0..199 get distinct rising times before t; notes 200..204 all share t. A return of 0
    // from add would mean nothing was stored.
    for (int i = 0; i < 205; ++i)
        ASSERT_NE(server.mod_notes->add(id(ann), ModNoteKind::Note, id(mod), "mod", numbered("n", i),
                                        i < 200 ? t - 1000 + i : t),
                  0u);
    // A stored kind the reader does not know reads as a note.
    exec("UPDATE mod_notes SET kind = 7 WHERE text = 'n204'");
    // The role's expiry, t + 60000, must show up in the file next to the notes.
    const uint32_t timed = server.roles->create_role("timed", 0, "#000000", 3);
    ASSERT_TRUE(server.roles->assign_role(id(ann), timed, t + 60000));

    call(&OrvaneServer::handle_mod_notes_request, *mod.session, ModNotesRequest{id(ann)});
    const auto file = next_record<ModNotesResponse>(*mod.client, MessageType::ModNotesResponse);
    EXPECT_TRUE(file.success);
    EXPECT_GT(file.created_at, 0);
    // Only the newest 200 are kept, n204 down to n5, so n0..n4 drop out. The unknown stored kind 7
    // reads back as Note.
    ASSERT_EQ(file.notes.size(), 200u);
    // The last five share one millisecond: highest id first.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(file.notes[i].text, numbered("n", 204 - i));
    EXPECT_EQ(file.notes[0].kind, ModNoteKind::Note);
    EXPECT_EQ(file.notes[199].text, "n5");
    ASSERT_FALSE(file.role_expiries.empty());
    EXPECT_EQ(file.role_expiries.back().role_id, timed);
    EXPECT_EQ(file.role_expiries.back().expires_at, t + 60000);
    // Role id 1 never appears among the expiries.
    for (const RoleExpiry& e : file.role_expiries) EXPECT_NE(e.role_id, 1u);
}

}  // namespace
}  // namespace orvane::server::test
