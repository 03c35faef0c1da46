// The server's one connection to its SQLite file, shared by every store.
//
// Contract:
// - `open` sets the write-ahead log, foreign keys and a 5000 ms busy time-out;
//   `init_schema` then brings any earlier layout up to date (migrations.cpp).
// - A connection belongs to one thread: the main connection to the main
//   thread, a read-only one to the worker that opened it. Nothing here takes
//   a lock; checking builds abort when another thread calls in.
// - `prepare` hands out statements from a cache of at most 512 entries keyed by
//   the exact SQL text. SQL built at run time is prepared with `cache = false`
//   and may splice only server-made integers and fixed fragments; every value
//   that came from a request goes through a binding.
// - Every `Statement` and `Transaction` must be gone before the `Database` is
//   closed or destroyed.
// - Write batching: while a before-write hook is set (the main loop's pass,
//   pass_transaction.h), every write about to run (a writing statement,
//   `execute`, or a `Transaction` about to open) calls the hook first, which
//   opens the pass's transaction when none is open. Without a hook every
//   write commits on its own.
// - Checkpoints: the connection's automatic checkpoint is off; a commit that
//   leaves the write-ahead log past CHECKPOINT_PAGES wakes a checkpoint thread
//   with its own connection (wal_checkpointer.h), joined before the close.
//   A log past WalCheckpointer::WAL_RESTART_BYTES is emptied between reads;
//   `journal_size_limit` keeps a log the writer starts over at most that big.
// - Deferred writes: an owner may leave part of its writes to once per batch
//   (the search index is filled once per pass). Its step runs before the
//   pass's COMMIT and whenever a statement is about to meet the rows it
//   covers: the owner's or another's update or deletion calls `run_deferred`
//   first. A savepoint rolled back after a deferred write ran inside it loses
//   the pass's batch, since the owner already counts that write as done.
//   A batch that is lost calls each owner's `drop`: what it still held for
//   that batch must not land in the next one.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/owner_thread.h"
#include "server/core/server_fwd.h"
#include "server/db/failure_tally.h"

struct sqlite3;
struct sqlite3_stmt;

namespace orvane::server {

class Database {
public:
    static constexpr std::size_t STATEMENT_CACHE_LIMIT = 512;
    static constexpr int BUSY_TIMEOUT_MS = 5000;
    static constexpr int CHECKPOINT_PAGES = 1000;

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
        // True when the last step ran to the end: after a loop of step(),
        // false means an error cut the rows short.
        bool finished() const { return finished_; }

        int64_t last_insert_id() const;
        int changes() const;  // rows changed by the connection's last write

        // Column indexes are 0-based. NULL reads as 0, 0.0 or empty.
        int32_t col_int(int index) const;
        int64_t col_int64(int index) const;
        // Ids and counts stored as INTEGER, read back as the unsigned type the
        // records carry (the low bits, as a cast would give them).
        uint32_t col_u32(int index) const { return static_cast<uint32_t>(col_int64(index)); }
        uint64_t col_u64(int index) const { return static_cast<uint64_t>(col_int64(index)); }
        double col_double(int index) const;
        std::string col_text(int index) const;  // full length, zero bytes kept
        std::vector<uint8_t> col_blob(int index) const;
        bool col_is_null(int index) const;

    private:
        friend class Database;
        Statement(Database* owner, sqlite3* db, sqlite3_stmt* stmt, CachedStmt* entry)
            : owner_(owner), db_(db), stmt_(stmt), entry_(entry) {}
        void release();

        Database* owner_ = nullptr;
        sqlite3* db_ = nullptr;
        sqlite3_stmt* stmt_ = nullptr;
        CachedStmt* entry_ = nullptr;  // non-null: borrowed from the cache
        bool finished_ = false;
    };

    Database();
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    bool open(const std::string& path);
    // A further connection to a file an open server holds, for reading on a
    // worker thread of its own: no schema work, no check, no checkpoints.
    // The write-ahead log gives each read statement a consistent snapshot.
    bool open_read_only(const std::string& path);
    // Runs statements without parameters (schema work, pragmas, fixed SQL).
    bool execute(const char* sql);
    Statement prepare(const std::string& sql, bool cache = true);
    // Creates the schema on a fresh file and migrates an older one. False
    // stops the start: the reason has been printed.
    bool init_schema();
    int get_schema_version();

    // For the rare caller that needs the library directly.
    sqlite3* handle() const { return db_; }
    std::size_t cached_statement_count();

    // See "Write batching" above; empty turns batching off.
    void set_before_write(std::function<void()> hook) { before_write_ = std::move(hook); }
    // The pass batching this connection's writes, null outside one: where
    // after_commit (pass_transaction.h) leaves its effects.
    void set_pass(PassTransaction* pass) { pass_ = pass; }
    PassTransaction* pass() const { return pass_; }
    // An explicit transaction (a pass's batch or a Transaction) is open.
    bool in_transaction();
    // Transaction objects alive: the batch is not committed under them.
    int open_scopes() const { return scopes_; }
    // Off: SQLite checkpoints on the committing thread as it does by default
    // (benchmarks compare the two). On by default.
    void set_background_checkpoints(bool on);
    // Checkpoints the thread has run since it started (tests, benchmarks).
    uint64_t background_checkpoints();
    // Where the log may be emptied: runs its callback at a moment no reader
    // thread holds a snapshot (wal_checkpointer.h). Set by the readers'
    // owner, and cleared by it before its readers go; empty: no readers.
    void set_between_reads(std::function<void(std::function<void()>)> hook);
    // Times the log was emptied since the checkpoint thread started.
    uint64_t log_restarts();
    // Failed commits of the pass's batch, told once per interval.
    FailureTally& commit_failures() { return commit_failures_; }

    // See "Deferred writes" above. Main thread only.
    enum class Deferred { Nothing, Wrote, Failed };
    // The id removes the step (before its owner goes).
    int add_deferred(std::function<Deferred()> step, std::function<void()> drop = {});
    void remove_deferred(int id);
    // Runs every step; false when one failed (its rows are not ready).
    [[nodiscard]] bool run_deferred();
    // The pass's batch was lost: every owner forgets what it held for it.
    void drop_deferred();
    // Deferred writes run so far: a Transaction compares it across its life.
    uint64_t deferred_writes() const { return deferred_writes_; }

private:
    friend struct SchemaSteps;
    friend class Transaction;
    void close();
    // Calls the before-write hook when a write is about to start in
    // autocommit mode; `stmt` null = a write is certain.
    void before_write(sqlite3_stmt* stmt);
    static int on_wal_commit(void* self, sqlite3* db, const char* name, int pages);
    // Identifiers are checked; the definition must be a fixed schema text.
    bool add_column_if_not_exists(const std::string& table, const std::string& column,
                                  const std::string& definition);

    sqlite3* db_ = nullptr;
    std::string path_;
    OwnerThread owner_{"database connection"};
    std::unordered_map<std::string, std::unique_ptr<CachedStmt>> stmt_cache_;
    std::function<void()> before_write_;
    PassTransaction* pass_ = nullptr;
    int scopes_ = 0;
    struct DeferredStep {
        int id = 0;
        std::function<Deferred()> run;
        std::function<void()> drop;  // may be empty
    };
    std::vector<DeferredStep> deferred_;
    int next_deferred_id_ = 0;
    uint64_t deferred_writes_ = 0;
    std::unique_ptr<WalCheckpointer> checkpointer_;  // started by the first full log
    std::function<void(std::function<void()>)> between_reads_;  // handed to each checkpointer
    FailureTally commit_failures_{"[DB] Commit failed, the pass's writes were not kept"};  // main thread
};

// Scoped transaction: rolls back unless `commit` succeeded. Nests (it is a
// savepoint). Inside a pass's batch `commit` only releases the
// savepoint: the batch's commit makes it durable.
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
    bool active_ = false;
    uint64_t deferred_at_open_ = 0;
};

}  // namespace orvane::server
