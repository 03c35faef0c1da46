/*
 * Reads and writes the poll tables through statements prepared on the database it is given, and
 * keeps no state of its own. Whole poll rows are selected with one column list and decoded by one
 * reader, so find, the per-message lookup and the expiry sweep share a layout. Results are built
 * in memory by merging the option rows with the vote rows.
 */
#include "server/channels/poll_store.h"

#include <limits>

#include "server/db/database.h"

namespace orvane::server::channels {

namespace {

// The vote count's range on the wire: an option stops counting at the largest value a uint16_t
// holds.
constexpr uint16_t COUNT_MAX = std::numeric_limits<uint16_t>::max();
// Every query of whole poll rows selects these, in this order.
#define POLL_COLUMNS "SELECT id, message_id, channel_id, creator_id, anonymous, multi_select, is_closed FROM polls "

// Column positions must follow POLL_COLUMNS: id, message id, channel, creator, then the three
// flags stored as integers, where any non-zero value reads as true.
PollRow read_poll(const Database::Statement& st) {
    return PollRow{st.col_u64(0),    st.col_u64(1),     st.col_u32(2),    st.col_u32(3),
                   st.col_int(4) != 0, st.col_int(5) != 0, st.col_int(6) != 0};
}

// Binds the key as the only parameter and reads only the first row. A failed prepare or no
// matching row gives nullopt.
std::optional<PollRow> one_poll(Database& db, const char* sql, uint64_t key) {
    auto st = db.prepare(sql);
    if (!st.valid()) return std::nullopt;
    st.bind_int64(1, static_cast<int64_t>(key));
    if (!st.step()) return std::nullopt;
    return read_poll(st);
}

}  // namespace

uint64_t insert_poll(Database& db, uint64_t message_id, uint32_t creator_id, const PollCreate& p,
                     int64_t expires_at, int64_t now) {
    auto poll = db.prepare(
        "INSERT INTO polls (message_id, channel_id, creator_id, question, anonymous, multi_select, expires_at, "
        "is_closed, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, 0, ?)");
    if (!poll.valid()) return 0;
    poll.bind_int64(1, static_cast<int64_t>(message_id));
    poll.bind_int64(2, p.channel_id);
    poll.bind_int64(3, creator_id);
    poll.bind_text(4, p.question);
    poll.bind_int(5, p.anonymous ? 1 : 0);
    poll.bind_int(6, p.multi_select ? 1 : 0);
    poll.bind_int64(7, expires_at);
    poll.bind_int64(8, now);
    if (!poll.execute()) return 0;
    // Read straight after the poll insert, before any option insert replaces the last inserted id.
    const auto poll_id = static_cast<uint64_t>(poll.last_insert_id());
    // One insert per option, with idx set to its position in the request, so the first option
    // given is 0. A failed option insert returns 0 and leaves the rows already written to the
    // caller's transaction.
    for (std::size_t i = 0; i < p.options.size(); ++i) {
        auto opt = db.prepare("INSERT INTO poll_options (poll_id, idx, text) VALUES (?, ?, ?)");
        opt.bind_int64(1, static_cast<int64_t>(poll_id));
        opt.bind_int64(2, static_cast<int64_t>(i));
        opt.bind_text(3, p.options[i]);
        if (!opt.execute()) return 0;
    }
    return poll_id;
}

std::optional<PollRow> find_poll(Database& db, uint64_t poll_id) {
    return one_poll(db, POLL_COLUMNS "WHERE id = ?", poll_id);
}

std::optional<PollRow> poll_of_message(Database& db, uint64_t message_id) {
    return one_poll(db, POLL_COLUMNS "WHERE message_id = ?", message_id);
}

std::vector<PollRow> due_polls(Database& db, int64_t now) {
    std::vector<PollRow> due;
    // expires_at > 0 leaves out polls that never expire, which are stored as 0. A poll expiring
    // exactly at `now` is due.
    auto st = db.prepare(POLL_COLUMNS "WHERE expires_at > 0 AND expires_at <= ? AND is_closed = 0");
    if (!st.valid()) return due;
    st.bind_int64(1, now);
    while (st.step()) due.push_back(read_poll(st));
    return due;
}

bool mark_poll_closed(Database& db, uint64_t poll_id) {
    auto st = db.prepare("UPDATE polls SET is_closed = 1 WHERE id = ?");
    st.bind_int64(1, static_cast<int64_t>(poll_id));
    return st.execute();
}

bool add_vote(Database& db, uint64_t poll_id, uint8_t option, uint32_t user_id, int64_t now) {
    // OR IGNORE drops a repeated (poll, option, member) row without failing the statement, so a
    // repeat still reports true.
    auto ins = db.prepare(
        "INSERT OR IGNORE INTO poll_votes (poll_id, option_idx, user_id, voted_at) VALUES (?, ?, ?, ?)");
    ins.bind_int64(1, static_cast<int64_t>(poll_id));
    ins.bind_int(2, option);
    ins.bind_int64(3, user_id);
    ins.bind_int64(4, now);
    return ins.execute();
}

bool remove_vote(Database& db, uint64_t poll_id, uint8_t option, uint32_t user_id) {
    auto del = db.prepare("DELETE FROM poll_votes WHERE poll_id = ? AND option_idx = ? AND user_id = ?");
    del.bind_int64(1, static_cast<int64_t>(poll_id));
    del.bind_int(2, option);
    del.bind_int64(3, user_id);
    return del.execute();
}

bool clear_votes(Database& db, uint64_t poll_id, uint32_t user_id) {
    auto clear = db.prepare("DELETE FROM poll_votes WHERE poll_id = ? AND user_id = ?");
    clear.bind_int64(1, static_cast<int64_t>(poll_id));
    clear.bind_int64(2, user_id);
    return clear.execute();
}

std::vector<PollOption> poll_results(Database& db, uint64_t poll_id, bool anonymous) {
    std::vector<PollOption> options;
    // Options come first, in idx order, each starting at zero votes. The votes are then added to
    // them.
    auto opts = db.prepare("SELECT idx, text FROM poll_options WHERE poll_id = ? ORDER BY idx");
    if (!opts.valid()) return options;
    opts.bind_int64(1, static_cast<int64_t>(poll_id));
    while (opts.step())
        options.push_back(PollOption{static_cast<uint8_t>(opts.col_int(0)), opts.col_text(1), 0, {}});

    // If the votes cannot be read, the options go out with zero counts.
    auto votes = db.prepare("SELECT option_idx, user_id FROM poll_votes WHERE poll_id = ?");
    if (!votes.valid()) return options;
    votes.bind_int64(1, static_cast<int64_t>(poll_id));
    while (votes.step()) {
        const auto idx = static_cast<uint8_t>(votes.col_int(0));
        // Each vote is matched to its option by a linear scan. A vote whose index names no option
        // passes through uncounted.
        for (PollOption& o : options) {
            if (o.index != idx) continue;
            // Once an option's count reaches the cap, its later votes are skipped along with their
            // voter ids, so voter_ids never outgrows vote_count. An anonymous poll counts its
            // votes but keeps no ids.
            if (o.vote_count < COUNT_MAX) {
                ++o.vote_count;
                if (!anonymous) o.voter_ids.push_back(votes.col_u32(1));
            }
            break;
        }
    }
    return options;
}

}  // namespace orvane::server::channels
