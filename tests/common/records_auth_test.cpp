// Handshake and account records: the greeting's bytes, field order of the
// records with several strings or numbers side by side, the registration tails,
// the recovery-code cap, and the one id that means two records.
#include <gtest/gtest.h>

#include "common/protocol/auth_records.h"
#include "common/protocol/message_type.h"
#include "tests/support/wire_bytes.h"
#include "tests/support/record_sweep.h"

namespace orvane {
namespace {

using test::Bytes;
using test::from_bytes;
using test::to_bytes;
using test::token_of;

TEST(AuthRecords, ServerHelloBytes) {
    ServerHello hello;
    hello.auth_salt = "abc";
    // The greeting is the byte 0x06, then the salt as a u16 length 3 and "abc".
    EXPECT_EQ(to_bytes(hello), (std::vector<uint8_t>{0x06, 0x03, 0x00, 0x61, 0x62, 0x63}));
}

TEST(AuthRecords, FieldOrder) {
    // The golden bytes below follow each record's member order. For example, the 16 token bytes
    // come right after the success byte.
    AuthLoginResponse login{true, token_of(0xA5), 0x11, "user", "err", "srv", "AB12-CD34", 0x22, true};
    Auth2faResult tfa{false, token_of(0x5A), 0x11, "user", "err", "srv", "fp", 0x22, "dev", true, 0x33, 0x44, 0x55};
    AuthLoginRequest req{"user", "cred", "legacy", "dev"};
    PushDeviceRegister push{"beef", "ios", "prod", "com.example"};
    Auth2faVerify verify{token_of(0x77), 123456, "rc-1", true};
    PasswordChangeRequest pw{"old", "new", 654321};
    TotpDisable disable{0x99, "cred"};
    TotpSetupResponse setup{"JBSWY3DP", "otpauth://totp/x"};
    UserMutesSync mutes{{{0x10, "none"}, {0x20, "all"}}};
    ServerCapabilities caps{CAPABILITY_RELAY_PUSH, "com.example"};
    // UserMutesSync counts its entries in a u16, TotpConfirmResponse counts its codes in a u32,
    // and CAPABILITY_RELAY_PUSH encodes as u32 1.
    const test::Golden cases[] = {
        {"AuthLoginResponse", to_bytes(login),
         Bytes().u8(1).fill(16, 0xA5).u32(0x11).str("user").str("err").str("srv").str("AB12-CD34").u32(0x22).u8(1)},
        {"Auth2faResult", to_bytes(tfa),
         Bytes().u8(0).fill(16, 0x5A).u32(0x11).str("user").str("err").str("srv").str("fp").u32(0x22).str("dev").u8(1)
             .u32(0x33).u32(0x44).u32(0x55)},
        {"AuthLoginRequest", to_bytes(req), Bytes().str("user").str("cred").str("legacy").str("dev")},
        {"PushDeviceRegister", to_bytes(push), Bytes().str("beef").str("ios").str("prod").str("com.example")},
        {"Auth2faVerify", to_bytes(verify), Bytes().fill(16, 0x77).u32(123456).str("rc-1").u8(1)},
        {"PasswordChangeRequest", to_bytes(pw), Bytes().str("old").str("new").u32(654321)},
        {"TotpDisable", to_bytes(disable), Bytes().u32(0x99).str("cred")},
        {"TotpSetupResponse", to_bytes(setup), Bytes().str("JBSWY3DP").str("otpauth://totp/x")},
        {"UserMutesSync", to_bytes(mutes), Bytes().u16(2).u32(0x10).str("none").u32(0x20).str("all")},
        {"ServerCapabilities", to_bytes(caps), Bytes().u32(1).str("com.example")},
        {"TotpConfirmResponse", to_bytes(TotpConfirmResponse{true, "", {"a", "b"}}),
         Bytes().u8(1).str("").u32(2).str("a").str("b")},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

TEST(AuthRecords, RegistrationTails) {
    AuthRegisterRequest two;
    ASSERT_TRUE(from_bytes(Bytes().str("user").str("cred"), two));
    // server_password is an optional tail: with only two strings it stays empty.
    EXPECT_EQ(two.server_password, "");

    AuthRegisterRequest cut;  // the password promises 10 bytes, 3 remain
    // A password cut short is taken as empty rather than failing the decode, and the fields before
    // it keep their values.
    ASSERT_TRUE(from_bytes(Bytes().str("user").str("cred").u16(10).u8('p').u8('w').u8('d'), cut));
    EXPECT_EQ(cut.server_password, "");
    EXPECT_EQ(cut.credential, "cred");

    AuthRegisterRequest three;
    ASSERT_TRUE(from_bytes(Bytes().str("user").str("cred").str("secret"), three));
    EXPECT_EQ(three.server_password, "secret");

    AuthRegisterRequest short_cred;
    // A credential cut short comes before the optional tail, so the decode fails.
    EXPECT_FALSE(from_bytes(Bytes().str("user").u16(4).u8('c'), short_cred));

    AuthRegisterResponse resp;
    ASSERT_TRUE(from_bytes(Bytes().u8(0).str("Invalid server password"), resp));
    EXPECT_FALSE(resp.server_password_required);
    // server_password_required is an optional trailing byte. It stays false when absent, and the
    // same record is reused for the second decode.
    ASSERT_TRUE(from_bytes(Bytes().u8(0).str("Invalid server password").u8(1), resp));
    EXPECT_TRUE(resp.server_password_required);
}

TEST(AuthRecords, RecoveryCodeCountCap) {
    // Builds a success byte, an empty message, a u32 count n and n strings; 32 is accepted and 33
    // refused.
    auto response = [](uint32_t n) {
        Bytes b;
        b.u8(1).str("").u32(n);
        for (uint32_t i = 0; i < n; ++i) b.str("code");
        return b.get();
    };
    TotpConfirmResponse ok;
    ASSERT_TRUE(from_bytes(response(32), ok));
    EXPECT_EQ(ok.recovery_codes.size(), 32u);
    TotpConfirmResponse over;
    EXPECT_FALSE(from_bytes(response(33), over));
}

TEST(AuthRecords, SharedIdPicksTheRecordByDirection) {
    // 0x0111 is ServerHello from the server and PushDeviceRegister from a client, so the direction
    // decides which record a frame decodes as.
    EXPECT_EQ(static_cast<uint16_t>(MessageType::ServerHello), 0x0111);
    EXPECT_STREQ(message_type_name(0x0111, MessageDirection::FromClient), "PushDeviceRegister");
    EXPECT_STREQ(message_type_name(0x0111, MessageDirection::FromServer), "ServerHello");
    // A client's 0x0111 frame read as PushDeviceRegister keeps all four strings.
    const auto frame = Bytes().str("00ff").str("android").str("sandbox").str("app").get();
    PushDeviceRegister reg;
    ASSERT_TRUE(from_bytes(frame, reg));
    EXPECT_EQ(reg.device_token, "00ff");
    // All four strings are read, through to bundle_id at the end.
    EXPECT_EQ(reg.bundle_id, "app");
}

SWEEP_RECORDS(AuthRecordsSweep, ServerHello, AuthLoginRequest, AuthLoginResponse, AuthRegisterRequest,
              AuthRegisterResponse, Auth2faRequired, Auth2faVerify, Auth2faResult, TotpSetupResponse, TotpConfirm,
              TotpConfirmResponse, TotpDisable, TotpDisableResponse, TotpAdminReset, TotpAdminResetResponse,
              ServerCapabilities, PushDeviceRegister, PushDeviceRegisterAck, PushDeviceUnregister, UserChannelMute,
              UserMutesSync, UserMuteSet, PasswordChangeRequest, PasswordChangeResponse)

}  // namespace
}  // namespace orvane
