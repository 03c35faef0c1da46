// Who may attach a media item to a message: its uploader anywhere, anyone
// a library GIF or an item shown in a channel they read, never into an
// encrypted target, and never an encrypted item of somebody else.
#include <gtest/gtest.h>

#include <string>

#include "server/media/attach_rights.h"
#include "tests/support/live_server.h"

namespace orvane::server::test {
namespace {

class AttachRightsTest : public LiveServer {
protected:
    // Inserts a one-byte media row for the given uploader. It returns the id through MAX(id),
    // which relies on ids growing with each insert.
    int64_t item(uint32_t user, bool encrypted = false) {
        exec("INSERT INTO media (filename, stored_path, mime_type, size_bytes, uploader_id, uploaded_at, is_encrypted) "
             "VALUES ('a.bin', 'p', 'application/octet-stream', 1, " + std::to_string(user) + ", 0, " +
             (encrypted ? "1" : "0") + ")");
        return scalar(*server.db, "SELECT MAX(id) FROM media");
    }
    // Posts a message in the channel and attaches the item to the newest message, so the item
    // counts as shown there.
    void show_in(uint32_t channel, uint32_t author, int64_t media_id) {
        exec("INSERT INTO messages (channel_id, user_id, content, timestamp) VALUES (" + std::to_string(channel) + ", " +
             std::to_string(author) + ", 'see', 0)");
        exec("INSERT INTO message_attachments (message_id, media_id) VALUES ((SELECT MAX(id) FROM messages), " +
             std::to_string(media_id) + ")");
    }
};

TEST_F(AttachRightsTest, WhoMayAttachWhat) {
    Peer owner = member("owner");
    Peer other = member("other");
    const uint32_t o = owner.session->user_id;
    const uint32_t hidden = channel("hidden", ChannelType::Text, true);

    const int64_t own = item(o, true);
    const int64_t gif = item(o);
    exec("INSERT INTO gif_library (media_id, filename) VALUES (" + std::to_string(gif) + ", 'a.gif')");
    const int64_t shown = item(o);
    show_in(GENERAL_CHANNEL_ID, o, shown);
    const int64_t secret = item(o);
    // "secret" is shown only in the hidden channel, which "other" cannot read.
    show_in(hidden, o, secret);
    const int64_t sealed = item(o, true);
    // "sealed" is both encrypted and listed in the GIF library, so the cases can show that listing
    // does not open somebody else's encrypted item.
    exec("INSERT INTO gif_library (media_id, filename) VALUES (" + std::to_string(sealed) + ", 'b.gif')");

    struct Case {
        const char* name;
        Peer* who;
        int64_t media_id;
        bool encrypted_target;
        bool allowed;
    };
    const Case cases[] = {
        {"own encrypted item into an encrypted target", &owner, own, true, true},
        {"a library GIF", &other, gif, false, true},
        {"a library GIF into an encrypted target", &other, gif, true, false},
        {"shown in a readable channel", &other, shown, false, true},
        {"shown only in a channel the member cannot see", &other, secret, false, false},
        {"somebody else's encrypted item, even listed", &other, sealed, false, false},
        {"no such item", &owner, 99999, false, false},
    };
    // SCOPED_TRACE labels any failure with the case name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The id 99999 matches no media row and must be refused rather than treated as an unknown
        // owner.
        EXPECT_EQ(media::can_attach_media(server, *c.who->session, static_cast<uint64_t>(c.media_id), c.encrypted_target),
                  c.allowed);
    }
}

}  // namespace
}  // namespace orvane::server::test
