// The real binary over TLS: a member turns on one-time codes with codes the
// test computes from the secret the server hands out, then logs in again with
// a code, with a recovery code (once only) and with a remembered device.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/crypto/base32.h"
#include "common/crypto/totp.h"
#include "common/protocol/auth_records.h"
#include "common/protocol/message_type.h"
#include "tests/support/client_records.h"
#include "tests/support/e2e_member.h"
#include "tests/support/e2e_server.h"
#include "tests/support/test_client.h"

namespace orvane::test {
namespace {

// Both constants are shared by every login in the test, so the same account is used from enrolment
// to the last refusal.
const std::string NAME = "alice";
const std::string CREDENTIAL = "4f1c0de5a1ce";

// The authenticator's code `offset_s` from now.
uint32_t code_of(const std::string& secret, int64_t offset_s = 0) {
    // Wall-clock seconds since the epoch, matching the server's time base for one-time codes.
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
    // The base32 secret is decoded, then a 6-digit code is computed with a 30-second step; for
    // example, at now = 1000 an offset of 30 gives time 1030, which is step 34 instead of step 33.
    return static_cast<uint32_t>(crypto::compute_totp(crypto::base32_decode(secret), now + offset_s, 30, 6));
}

class TwoFactorE2E : public E2eServer {
protected:
    void SetUp() override { start_with_default_limits(); }

    // Waits for the challenge, echoes its pending_token together with either a code or a recovery
    // code and the remember flag, then waits for the result; an empty optional means no challenge
    // arrived.
    std::optional<Auth2faResult> answer(TestClient& c, uint32_t code, const std::string& recovery, bool remember) {
        auto challenge = await<Auth2faRequired>(c, MessageType::Auth2faRequired);
        if (!challenge) return std::nullopt;
        send_record(c, MessageType::Auth2faVerify, Auth2faVerify{challenge->pending_token, code, recovery, remember});
        return await<Auth2faResult>(c, MessageType::Auth2faResult);
    }
};

TEST_F(TwoFactorE2E, EnrolThenLogInWithCodeRecoveryCodeAndRememberedDevice) {
    std::string secret;
    std::vector<std::string> recovery;
    {
        TestClient c;
        ASSERT_TRUE(connect(c, server));
        auto reg = register_user(c, NAME, CREDENTIAL);
        ASSERT_TRUE(reg && reg->success) << (reg ? reg->message : server.output());
        auto in = login(c, NAME, CREDENTIAL);
        ASSERT_TRUE(in && in->success) << (in ? in->error : server.output());

        // The setup request carries an empty payload.
        c.send_frame(static_cast<uint16_t>(MessageType::TotpSetupRequest), BinaryWriter{});
        auto setup = await<TotpSetupResponse>(c, MessageType::TotpSetupResponse);
        ASSERT_TRUE(setup && !setup->secret.empty()) << (setup ? setup->otpauth_uri : server.output());
        secret = setup->secret;
        // The provisioning URI must embed the same secret that was returned separately.
        EXPECT_NE(setup->otpauth_uri.find("secret=" + secret), std::string::npos) << setup->otpauth_uri;

        // Enrolment is confirmed with the code for the current step, and the confirmation returns
        // exactly ten recovery codes.
        send_record(c, MessageType::TotpConfirm, TotpConfirm{code_of(secret)});
        auto confirm = await<TotpConfirmResponse>(c, MessageType::TotpConfirmResponse);
        ASSERT_TRUE(confirm && confirm->success) << (confirm ? confirm->message : server.output());
        recovery = confirm->recovery_codes;
        ASSERT_EQ(recovery.size(), 10u);
    }

    // A code: the confirming code's step is spent, the next step's is not.
    {
        TestClient c;
        ASSERT_TRUE(connect(c, server));
        ASSERT_TRUE(send_login(c, NAME, CREDENTIAL));
        // A code 30 s ahead is accepted here, so the server tolerates at least one step of forward
        // drift.
        auto r = answer(c, code_of(secret, 30), "", false);
        ASSERT_TRUE(r && r->success) << (r ? r->error : server.output());
        EXPECT_FALSE(r->session_token.is_zero());
        // A login with a one-time code reports 0xFFFFFFFF here, whereas a recovery-code login
        // reports the remaining count.
        EXPECT_EQ(r->recovery_codes_left, 0xFFFFFFFFu);
    }

    // A recovery code, remembering this device.
    std::string device;
    {
        TestClient c;
        ASSERT_TRUE(connect(c, server));
        ASSERT_TRUE(send_login(c, NAME, CREDENTIAL));
        // Code 0 together with a recovery code uses the recovery path; one code is consumed (10 to
        // 9), and remember asks for a 64-character device token.
        auto r = answer(c, 0, recovery[0], true);
        ASSERT_TRUE(r && r->success) << (r ? r->error : server.output());
        EXPECT_EQ(r->recovery_codes_left, 9u);
        EXPECT_TRUE(r->remember);
        device = r->device_token;
        ASSERT_EQ(device.size(), 64u);
    }

    // The remembered device skips the second factor.
    {
        TestClient c;
        ASSERT_TRUE(connect(c, server));
        // The device token from the previous block is passed as the fourth argument of send_login.
        ASSERT_TRUE(send_login(c, NAME, CREDENTIAL, device));
        // Unrelated frames are skipped until either a login response or a challenge arrives; each
        // wait lasts 10 s, and an empty result ends the loop and fails the next assertion.
        auto frame = c.await_frame(10000);
        while (frame && frame->type != static_cast<uint16_t>(MessageType::AuthLoginResponse) &&
               frame->type != static_cast<uint16_t>(MessageType::Auth2faRequired))
            frame = c.await_frame(10000);
        ASSERT_TRUE(frame) << server.output();
        ASSERT_EQ(frame->type, static_cast<uint16_t>(MessageType::AuthLoginResponse)) << "challenged despite the device";
        AuthLoginResponse login;
        BinaryReader reader = frame->reader();
        ASSERT_TRUE(deserialize(reader, login));
        EXPECT_TRUE(login.success) << login.error;
    }

    // The used recovery code is refused the second time.
    {
        TestClient c;
        ASSERT_TRUE(connect(c, server));
        ASSERT_TRUE(send_login(c, NAME, CREDENTIAL));
        // The already used recovery[0] is sent again; the exact error, including its
        // remaining-tries count, is asserted.
        auto r = answer(c, 0, recovery[0], false);
        ASSERT_TRUE(r) << server.output();
        EXPECT_FALSE(r->success);
        EXPECT_EQ(r->error, "Wrong or used recovery code (4 tries left)");
    }

    // The log is checked after a clean stop, for the line written when enrolment was confirmed.
    EXPECT_EQ(server.stop(), 0);
    EXPECT_NE(server.stdout_text().find("[Auth] 2FA enabled for user: alice"), std::string::npos);
}

}  // namespace
}  // namespace orvane::test
