// The thread store: threads hung on channel messages, their messages,
// subscriptions and reactions. Holds the database and the first message not
// yet in the search index (filled once per pass, search_index_fill.h); used on
// that connection's thread only (the main one, or a reader's over its
// read-only connection for history pages).
//
// Results of writes say that the statement ran, not that a row changed.
// Readers never report a database failure: a statement that cannot be
// prepared or stepped reads as no row, 0 or an empty list. Who may do what is
// the handlers' business.
//
// Cascades the tables carry: deleting a thread takes its messages and
// subscriptions, and with the messages their reactions, attachment links and
// search entries (triggers keep thread_messages_fts exact once filled). A thread goes
// with its channel and with the outright deletion of its parent message row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "common/protocol/shared_records.h"
#include "common/protocol/thread_records.h"
#include "server/channels/search_index_fill.h"
#include "server/core/server_fwd.h"

namespace orvane::server {

class ThreadManager {
public:
    // (thread id, channel id)
    using ThreadRef = std::pair<uint64_t, uint32_t>;

    static constexpr std::size_t LIST_MAX = 200;
    static constexpr std::size_t LIST_ARCHIVED_MAX = 100;
    static constexpr uint32_t HISTORY_MAX = 100;

    struct ThreadInfo {
        uint64_t id = 0;
        uint32_t channel_id = 0;
        uint64_t parent_message_id = 0;
        std::string title;
        uint32_t creator_id = 0;
        int64_t created_at = 0;        // ms
        int64_t last_activity_at = 0;  // ms
        bool is_temporary = false;
        bool is_archived = false;
        bool found = false;
    };

    struct ThreadMessageInfo {
        uint32_t user_id = 0;
        uint64_t thread_id = 0;
        int64_t timestamp = 0;  // ms
        std::string content;
        bool found = false;
    };

    struct SweepResult {
        std::vector<ThreadRef> archived;
        std::vector<ThreadRef> deleted;
    };

    explicit ThreadManager(Database& db);
    ThreadManager(const ThreadManager&) = delete;
    ThreadManager& operator=(const ThreadManager&) = delete;

    // ---- Threads (thread_manager.cpp) ----
    // The new id; 0 on failure (a parent or channel without a row is one).
    uint64_t create_thread(uint32_t channel_id, uint64_t parent_message_id, const std::string& title,
                           uint32_t creator_id, bool is_temporary, int64_t now_ms);
    bool delete_thread(uint64_t thread_id);
    bool archive_thread(uint64_t thread_id);
    // Also sets the last activity to `now_ms`.
    bool unarchive_thread(uint64_t thread_id, int64_t now_ms);
    void update_activity(uint64_t thread_id, int64_t time_ms);
    // Archives the open threads hung on the channel message; sends nothing.
    void archive_threads_for_message(uint64_t message_id);
    ThreadInfo get_thread_info(uint64_t thread_id);
    // Open threads of the channel.
    int get_channel_thread_count(uint32_t channel_id);
    // Open threads first, each group most recently active first; at most
    // LIST_MAX, of which at most LIST_ARCHIVED_MAX archived.
    std::vector<ThreadInfo> get_channel_threads(uint32_t channel_id, bool include_archived);
    int get_reply_count(uint64_t thread_id);
    // Empty when the account row is gone.
    std::string get_creator_username(uint32_t user_id);
    // Open threads idle for more than `idle_hours` before `now_ms`: temporary
    // ones are deleted, the others archived, one statement each; a thread whose
    // statement failed stays in its list. Nothing for hours of 0 or less.
    SweepResult sweep_expired(int32_t idle_hours, int64_t now_ms);

    // ---- Thread messages (thread_manager_messages.cpp) ----
    // The new id; 0 on failure. A reply-to id of 0 is stored as NULL.
    uint64_t store_message(uint64_t thread_id, uint32_t user_id, const std::string& content, int64_t timestamp_ms,
                           uint64_t reply_to_id);
    bool edit_message(uint64_t message_id, const std::string& content, int64_t edited_at_ms);
    bool delete_message(uint64_t message_id);
    ThreadMessageInfo get_message_info(uint64_t message_id);
    // The newest messages strictly older than `before_ms` (0: no bound), at
    // most min(limit, HISTORY_MAX), oldest first. A reply resolves only to a
    // message of the same thread; its text is cut as channel replies are.
    // A page past one frame's bytes (page_budget.h) ends early at a change of
    // time, so paging back skips nothing; its newest message always goes. A
    // message no frame can carry is left out and read on past.
    std::vector<ThreadMessageBroadcast> get_history(uint64_t thread_id, int64_t before_ms, uint32_t limit);
    void add_attachment(uint64_t message_id, uint64_t media_id);
    std::vector<AttachmentInfo> get_attachments(uint64_t message_id);

    // ---- Reactions and subscriptions (thread_manager_subscriptions.cpp) ----
    // Adding an existing reaction, or removing an absent one, succeeds and
    // changes nothing.
    bool add_reaction(uint64_t message_id, uint32_t user_id, const std::string& emoji_id, int64_t now_ms);
    bool remove_reaction(uint64_t message_id, uint32_t user_id, const std::string& emoji_id);
    // Whether a reaction with `emoji_id` keeps the message within its distinct
    // emoji (reaction_emoji_fits); false when the count cannot be read.
    bool emoji_fits(uint64_t message_id, const std::string& emoji_id);
    std::vector<ReactionInfo> get_reactions(uint64_t message_id);
    // Unmuted when new; an existing subscription keeps its mute flag.
    void subscribe(uint64_t thread_id, uint32_t user_id);
    void unsubscribe(uint64_t thread_id, uint32_t user_id);
    bool is_subscribed(uint64_t thread_id, uint32_t user_id);
    bool is_muted(uint64_t thread_id, uint32_t user_id);
    // Changes an existing subscription only: muting never subscribes.
    void set_muted(uint64_t thread_id, uint32_t user_id, bool muted);
    std::vector<uint32_t> get_subscribers(uint64_t thread_id);
    // Subscribers that are not muted.
    std::vector<uint32_t> get_notifiable_subscribers(uint64_t thread_id);

private:
    // Runs a cached statement whose parameters are all integers.
    bool run(const char* sql, std::initializer_list<int64_t> values);
    // First column of the first row as an integer; 0 without a row.
    int64_t read_int(const char* sql, std::initializer_list<int64_t> values);
    // First column of every row as a user id.
    std::vector<uint32_t> read_user_ids(const char* sql, uint64_t thread_id);

    Database& db_;
    SearchIndexFill index_;
};

}  // namespace orvane::server
