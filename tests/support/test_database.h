// A real SQLite database for tests, built by the server's own schema code in a
// temporary folder, and the few reads tests make of any database.
//
// A later change that tests a store holds a TestDatabase in its fixture,
// builds the store on db(), makes the members its rows point at with
// add_user(), and checks rows with scalar() and text(); the in-process server
// fixture (live_server.h) has its own file, read the same way.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "server/channels/channel_manager.h"
#include "server/db/database.h"
#include "tests/support/temp_dir.h"

namespace orvane::test {

using server::Database;

// The text channel every new database seeds, and every member joins at login.
inline constexpr uint32_t GENERAL = server::GENERAL_CHANNEL_ID;

// An account row written directly, for tests whose subject is not the
// account: each field as registration would leave it unless a test says
// otherwise. The default hash matches no password.
struct UserRow {
    std::string password_hash = "x";
    int auth_version = 2;       // the current hash scheme; 1 asks for the legacy password
    int64_t last_seen_at = 0;   // seconds
};

// Inserts an account named `name` (a test failure when the name is taken);
// its id.
uint32_t add_user(Database& db, const std::string& name, const UserRow& row = {});

// First column of the first row of `sql`. No row gives -1 (integer) or
// "<no row>" (text): never a count and rarely a stored value, so a missing row
// fails an assertion that expects zero or an empty text instead of passing it.
// A NULL column reads as 0 or "".
int64_t scalar(Database& db, const std::string& sql);
std::string text(Database& db, const std::string& sql);

// A valid stored password hash of one PBKDF2 round, so a test login costs
// almost nothing; `iterations` is only written into the text.
std::string cheap_hash(const std::string& secret, const std::string& iterations = "1");

// The first column of every row of `sql` on a raw connection (a file the
// server wrote); SQLite's error text in `error` when it fails.
std::vector<std::string> query_column(sqlite3* db, const std::string& sql, std::string& error);

// Opens `path` and creates or migrates the schema.
bool open_and_init(Database& db, const std::string& path);

// Every object definition and every row of every stored table, as text.
std::string snapshot(Database& db);

// FTS5's own checks of the channel-message index: the index is internally
// sound, and it matches the live messages exactly.
bool message_index_exact(Database& db);
// The same two checks of the thread-message index against thread_messages.
bool thread_index_exact(Database& db);
// Indexes the rows a test wrote into messages or thread_messages with its own
// SQL, as their stores do once per pass; rows already indexed are left alone.
// Needed before such rows are edited or deleted through a store or a cascade.
bool index_written_rows(Database& db);

class TestDatabase {
public:
    TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    bool ready() const { return ready_; }  // assert it in SetUp
    Database& db() { return *db_; }
    const TempDir& dir() const { return dir_; }
    uint32_t add_user(const std::string& name, const UserRow& row = {}) { return test::add_user(*db_, name, row); }

private:
    TempDir dir_;
    std::unique_ptr<Database> db_ = std::make_unique<Database>();
    bool ready_ = false;
};

}  // namespace orvane::test

// Server tests live in orvane::server::test (and orvane::server): the helpers
// are theirs unqualified.
namespace orvane::server::test {
using namespace ::orvane::test;
}  // namespace orvane::server::test
