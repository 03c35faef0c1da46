// End-to-end encrypted direct messages: conversations with their participants
// and the ciphertext copies that wait for each recipient's acknowledgement.
// Holds nothing but the database.
//
// The server never sees plaintext here: ciphertext and wrapped group keys are
// stored exactly as the clients sent them and never examined. A direct
// message's id is the id of one recipient's pending copy. Conversations,
// participants and read receipts are never deleted.
//
// Used on its connection's thread only: the main one, or a reader's over its
// read-only connection for thread history pages.
#pragma once

#include <cstddef>
#include <climits>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/protocol/dm_records.h"
#include "common/protocol/dm_thread_records.h"
#include "common/protocol/shared_records.h"
#include "server/core/server_fwd.h"

namespace orvane::server {

class DmRelay {
public:
    struct CreateResult {
        bool success = false;
        uint64_t conversation_id = 0;  // 0 on failure
        std::string error;             // empty on success
    };

    // How far one participant has read a conversation.
    struct ReadReceipt {
        uint32_t user_id = 0;
        uint64_t last_read_msg = 0;
    };

    // AES-GCM's nonce and tag alone take 28 bytes: anything shorter is plaintext.
    static constexpr std::size_t MIN_CIPHERTEXT_BYTES = 28;
    // A sealed message of at most 64 KiB: the plaintext bound plus the same
    // nonce and tag.
    static constexpr std::size_t MAX_PLAINTEXT_BYTES = 64 * 1024;
    static constexpr std::size_t MAX_CIPHERTEXT_BYTES = MAX_PLAINTEXT_BYTES + MIN_CIPHERTEXT_BYTES;
    // Unacknowledged copies one recipient may hold; a send past it is refused,
    // so nobody can bury a member under copies it must replay at every login.
    static constexpr int64_t MAX_PENDING_PER_RECIPIENT = 10000;

    // Where a login replay stands: copies are replayed in (timestamp, id)
    // order, and only those up to `last_id` (what waited at login).
    struct PendingCursor {
        int64_t after_time = INT64_MIN;
        uint64_t after_id = 0;
        uint64_t last_id = 0;
    };

    // What every thread request looks up first.
    struct DmThreadRef {
        uint64_t conversation_id = 0;
        uint32_t creator_id = 0;
        bool found = false;
    };

    explicit DmRelay(Database& db) : db_(db) {}
    DmRelay(const DmRelay&) = delete;
    DmRelay& operator=(const DmRelay&) = delete;

    // The access check of a conversation.
    bool is_participant(uint64_t conversation_id, uint32_t user_id);
    // Every participant of the conversation, the caller included.
    std::vector<uint32_t> get_participants(uint64_t conversation_id);
    // A one-on-one conversation the two share; 0 when none.
    uint64_t find_one_on_one(uint32_t a, uint32_t b);

    // A conversation of the creator and `member_ids`; a group when more than
    // one member is named. `group_keys[i]` is stored for member i of a group
    // (none past the list's end, none for the creator); a one-on-one stores no
    // key, and an existing one is returned with the keys ignored. A member
    // named twice keeps its first row. All or nothing.
    CreateResult create_conversation(uint32_t creator_id, const std::vector<uint32_t>& member_ids,
                                     const std::vector<std::vector<uint8_t>>& group_keys);

    // One recipient's copy of a message, `timestamp` in ms; the new pending id,
    // 0 when it was not stored.
    uint64_t store_pending(uint64_t conversation_id, uint32_t sender_id, uint32_t recipient_id,
                           const std::vector<uint8_t>& ciphertext, int64_t timestamp);
    // The recipient's unacknowledged copies; -1 when they cannot be counted.
    int64_t count_pending(uint32_t recipient_id);
    // The id of the recipient's newest copy; 0 when none.
    uint64_t last_pending_id(uint32_t recipient_id);
    // The recipient's copies after `cursor`, as get_pending gives them and in
    // its order, each handed to `take` until it returns false. Rows are read
    // only as they are taken (an index walk, no sort).
    void visit_pending(uint32_t recipient_id, const PendingCursor& cursor,
                       const std::function<bool(DmDeliver&)>& take);
    // Drops the copy only when it belongs to `recipient_id`.
    void delete_pending(uint64_t pending_id, uint32_t recipient_id);

    // The conversation's one pinned flag, shared by every participant; false
    // only when the statement could not be prepared.
    bool set_pinned(uint64_t conversation_id, bool pinned);

    // The user's conversations, newest first, in two queries however many.
    std::vector<DmConversationDescriptor> get_conversations(uint32_t user_id);
    // The user's undelivered copies, oldest client time first; reply-to 0, no
    // attachments or reactions. Copies from deleted users are left out.
    std::vector<DmDeliver> get_pending(uint32_t user_id);
    // Empty when there is no such user.
    std::string get_username(uint32_t user_id);

    // Reactions and read positions (dm_relay_reactions.cpp). Message ids are not
    // checked against the pending copies, which may be gone already. Each
    // writer is false only when its statement could not be prepared.
    //
    // A reaction already there is kept as it is.
    bool add_reaction(uint64_t conversation_id, uint64_t dm_message_id, uint32_t user_id,
                      const std::string& emoji_id, int64_t now_ms);
    // Only the user's own reaction goes; the conversation is not matched.
    bool remove_reaction(uint64_t dm_message_id, uint32_t user_id, const std::string& emoji_id);
    // Whether a reaction with `emoji_id` keeps the message within its distinct
    // emoji (reaction_emoji_fits); false when the count cannot be read.
    bool emoji_fits(uint64_t dm_message_id, const std::string& emoji_id);
    // A read position only grows: an older id leaves the stored one.
    bool record_read_position(uint64_t conversation_id, uint32_t user_id, uint64_t last_read_msg);

    // The message's reactions, one entry per emoji (by emoji id), reacting
    // users in row order.
    std::vector<ReactionInfo> get_reactions(uint64_t dm_message_id);
    // Every participant's read position in the conversation, the reader's own
    // included.
    std::vector<ReadReceipt> get_read_receipts(uint64_t conversation_id);

    // ---- Direct-message threads (dm_relay_threads.cpp) ----
    // Messages are ciphertext stored as sent, deleted only with their thread.
    DmThreadRef get_thread(uint64_t thread_id);
    // The new id; 0 when nothing was stored. `now` (ms) is both the creation
    // and the last activity time.
    uint64_t create_thread(uint64_t conversation_id, uint64_t parent_dm_message_id, const std::string& title,
                           uint32_t creator_id, int64_t now);
    // Takes the thread's messages with it.
    bool delete_thread(uint64_t thread_id);
    // Most recently active first, with creator names (empty when the account
    // is gone) and message counts; nothing when the statement cannot run.
    std::optional<std::vector<DmThreadDescriptor>> get_threads(uint64_t conversation_id);
    // The new id; 0 when nothing was stored. A reply-to id of 0 is stored as 0.
    uint64_t store_thread_message(uint64_t thread_id, uint32_t sender_id, const std::vector<uint8_t>& ciphertext,
                                  int64_t timestamp, uint64_t reply_to_id);
    void touch_thread(uint64_t thread_id, int64_t time_ms);
    // The newest `limit` messages strictly before `before` (0 or less: no
    // bound), oldest first; messages of deleted accounts are left out. A page
    // past one frame's bytes (page_budget.h) ends early at a change of time,
    // so paging back skips nothing; its newest message always goes.
    std::vector<DmThreadMessageBroadcast> get_thread_messages(uint64_t thread_id, uint64_t conversation_id,
                                                              int64_t before, uint16_t limit);

private:
    Database& db_;
};

}  // namespace orvane::server
