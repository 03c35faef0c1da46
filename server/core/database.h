// The server's one connection to its SQLite file, shared by every store.
//
// Contract:
// - `open` sets the write-ahead log, foreign keys and a 5000 ms busy time-out;
//   `init_schema` then brings any earlier layout up to date (migrations.cpp).
// - Every `Database` method holds the recursive mutex for its whole run.
//   `Statement` operations take no lock: statements are stepped on the main
//   thread only.
// - `prepare` hands out statements from a cache of at most 512 entries keyed by
//   the exact SQL text. SQL built at run time is prepared with `cache = false`
//   and may splice only server-made integers and fixed fragments; every value
//   that came from a request goes through a binding.
// - Every `Statement` and `Transaction` must be gone before the `Database` is
//   closed or destroyed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace orvane::server {

class Database {
public:
    static constexpr std::size_t STATEMENT_CACHE_LIMIT = 512;
    static constexpr int BUSY_TIMEOUT_MS = 5000;

    struct CachedStmt {
        sqlite3_stmt* stmt = nullptr;
        std::atomic<bool> in_use{false};
    };

    class Statement {
    public:
        Statement() = default;
        ~Statement();
        Statement(Statement&& other) noexcept;
        Statement& operator=(Statement&& other) noexcept;
        Statement(const Statement&) = delete;
        Statement& operator=(const Statement&) = delete;

        // False when preparation failed; such a statement yields no rows and
        // never runs.
        bool valid() const { return stmt_ != nullptr; }

        // Parameter indexes are 1-based. Results are SQLite codes.
        int bind_int(int index, int32_t value);
        int bind_int64(int index, int64_t value);
        int bind_double(int index, double value);
        // Bound with its full length: a zero byte inside the text is kept.
        int bind_text(int index, std::string_view value);
        // An empty blob is bound as a zero-length blob, not as NULL.
        int bind_blob(int index, const void* data, std::size_t length);
        int bind_blob(int index, const std::vector<uint8_t>& value) {
            return bind_blob(index, value.data(), value.size());
        }
        int bind_null(int index);

        // Any outcome but a row or completion prints "[DB] ..." with SQLite's
        // message and the start of the statement's SQL.
        bool step();                   // true exactly when a result row is available
        [[nodiscard]] bool execute();  // true exactly when the statement ran to completion
        void reset();                  // resets and clears every binding

        int64_t last_insert_id() const;
        int changes() const;  // rows changed by the connection's last write

        // Column indexes are 0-based. NULL reads as 0, 0.0 or empty.
        int32_t col_int(int index) const;
        int64_t col_int64(int index) const;
        double col_double(int index) const;
        std::string col_text(int index) const;  // full length, zero bytes kept
        std::vector<uint8_t> col_blob(int index) const;
        bool col_is_null(int index) const;

    private:
        friend class Database;
        Statement(sqlite3* db, sqlite3_stmt* stmt, CachedStmt* entry)
            : db_(db), stmt_(stmt), entry_(entry) {}
        void release();

        sqlite3* db_ = nullptr;
        sqlite3_stmt* stmt_ = nullptr;
        CachedStmt* entry_ = nullptr;  // non-null: borrowed from the cache
    };

    Database() = default;
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    bool open(const std::string& path);
    // Runs statements without parameters (schema work, pragmas, fixed SQL).
    bool execute(const char* sql);
    Statement prepare(const std::string& sql, bool cache = true);
    // Creates the schema on a fresh file and migrates an older one. False
    // stops the start: the reason has been printed.
    bool init_schema();
    int get_schema_version();

    // For the rare caller that needs the library directly.
    sqlite3* handle() const { return db_; }
    std::recursive_mutex& mutex() { return mutex_; }
    std::size_t cached_statement_count();

private:
    friend struct SchemaSteps;
    void close();
    // Identifiers are checked; the definition must be a fixed schema text.
    bool add_column_if_not_exists(const std::string& table, const std::string& column,
                                  const std::string& definition);

    sqlite3* db_ = nullptr;
    std::recursive_mutex mutex_;
    std::unordered_map<std::string, std::unique_ptr<CachedStmt>> stmt_cache_;
};

// Scoped transaction: rolls back unless `commit` succeeded. Nests (it is a
// savepoint), and holds the database mutex for its life so no other thread's
// statement lands inside it.
class Transaction {
public:
    explicit Transaction(Database& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    bool active() const { return active_; }  // false when it could not begin
    bool commit();

private:
    Database& db_;
    std::unique_lock<std::recursive_mutex> lock_;
    bool active_ = false;
};

}  // namespace orvane::server
