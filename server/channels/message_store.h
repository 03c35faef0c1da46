// The channel message store: the rows of plaintext channels' messages, their
// attachments, reactions and signatures. Holds the database, the reader
// threads and the first message not yet in the search index (filled once per
// pass, search_index_fill.h); no cache, no lock. Main thread only; each reader thread reads through a store of its own over its own
// read-only connection (read_worker.h).
//
// Results of writes say that the statement ran, not that a row changed: an
// edit, deletion or reaction removal of a message that does not exist still
// reports true. Callers that need existence look the message up first
// (get_message_info). Reads that fail give the neutral answer (0, not found).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/protocol/channel_records.h"
#include "common/protocol/shared_records.h"
#include "server/channels/read_marker_store.h"
#include "server/channels/search_index_fill.h"
#include "server/core/server_fwd.h"

namespace orvane::server {

class MessageStore {
public:
    struct MessageInfo {
        uint32_t user_id = 0;
        uint32_t channel_id = 0;
        int64_t timestamp = 0;  // ms
        bool found = false;
    };

    explicit MessageStore(Database& db);
    ~MessageStore();
    MessageStore(const MessageStore&) = delete;
    MessageStore& operator=(const MessageStore&) = delete;

    // The new message's id; 0 on any failure (a reply naming no row is one).
    // A reply-to id of 0 is stored as NULL.
    uint64_t store_message(uint32_t channel_id, uint32_t user_id, const std::string& content, int64_t timestamp_ms,
                           uint64_t reply_to_id, uint64_t forwarded_from_id, uint32_t forwarded_from_channel,
                           const std::string& forwarded_from_username);
    // Marks the message as posted through an incoming webhook under `name`,
    // the author shown instead of the account's. True when the statement ran.
    bool set_webhook_name(uint64_t message_id, const std::string& name);
    // An empty signature part deletes the message's signature; otherwise the
    // row is inserted or replaced.
    void set_signature(uint64_t message_id, const MessageSignature& signature);
    // Largest id of a live message of the channel; 0 for none.
    uint64_t get_max_message_id(uint32_t channel_id);
    // Live messages of the channel with an id above `after_id`.
    uint32_t count_messages_since(uint32_t channel_id, uint64_t after_id);
    void add_attachment(uint64_t message_id, uint64_t media_id);

    // Soft deletion; when it ran, the message's current reactions are
    // soft-removed with the same time. True when the first statement ran.
    bool delete_message(uint64_t message_id, int64_t time_ms);
    // Does not look at deleted_at: callers check the message is live.
    bool edit_message(uint64_t message_id, const std::string& content, int64_t time_ms);
    // A live message's author, channel and time; found false otherwise.
    MessageInfo get_message_info(uint64_t message_id);
    // The channel of a live or soft-deleted message; 0 when no row has the id.
    uint32_t find_message_channel(uint64_t message_id);
    // Channels with a live message that has the media item attached, each
    // once, in no set order.
    std::vector<uint32_t> channels_showing_media(uint64_t media_id);
    struct AuthoredText {
        std::string content;
        std::string author_name;  // the author's user name
    };
    // The text of a live message of the channel with its author's name;
    // nothing when there is none (or the author row is gone).
    std::optional<AuthoredText> get_live_text(uint64_t message_id, uint32_t channel_id);
    struct ShownMessage {
        bool failed = false;  // the statement could not be prepared
        bool found = false;
        uint32_t user_id = 0;
        std::string author_name;  // the webhook's display name for a webhook post
        std::string content;
    };
    // A live message of the channel as its readers see it: the evidence of a
    // report.
    ShownMessage get_shown_message(uint64_t message_id, uint32_t channel_id);
    // Pins the message for `pinned_by`, or unpins it when that is 0, where it
    // is in `channel_id` (deleted or not). True only when a row was updated.
    bool set_pinned(uint64_t message_id, uint32_t channel_id, uint32_t pinned_by);

    // Revives a removed reaction, then inserts it unless it exists. True when
    // the insert ran: for a new, a revived and an already current reaction.
    bool add_reaction(uint64_t message_id, uint32_t user_id, const std::string& emoji_id, int64_t time_ms);
    bool remove_reaction(uint64_t message_id, uint32_t user_id, const std::string& emoji_id, int64_t time_ms);
    // Whether a reaction with `emoji_id` keeps the message within its distinct
    // emoji (reaction_emoji_fits over its current reactions); false when the
    // count cannot be read.
    bool emoji_fits(uint64_t message_id, const std::string& emoji_id);

    // ---- Page extras (message_extras.cpp, message_post_refs.cpp) ----
    // A page costs a fixed number of statements whatever its size: one batch
    // each for attachments (their links, then their files from the media
    // store), reactions and signatures, then one post-reference
    // pass. The batches are uncached (their text varies with the page size)
    // and name at most message_sql::MAX_IN_LIST ids per statement. An empty
    // page runs none.

    using AttachmentMap = std::unordered_map<uint64_t, std::vector<AttachmentInfo>>;
    using ReactionMap = std::unordered_map<uint64_t, std::vector<ReactionInfo>>;
    using SignatureMap = std::unordered_map<uint64_t, MessageSignature>;

    // Fills attachments, reactions, signature and post references in place;
    // a message without an entry keeps what it had.
    void attach_page_extras(std::vector<TextMessageBroadcast>& page);
    // Resolves the >>id references of each message to live messages of the
    // same channel. No reference at all leaves every message untouched, and
    // so does a database failure.
    void attach_post_refs(std::span<TextMessageBroadcast> messages);
    // Attachments in the order they were attached; a deleted media row drops
    // its attachment.
    AttachmentMap get_attachments_batch(const std::vector<uint64_t>& message_ids);
    // Current reactions per message: entries in ascending emoji id, users in
    // the order they reacted.
    ReactionMap get_reactions_batch(const std::vector<uint64_t>& message_ids);
    SignatureMap get_signatures_batch(const std::vector<uint64_t>& message_ids);
    // Single-message forms (cached statements): attachments in row-id order.
    std::vector<AttachmentInfo> get_attachments(uint64_t message_id);
    // How many get_attachments would return, with no thumbnail read.
    std::size_t count_attachments(uint64_t message_id);
    std::vector<ReactionInfo> get_reactions(uint64_t message_id);

    // ---- Pages and event feeds (message_pages.cpp, message_feeds.cpp) ----
    static constexpr uint16_t HISTORY_PAGE_MAX = 100;
    static constexpr uint16_t SINCE_PAGE_DEFAULT = 100;
    static constexpr uint16_t SINCE_PAGE_MAX = 500;
    static constexpr uint16_t FEED_DEFAULT = 1000;

    // The newest live messages strictly older than `before_ms` (0: no bound),
    // oldest first, with extras; at most HISTORY_PAGE_MAX, none for limit 0.
    // Equal times are ordered by id. A full page whose oldest time is shared
    // by older messages left out also carries those (up to HISTORY_PAGE_MAX
    // more), so paging back with `before_ms` = that time skips nothing.
    // A page past one frame's bytes (page_budget.h) ends early at a change of
    // time, so paging back still skips nothing; its first message always goes.
    // Here and in the since pages a message no frame can carry (broadcast_size.h)
    // is left out, and the page reads on past it as if it were not there.
    std::vector<TextMessageBroadcast> get_history(uint32_t channel_id, int64_t before_ms, uint16_t limit);
    // Live messages with an id above `after_id`, ascending, with extras;
    // limit 0 means SINCE_PAGE_DEFAULT, at most SINCE_PAGE_MAX. A page past one
    // frame's bytes ends early (its first message always goes) and sets *cut.
    std::vector<TextMessageBroadcast> get_messages_since(uint32_t channel_id, uint64_t after_id, uint16_t limit,
                                                         bool* cut = nullptr);
    // The channel's pinned live messages, newest first (shares of a time in
    // whatever order the store gives), each with the replied-to text whole
    // and no edit time, without extras; the newest that fit one frame.
    // Nothing when the statement cannot be prepared.
    std::optional<std::vector<TextMessageBroadcast>> get_pinned(uint32_t channel_id);

    // Changes strictly after `since_ms`, oldest first; limit 0 means
    // FEED_DEFAULT. An edit event carries the message's current text and
    // signature; a deleted message gives only its delete event.
    std::vector<MessageEditEvent> get_edits_since(uint32_t channel_id, int64_t since_ms, uint16_t limit);
    std::vector<MessageDeleteEvent> get_deletes_since(uint32_t channel_id, int64_t since_ms, uint16_t limit);
    std::vector<ReactionEvent> get_reactions_added_since(uint32_t channel_id, int64_t since_ms, uint16_t limit);
    std::vector<ReactionEvent> get_reactions_removed_since(uint32_t channel_id, int64_t since_ms, uint16_t limit);
    // Keeps the events of the four feeds' lists (each read with FEED_DEFAULT
    // rows after `since_ms`) that fit one frame, earliest first across the
    // lists. When events are left out, or a list is full, `server_time` moves
    // back to where the next request (since = server_time) resumes, so
    // nothing is skipped; an event may then come twice.
    static void cut_events_page(ChannelEventsSinceResponse& page, int64_t since_ms);

    // ---- Search (message_search.cpp) ----
    static constexpr uint16_t SEARCH_MAX_HITS = 100;

    // The member's text as one FTS5 phrase: quoted, its own quotes doubled,
    // so operators, column filters and prefix marks are plain words.
    static std::string search_phrase(std::string_view query);
    // Live messages whose text holds `phrase` (always bound), best rank
    // first, at most min(limit, SEARCH_MAX_HITS) and as many as one frame
    // holds (page_budget.h), each with its attachments and current reactions. `channel_id` non-zero searches that channel
    // (a cached statement); 0 searches `channel_ids` (uncached, the ids
    // spliced in as integers). Nothing when the statement cannot be prepared.
    std::optional<std::vector<TextMessageBroadcast>> search(const std::string& phrase, uint32_t channel_id,
                                                            const std::vector<uint32_t>& channel_ids, uint16_t limit);

    // ---- Removal for good (message_removal.cpp) ----
    // Deletes every row of the channel, soft-deleted ones included, and then
    // orphaned reactions anywhere, as one unit. The count of live messages the
    // channel held; nothing when the delete did not complete (nothing gone).
    std::optional<uint32_t> purge_channel(uint32_t channel_id);
    // Deletes every row of the channel and nothing else, within the caller's
    // transaction (no count, no orphan sweep); true when the statement ran.
    bool delete_channel_rows(uint32_t channel_id);
    // Reactions, attachment links, then the messages themselves of every
    // message older than `cutoff_ms` (its posting time), in any channel and
    // state. A failed step leaves its rows for the next run.
    void delete_messages_before(int64_t cutoff_ms);

    // ---- The reader threads (read_worker.h) ----
    // Started once the main loop's wake exists; stopped before the
    // connections and the database go. Null while not running.
    void start_read_worker(const std::string& db_path, std::function<void()> wake);
    void stop_read_worker();
    ReadWorker* read_worker() { return read_worker_.get(); }

    // The authors' read markers moved by the pass's posts (read_marker_store.h).
    channels::AuthorReadMarkers& author_markers() { return author_markers_; }

private:
    Database& db_;
    SearchIndexFill index_;
    channels::AuthorReadMarkers author_markers_;  // after index_: its deferred write runs second
    std::unique_ptr<ReadWorker> read_worker_;
};

}  // namespace orvane::server
