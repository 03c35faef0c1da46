/*
 * Wraps SQLite. Database owns one connection tied to its owner thread, a cache of persistent
 * statements keyed by SQL text, the before-write hook, the deferred steps, and the WAL hook that
 * starts a checkpointer thread. Statement is a move-only handle that either borrows a cache entry,
 * marked by its atomic in_use flag, or owns a statement it finalizes. Each step and execute first
 * calls the owner's before_write, so a pass can open its batch. Transaction wraps a named
 * savepoint, rolls back unless commit released it, and watches deferred writes over its life.
 */
#include "server/db/database.h"

#include <sqlite3.h>

#include <climits>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "server/db/pass_transaction.h"
#include "server/db/wal_checkpointer.h"

namespace orvane::server {

// ---- Statement ----

Database::Statement::~Statement() { release(); }

// Moving empties the source, so only one handle ever returns a cache entry or finalizes an owned
// statement.
Database::Statement::Statement(Statement&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)),
      db_(std::exchange(other.db_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      entry_(std::exchange(other.entry_, nullptr)),
      finished_(std::exchange(other.finished_, false)) {}

Database::Statement& Database::Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        // The statement held so far is returned or finalized before the other's is taken over.
        release();
        owner_ = std::exchange(other.owner_, nullptr);
        db_ = std::exchange(other.db_, nullptr);
        stmt_ = std::exchange(other.stmt_, nullptr);
        entry_ = std::exchange(other.entry_, nullptr);
        finished_ = std::exchange(other.finished_, false);
    }
    return *this;
}

void Database::Statement::release() {
    if (entry_) {
        // Clean before the flag clears, so the next borrower gets no old state.
        sqlite3_reset(entry_->stmt);
        sqlite3_clear_bindings(entry_->stmt);
        entry_->in_use.exchange(false);
    } else if (stmt_) {
        sqlite3_finalize(stmt_);
    }
    owner_ = nullptr;
    db_ = nullptr;
    stmt_ = nullptr;
    entry_ = nullptr;
}

// Each bind on a statement whose prepare failed returns SQLITE_MISUSE and touches nothing.
int Database::Statement::bind_int(int index, int32_t value) {
    return stmt_ ? sqlite3_bind_int(stmt_, index, value) : SQLITE_MISUSE;
}

int Database::Statement::bind_int64(int index, int64_t value) {
    return stmt_ ? sqlite3_bind_int64(stmt_, index, value) : SQLITE_MISUSE;
}

int Database::Statement::bind_double(int index, double value) {
    return stmt_ ? sqlite3_bind_double(stmt_, index, value) : SQLITE_MISUSE;
}

int Database::Statement::bind_text(int index, std::string_view value) {
    if (!stmt_) return SQLITE_MISUSE;
    // A non-null pointer even for "", so empty text is not bound as NULL.
    return sqlite3_bind_text64(stmt_, index, value.empty() ? "" : value.data(), value.size(),
                               SQLITE_TRANSIENT, SQLITE_UTF8);
}

int Database::Statement::bind_blob(int index, const void* data, std::size_t length) {
    if (!stmt_) return SQLITE_MISUSE;
    if (length == 0) return sqlite3_bind_zeroblob(stmt_, index, 0);
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's buffer may go before the step.
    return sqlite3_bind_blob64(stmt_, index, data, length, SQLITE_TRANSIENT);
}

int Database::Statement::bind_null(int index) {
    return stmt_ ? sqlite3_bind_null(stmt_, index) : SQLITE_MISUSE;
}

namespace {

// One step of a statement; an outcome other than a row or completion prints
// SQLite's message and the statement's opening words on one line. The text is
// the SQL as written, with placeholders: no bound value is printed.
int step_reporting_failure(sqlite3_stmt* stmt) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW || rc == SQLITE_DONE) return rc;
    constexpr std::size_t SHOWN = 60;
    std::string sql;
    const char* p = sqlite3_sql(stmt);
    // Runs of whitespace collapse to one space and leading whitespace is dropped. For example, "
    // SELECT\n\n  id" becomes "SELECT id". At most 60 characters are kept.
    for (; p && *p && sql.size() < SHOWN; ++p) {
        const bool space = *p == ' ' || *p == '\n' || *p == '\t' || *p == '\r';
        if (space && (sql.empty() || sql.back() == ' ')) continue;
        sql += space ? ' ' : *p;
    }
    // p still points at text only when the 60-character cap stopped the loop.
    if (p && *p) sql += "...";
    std::fprintf(stderr, "[DB] Statement failed: %s (in \"%s\")\n", sqlite3_errmsg(sqlite3_db_handle(stmt)),
                 sql.c_str());
    return rc;
}

}  // namespace

bool Database::Statement::step() {
    if (!stmt_) return false;
    // before_write skips read-only statements and ones already mid-iteration, so only the first
    // step of a write can open the pass's batch.
    owner_->before_write(stmt_);
    const int rc = step_reporting_failure(stmt_);
    finished_ = rc == SQLITE_DONE;
    return rc == SQLITE_ROW;
}

bool Database::Statement::execute() {
    if (!stmt_) return false;
    owner_->before_write(stmt_);
    // A step that yields a row is not done, so execute returns false for a SELECT that has rows.
    finished_ = step_reporting_failure(stmt_) == SQLITE_DONE;
    return finished_;
}

void Database::Statement::reset() {
    finished_ = false;
    if (!stmt_) return;
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

int64_t Database::Statement::last_insert_id() const {
    // last_insert_id and changes read the connection, not this statement, so any later write on
    // the connection changes them.
    return db_ ? sqlite3_last_insert_rowid(db_) : 0;
}

int Database::Statement::changes() const { return db_ ? sqlite3_changes(db_) : 0; }

int32_t Database::Statement::col_int(int index) const {
    return stmt_ ? sqlite3_column_int(stmt_, index) : 0;
}

int64_t Database::Statement::col_int64(int index) const {
    return stmt_ ? sqlite3_column_int64(stmt_, index) : 0;
}

double Database::Statement::col_double(int index) const {
    return stmt_ ? sqlite3_column_double(stmt_, index) : 0.0;
}

std::string Database::Statement::col_text(int index) const {
    if (!stmt_) return {};
    // The byte count is read after sqlite3_column_text, so it matches the converted text.
    const unsigned char* text = sqlite3_column_text(stmt_, index);
    if (!text) return {};
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
}

std::vector<uint8_t> Database::Statement::col_blob(int index) const {
    if (!stmt_) return {};
    const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, index));
    int size = sqlite3_column_bytes(stmt_, index);
    // A NULL and a zero-length blob both read as an empty vector.
    if (!data || size <= 0) return {};
    return std::vector<uint8_t>(data, data + size);
}

bool Database::Statement::col_is_null(int index) const {
    return !stmt_ || sqlite3_column_type(stmt_, index) == SQLITE_NULL;
}

// ---- Database ----

Database::Database() = default;

Database::~Database() { close(); }

void Database::close() {
    owner_.check();
    checkpointer_.reset();  // joins the thread before its file goes
    // Every borrowed Statement must be released before this point, since its cache entry is
    // finalized and freed here.
    for (auto& [sql, entry] : stmt_cache_) sqlite3_finalize(entry->stmt);
    stmt_cache_.clear();
    if (db_) {
        // close_v2 defers the close should a caller still hold an owned statement.
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

bool Database::open(const std::string& path) {
    owner_.check();
    close();
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "[DB] Failed to open %s: %s\n", path.c_str(),
                     db_ ? sqlite3_errmsg(db_) : "out of memory");
        // sqlite3_open_v2 can leave a handle even when it fails, so that handle is closed here.
        sqlite3_close(db_);
        db_ = nullptr;
        return false;
    }
    // WAL lets the read-only connections on worker threads read while this connection writes.
    execute("PRAGMA journal_mode=WAL");
    execute("PRAGMA foreign_keys=ON");
    // A log the writer starts over is cut back to this size on disk.
    execute(("PRAGMA journal_size_limit=" + std::to_string(WalCheckpointer::WAL_RESTART_BYTES)).c_str());
    sqlite3_busy_timeout(db_, BUSY_TIMEOUT_MS);
    path_ = path;
    // This swaps SQLite's automatic checkpoint for on_wal_commit.
    set_background_checkpoints(true);

    // The check is uncached so that the one-off text takes no cache slot. Only its first row is
    // read.
    Statement check = prepare("PRAGMA quick_check", false);
    if (check.step()) {
        std::string first = check.col_text(0);
        if (first != "ok") {
            std::fprintf(stderr,
                         "[DB] WARNING: integrity check failed: %s\n"
                         "[DB] The database may be corrupted. Consider restoring from backup.\n",
                         first.c_str());
        }
    }
    // Assigning an empty Statement releases the check now rather than at scope end.
    check = Statement();

    std::printf("[DB] Opened database: %s\n", path.c_str());
    return true;
}

bool Database::open_read_only(const std::string& path) {
    owner_.check();
    close();
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "[DB] Failed to open %s for reading: %s\n", path.c_str(),
                     db_ ? sqlite3_errmsg(db_) : "out of memory");
        sqlite3_close(db_);
        db_ = nullptr;
        return false;
    }
    sqlite3_busy_timeout(db_, BUSY_TIMEOUT_MS);
    path_ = path;
    return true;
}

bool Database::execute(const char* sql) {
    owner_.check();
    before_write(nullptr);
    char* error = nullptr;
    // sqlite3_exec runs each statement in sql in turn and stops at the first failure. The error
    // text is allocated by SQLite and freed with sqlite3_free.
    int rc = db_ ? sqlite3_exec(db_, sql, nullptr, nullptr, &error) : SQLITE_MISUSE;
    if (rc == SQLITE_OK) return true;
    std::fprintf(stderr, "[DB] SQL error: %s\n", error ? error : "unknown");
    sqlite3_free(error);
    return false;
}

Database::Statement Database::prepare(const std::string& sql, bool cache) {
    owner_.check();
    if (!db_) {
        std::fprintf(stderr, "[DB] Prepare failed: %s\n", "database not open");
        return Statement();
    }
    // The cache key is the exact text, so two spellings of one query take two slots. A hit is
    // borrowed only if the exchange finds it free. For example, preparing the same SQL while the
    // first Statement is live gives an owned copy.
    if (cache) {
        auto it = stmt_cache_.find(sql);
        if (it != stmt_cache_.end()) {
            if (!it->second->in_use.exchange(true)) {
                return Statement(this, db_, it->second->stmt, it->second.get());
            }
            // Still borrowed by a live Statement: fall through to an owned one.
        } else if (stmt_cache_.size() < STATEMENT_CACHE_LIMIT) {
            // Once 512 entries exist, new SQL is prepared uncached on every call; no entry is
            // evicted before close.
            sqlite3_stmt* stmt = nullptr;
            if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                   SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
                std::fprintf(stderr, "[DB] Prepare failed: %s\n", sqlite3_errmsg(db_));
                sqlite3_finalize(stmt);
                return Statement();
            }
            auto entry = std::make_unique<CachedStmt>();
            entry->stmt = stmt;
            // The new entry starts out borrowed by the Statement returned below.
            entry->in_use = true;
            CachedStmt* raw = entry.get();
            stmt_cache_.emplace(sql, std::move(entry));
            return Statement(this, db_, stmt, raw);
        }
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) !=
        SQLITE_OK) {
        std::fprintf(stderr, "[DB] Prepare failed: %s\n", sqlite3_errmsg(db_));
        sqlite3_finalize(stmt);
        // A failed prepare still returns a Statement. It is invalid: its binds give SQLITE_MISUSE
        // and its step is false.
        stmt = nullptr;
    }
    return Statement(this, db_, stmt, nullptr);
}

bool Database::in_transaction() {
    owner_.check();
    // Autocommit off means a BEGIN or SAVEPOINT is open on this connection.
    return db_ && sqlite3_get_autocommit(db_) == 0;
}

void Database::before_write(sqlite3_stmt* stmt) {
    if (!before_write_ || !db_) return;
    if (stmt && (sqlite3_stmt_readonly(stmt) || sqlite3_stmt_busy(stmt))) return;
    before_write_();
}

int Database::add_deferred(std::function<Deferred()> step, std::function<void()> drop) {
    // Ids start at 1 and only grow, so a removed id is never reused.
    deferred_.push_back({++next_deferred_id_, std::move(step), std::move(drop)});
    return next_deferred_id_;
}

void Database::remove_deferred(int id) {
    std::erase_if(deferred_, [id](const DeferredStep& step) { return step.id == id; });
}

// Every step runs even after one fails. Each Wrote raises deferred_writes_, which a Transaction
// compares across its life.
bool Database::run_deferred() {
    bool ok = true;
    for (DeferredStep& step : deferred_) {
        const Deferred result = step.run();
        if (result == Deferred::Wrote) ++deferred_writes_;
        if (result == Deferred::Failed) ok = false;
    }
    return ok;
}

void Database::drop_deferred() {
    for (DeferredStep& step : deferred_)
        if (step.drop) step.drop();
}

void Database::set_background_checkpoints(bool on) {
    owner_.check();
    if (!db_) return;
    // Any running checkpointer is joined first. When turned back on, the next large commit starts
    // a fresh one.
    checkpointer_.reset();
    if (!on) {
        sqlite3_wal_autocheckpoint(db_, CHECKPOINT_PAGES);
        return;
    }
    // The automatic checkpoint is SQLite's own WAL hook: it is turned off by
    // putting this one in its place.
    sqlite3_wal_autocheckpoint(db_, 0);
    sqlite3_wal_hook(db_, &Database::on_wal_commit, this);
}

uint64_t Database::background_checkpoints() {
    owner_.check();
    return checkpointer_ ? checkpointer_->runs() : 0;
}

uint64_t Database::log_restarts() {
    owner_.check();
    return checkpointer_ ? checkpointer_->restarts() : 0;
}

void Database::set_between_reads(std::function<void(std::function<void()>)> hook) {
    owner_.check();
    between_reads_ = std::move(hook);
    if (checkpointer_) checkpointer_->set_between_reads(between_reads_);
}

// Runs on the committing (main) thread right after a commit.
int Database::on_wal_commit(void* self, sqlite3*, const char*, int pages) {
    auto* db = static_cast<Database*>(self);
    // pages is the log size after this commit. For example, 999 returns at once, while 1000
    // creates the checkpointer on first use and wakes it. Returning SQLITE_OK keeps the commit.
    if (pages < CHECKPOINT_PAGES) return SQLITE_OK;
    if (!db->checkpointer_) {
        db->checkpointer_ = std::make_unique<WalCheckpointer>(db->path_);
        db->checkpointer_->set_between_reads(db->between_reads_);
    }
    db->checkpointer_->request();
    return SQLITE_OK;
}

int Database::get_schema_version() {
    owner_.check();
    Statement st = prepare("SELECT MAX(version) FROM schema_version");
    // An empty table makes MAX return NULL, which reads as 0, as does a failed step.
    return st.step() ? st.col_int(0) : 0;
}

std::size_t Database::cached_statement_count() {
    owner_.check();
    return stmt_cache_.size();
}

// Accepts ASCII letters and underscore, plus digits after the first character. For example,
// "user_2" passes, while "2user", "a-b" and "" fail.
static bool is_identifier(const std::string& s) {
    if (s.empty()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        bool digit = c >= '0' && c <= '9';
        if (!letter && !(digit && i > 0)) return false;
    }
    return true;
}

bool Database::add_column_if_not_exists(const std::string& table, const std::string& column,
                                        const std::string& definition) {
    owner_.check();
    // Table and column are spliced into the SQL, hence the identifier check. The definition is
    // only checked for a semicolon.
    if (!is_identifier(table) || !is_identifier(column) ||
        definition.find(';') != std::string::npos) {
        std::fprintf(stderr, "[DB] Refusing to add column %s.%s: not a plain identifier\n",
                     table.c_str(), column.c_str());
        return false;
    }
    // table_info returns one row per column with its name in column 1; a match returns true
    // without altering anything.
    Statement info = prepare("PRAGMA table_info(" + table + ")", false);
    if (!info.valid()) return false;
    while (info.step()) {
        if (info.col_text(1) == column) return true;
    }
    info = Statement();
    std::string sql = "ALTER TABLE " + table + " ADD COLUMN " + column + " " + definition;
    return execute(sql.c_str());
}

// ---- Transaction ----

Transaction::Transaction(Database& db) : db_(db), deferred_at_open_(db.deferred_writes_) {
    db_.owner_.check();
    db_.before_write(nullptr);  // inside a pass the savepoint nests in its batch
    // scopes_ is counted even if the SAVEPOINT fails, and the destructor always decrements it, so
    // the count stays balanced.
    ++db_.scopes_;
    // Every Transaction uses the name orvane_tx. SQLite resolves the name to the innermost
    // savepoint, so nested scopes unwind in order.
    active_ = db_.execute("SAVEPOINT orvane_tx");
}

Transaction::~Transaction() {
    --db_.scopes_;
    if (!active_) return;
    // ROLLBACK TO undoes the changes but keeps the savepoint open; RELEASE then removes it.
    db_.execute("ROLLBACK TO orvane_tx");
    db_.execute("RELEASE orvane_tx");
    // The rollback took back a deferred write its owner counts as done: only
    // dropping the whole batch keeps rows and that write together.
    if (db_.deferred_writes_ != deferred_at_open_ && db_.pass_) db_.pass_->lose_batch();
}

bool Transaction::commit() {
    // After a successful commit active_ is false, so a second commit returns false and the
    // destructor does nothing.
    if (!active_) return false;
    if (!db_.execute("RELEASE orvane_tx")) return false;  // destructor rolls back
    active_ = false;
    return true;
}

}  // namespace orvane::server
