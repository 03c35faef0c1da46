// The real binary over TLS: a settings change as two administrators (the
// second made at the console) and a member see it, and a whitelist set that
// every other member hears of and that the next start keeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/protocol/member_admin_records.h"
#include "common/protocol/moderation_records.h"
#include "common/protocol/records.h"
#include "common/protocol/server_settings_records.h"
#include "tests/support/e2e_server.h"

namespace orvane::test {
namespace {

// Casts a message type to the 16-bit type field a frame carries, so frame types and enum values
// compare directly.
uint16_t type(MessageType t) { return static_cast<uint16_t>(t); }

// The frames of the records these tests are about, in order: the online list
// a login sent earlier may arrive in between, paced as it is.
std::vector<Frame> ours(const std::vector<Frame>& frames) {
    std::vector<Frame> out;
    for (const Frame& f : frames)
        if (f.type != type(MessageType::UserListResponse)) out.push_back(f);
    return out;
}

// Frame types in arrival order; comparing whole vectors checks both which records came and their
// sequence.
std::vector<uint16_t> types(const std::vector<Frame>& frames) {
    std::vector<uint16_t> out;
    for (const Frame& f : frames) out.push_back(f.type);
    return out;
}

// An absent key yields "<missing>", a text no setting holds here, so a key left out of the list
// fails a comparison instead of passing as an empty value.
std::string value_of(const ServerSettingsResponse& list, const std::string& key) {
    for (const ServerSettingEntry& e : list.settings)
        if (e.key == key) return e.value;
    return "<missing>";
}

class SettingsE2E : public E2eServer {
protected:
    // The server starts, then each member enters, and the console makes second an administrator
    // before any test runs.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start());
        for (E2eMember* m : {&owner, &second, &plain}) ASSERT_NO_FATAL_FAILURE(enter(*m));  // owner first
        ASSERT_TRUE(server.send_console_line("/makeadmin second"));
        // Waiting for the console's confirmation means the grant has taken effect before a test
        // sends anything as second.
        ASSERT_TRUE(server.wait_for("Granted Admin role to 'second'"));
        // Draining discards the frames from entering and from the grant, so each test sees only
        // what its own requests cause.
        for (E2eMember* m : {&owner, &second, &plain}) drain(*m);
    }

    E2eMember owner{"owner"}, second{"second"}, plain{"plain"};
};

// The console-made administrator turns lockdown on: the requester, the owner and the plain member
// each get a different sequence of records.
TEST_F(SettingsE2E, LockdownReachesAdministratorsListsThenEveryonesGateState) {
    const uint16_t list = type(MessageType::ServerSettingsResponse);
    const uint16_t state = type(MessageType::MemberGateState);
    const uint16_t notice = type(MessageType::ServerNotice);
    const uint16_t reply = type(MessageType::ServerSettingUpdateResponse);

    ASSERT_TRUE(send_record(second.client, MessageType::ServerSettingUpdateRequest,
                            ServerSettingUpdateRequest{"lockdown", "true"}));
    const std::vector<Frame> mine = ours(drain(second));
    // The requester's own reply comes last, after the fresh list, the gate state and the notice
    // that the others get too.
    ASSERT_EQ(types(mine), (std::vector<uint16_t>{list, state, notice, reply}));
    // second is not the owner, so the password is masked even though the real text is empty.
    EXPECT_EQ(value_of(decode<ServerSettingsResponse>(mine[0]), "server_password"), "********");
    const auto answer = decode<ServerSettingUpdateResponse>(mine[3]);
    EXPECT_TRUE(answer.success);
    EXPECT_EQ(answer.value, "true");

    // The owner gets the same three records as the requester but no update reply, since it sent no
    // request.
    const std::vector<Frame> theirs = ours(drain(owner));
    ASSERT_EQ(types(theirs), (std::vector<uint16_t>{list, state, notice}));
    EXPECT_EQ(value_of(decode<ServerSettingsResponse>(theirs[0]), "server_password"), "");  // the real, empty text
    EXPECT_EQ(value_of(decode<ServerSettingsResponse>(theirs[0]), "lockdown"), "true");
    // The gate state carries the lockdown flag just set.
    EXPECT_TRUE(decode<MemberGateState>(theirs[1]).lockdown);
    // A member who is no administrator gets no settings list, only the gate state and the notice.
    EXPECT_EQ(types(ours(drain(plain))), (std::vector<uint16_t>{state, notice}));

    // The member is no administrator: its own update is refused, its list request unanswered.
    ASSERT_TRUE(send_record(plain.client, MessageType::ServerSettingUpdateRequest,
                            ServerSettingUpdateRequest{"lockdown", "false"}));
    // A ServerSettingsRequest has no body, so an empty writer is sent as the frame.
    ASSERT_TRUE(plain.client.send_frame(type(MessageType::ServerSettingsRequest), BinaryWriter{}));
    // Only the update responses among plain's frames are kept, and exactly one is expected.
    const auto refused = decode_all<ServerSettingUpdateResponse>(drain(plain), MessageType::ServerSettingUpdateResponse);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].message, "Administrator permission required");
    // A refused update sends nothing to the administrators.
    EXPECT_TRUE(ours(drain(owner)).empty());
}

// The owner sets the whitelist; the others hear of it; after a restart under a different
// command-line whitelist, the stored one is still what a member gets at login.
TEST_F(SettingsE2E, WhitelistSetReachesOthersAndOutlivesARestartOverTheCommandLine) {
    ASSERT_TRUE(send_record(owner.client, MessageType::FileWhitelistSetRequest,
                            FileWhitelistSetRequest{2, {".png", ".jpg"}, 0, 0}));
    const std::vector<Frame> mine = ours(drain(owner));
    // The setter gets only its set response, not the whitelist broadcast the others receive.
    ASSERT_EQ(types(mine), std::vector<uint16_t>{type(MessageType::FileWhitelistSetResponse)});
    EXPECT_TRUE(decode<FileWhitelistSetResponse>(mine[0]).success);
    for (E2eMember* m : {&second, &plain}) {
        // Each other member hears of the new whitelist exactly once.
        const auto got = all_of<FileWhitelistGetResponse>(*m, MessageType::FileWhitelistGetResponse);
        ASSERT_EQ(got.size(), 1u) << m->name;
        EXPECT_EQ(got[0].mode, 2);
        EXPECT_EQ(got[0].max_file_size_mb, 100u);
        EXPECT_EQ(got[0].max_avatar_size_kb, 256u);
    }

    // The first process must exit with status 0; the restart then reuses its folder and so opens
    // the same stored settings.
    ASSERT_EQ(server.stop(), 0);
    ServerProcess again;
    std::vector<std::string> args = reuse_folder(server);
    // The command line asks for the "all" whitelist, yet mode 2 is expected below, so the stored
    // rows win over the flag.
    for (const char* a : {"--file-whitelist", "all"}) args.push_back(a);
    ASSERT_TRUE(again.start(args)) << again.output();
    // A new member object under plain's name; with the id set, entering only logs in.
    E2eMember back{"plain"};
    back.id = plain.id;  // registered already: log in only
    ASSERT_TRUE(test::enter(back, again));
    // Collects what back receives up to the pong for the next stamp, which covers the whitelist
    // sent at login.
    const auto at_login = decode_all<FileWhitelistGetResponse>(frames_until_pong(back.client, ++back.stamp),
                                                               MessageType::FileWhitelistGetResponse);
    ASSERT_EQ(at_login.size(), 1u);
    EXPECT_EQ(at_login[0].mode, 2);
    // The extensions come back exactly as set and in the same order.
    EXPECT_EQ(at_login[0].extensions, (std::vector<std::string>{".png", ".jpg"}));
    EXPECT_EQ(at_login[0].max_file_size_mb, 100u);
    EXPECT_EQ(at_login[0].max_avatar_size_kb, 256u);
    EXPECT_EQ(again.stop(), 0);
}

}  // namespace
}  // namespace orvane::test
