// The account store: the one owner of the `users` table. Every read and write
// of a row goes through these functions, except:
// - the profile columns avatar_data, bio, flair, banner_data and banner_rev,
//   which social/profile_store reads and writes;
// - JOINs that only read a username for display, which stay with their query;
// - schema code and migrations.
// Reads over many rows at once are in account_store_lists.h.
// This store owns id, username, password_hash, created_at, auth_version,
// presence, status_text, last_ip, last_seen_at, failed_logins_since,
// last_failed_login_at, login_history_enabled, disabled, pending_approval and
// rules_accepted_version, and the insertion and deletion of rows.
//
// Main thread only; holds nothing but the database it is given. Readers treat
// NULL in disabled, pending_approval, presence, last_ip and last_seen_at as 0
// or empty. Times: created_at and last_failed_login_at are ms since the
// epoch, last_seen_at is seconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/protocol/moderation_records.h"
#include "server/core/server_fwd.h"

namespace orvane::server::accounts {

// A read by key. `failed` is set when the statement could not be prepared (a
// database error); otherwise an empty `row` means there is no such account.
template <class T>
struct Lookup {
    bool failed = false;
    std::optional<T> row;
};

// ---- names and ids ----

// The account named exactly `username` (case counts).
Lookup<uint32_t> find_by_name(Database& db, std::string_view username);
// The same as an id: 0 when there is none or on failure.
uint32_t id_by_name(Database& db, std::string_view username);
// The oldest account whose name matches ignoring ASCII case (mentions); 0 when none.
uint32_t id_by_name_nocase(Database& db, std::string_view username);
Lookup<std::string> find_username(Database& db, uint32_t user_id);
// Empty when there is no such account or on failure.
std::string username_of(Database& db, uint32_t user_id);
// True only when the lookup ran and found no account: asked before a write
// whose foreign key would refuse an id a member named, so that refusal is not
// logged as a database failure. A lookup that fails lets the write go on and report.
bool missing(Database& db, uint32_t user_id);

// ---- creation, approval, deletion ----

enum class Write { Ran, Failed, NotPrepared };

struct Created {
    Write outcome = Write::NotPrepared;
    uint32_t user_id = 0;  // when Ran
};
// A new row with auth version 2; `created_at` in ms. The caller checks the name.
Created insert_account(Database& db, std::string_view username, std::string_view password_hash, int64_t created_at);
// As insert_account, but disabled from the start: an account that authors
// what the server itself posts and that nobody logs in to.
Created insert_disabled_account(Database& db, std::string_view username, std::string_view password_hash,
                                int64_t created_at);

struct Standing {
    std::string username;
    bool disabled = false;
    bool pending = false;  // awaiting an administrator's approval
};
// Nothing when the row is missing or the statement cannot be prepared.
std::optional<Standing> standing(Database& db, uint32_t user_id);
// Pending accounts, oldest first; empty when the query cannot be prepared.
std::vector<PendingUserInfo> pending_accounts(Database& db);
// True when the statement ran (registration sets it inside its transaction).
bool mark_pending(Database& db, uint32_t user_id);
// Sets or clears the disabled flag; true when the statement ran (an unknown
// id changes no row and still counts).
bool set_disabled(Database& db, uint32_t user_id, bool disabled);
// True when the row's flag was cleared.
bool clear_pending(Database& db, uint32_t user_id);
// True when the row was deleted. Rows of other tables that name the account
// without a cascade make it fail; the caller holds the transaction.
bool delete_account(Database& db, uint32_t user_id);

// ---- credentials ----

struct Credentials {
    uint32_t user_id = 0;
    std::string password_hash;  // the caller wipes it when done
    int32_t auth_version = 1;   // NULL reads as 1
};
Lookup<Credentials> credentials_by_name(Database& db, std::string_view username);
Lookup<std::string> password_hash_of(Database& db, uint32_t user_id);
// Stores the hash with auth version 2; true only when the row now holds it.
bool store_password_hash(Database& db, uint32_t user_id, std::string_view hash);

// ---- visits, counters and presence ----

// The row as the previous visit left it, read when a session starts.
struct Visit {
    std::string last_ip;
    int64_t last_seen_at = 0;  // seconds
    uint32_t failed_logins_since = 0;
    int64_t last_failed_login_at = 0;
    int64_t created_at = 0;
    uint32_t rules_accepted_version = 0;
    bool login_history_enabled = false;
};
// Nothing when the row is missing or the statement cannot be prepared.
std::optional<Visit> previous_visit(Database& db, uint32_t user_id);
// The start of a visit in one write: the failure count cleared, the address
// and `now_s` stored, and with `reset_presence` the presence and status text
// cleared. A failure is logged by the database layer; the login goes on.
void start_visit(Database& db, uint32_t user_id, std::string_view address, int64_t now_s, bool reset_presence);
// The end of a visit: `now_s` as the last time seen.
void end_visit(Database& db, uint32_t user_id, int64_t now_s);
// One more wrong password since the last login, at `now_ms`.
void count_failed_login(Database& db, uint32_t user_id, int64_t now_ms);
void set_presence(Database& db, uint32_t user_id, int64_t presence, std::string_view status_text);

// False for an unknown account or on failure.
bool login_history_enabled(Database& db, uint32_t user_id);
void set_login_history_enabled(Database& db, uint32_t user_id, bool enabled);

// The server rules version the member accepted last.
void set_rules_accepted_version(Database& db, uint32_t user_id, uint32_t version);

}  // namespace orvane::server::accounts
