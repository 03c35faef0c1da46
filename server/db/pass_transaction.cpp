#include "server/db/pass_transaction.h"

#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "common/clock.h"
#include "server/db/database.h"
#include "server/db/failure_tally.h"
#include "server/net/connection_manager.h"

namespace orvane::server {

PassTransaction::PassTransaction(Database& db, ConnectionManager& connections) : db_(db), connections_(connections) {
    db_.set_before_write([this] {
        connections_.note_write();
        if (!sqlite3_get_autocommit(db_.handle())) return;  // inside the open batch
        begin();
    });
    db_.set_pass(this);
    connections_.set_commit_point([this] { commit(); });
}

PassTransaction::~PassTransaction() {
    commit();
    connections_.set_commit_point({});
    db_.set_pass(nullptr);
    db_.set_before_write({});
}

void PassTransaction::add_effect(Database& db, Effect effect) {
    PassTransaction* pass = db.pass();
    if (pass && pass->open_) pass->effects_.push_back(std::move(effect));
    else effect.run();
}

void after_commit(Database& db, std::function<void()> effect) { PassTransaction::add_effect(db, {std::move(effect)}); }

void after_batch_ends(Database& db, std::function<void()> effect) {
    PassTransaction::add_effect(db, {std::move(effect), true});
}

// Both run in order: the first only when the batch was kept.
void after_batch_settles(Database& db, std::function<void(bool kept)> effect) {
    auto kept = std::make_shared<bool>(false);
    after_commit(db, [kept] { *kept = true; });
    after_batch_ends(db, [kept, effect = std::move(effect)] { effect(*kept); });
}

// Called by the database layer's hook when a write is about to run in
// autocommit mode.
void PassTransaction::begin() {
    if (open_) {  // open, yet SQLite is back in autocommit mode
        lost_ = true;
        lost_why_ = "a failed write rolled back the transaction";
    }
    if (sqlite3_exec(db_.handle(), "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
        // The write then commits on its own; its frames need no hold.
        std::fprintf(stderr, "[DB] Could not open the pass's transaction: %s\n", sqlite3_errmsg(db_.handle()));
        return;
    }
    open_ = true;
    connections_.hold_output();
}

bool PassTransaction::commit() {
    bool kept = true;
    // Effects that wrote opened a new batch: it is committed here as well, so
    // no batch outlives the call (the connection manager's wait relies on it).
    for (int round = 0; round < MAX_EFFECT_ROUNDS && open_ && db_.open_scopes() == 0; ++round)
        kept = commit_once() && kept;
    return kept;
}

bool PassTransaction::commit_once() {
    bool kept = false;
    if (!lost_ && !db_.run_deferred()) {
        lost_ = true;
        lost_why_ = "the search index could not be filled";
    }
    if (lost_) {
        kept = finish(false);
    } else if (sqlite3_exec(db_.handle(), "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) {
        kept = finish(true);
    } else {
        db_.commit_failures().failed(sqlite3_errmsg(db_.handle()), steady_ms());
        kept = finish(false);
    }
    // Taken before running: what the effects register belongs to a new batch.
    std::vector<Effect> effects = std::exchange(effects_, {});
    for (Effect& effect : effects)
        if (kept || effect.even_if_lost) effect.run();
    return kept;
}

bool PassTransaction::finish(bool keep) {
    if (keep) db_.commit_failures().tick(steady_ms());
    if (!keep) {
        db_.drop_deferred();
        if (lost_) db_.commit_failures().failed(lost_why_, steady_ms());
        // A failed COMMIT may leave the transaction open; one that SQLite
        // rolled back itself leaves nothing to roll back.
        if (!sqlite3_get_autocommit(db_.handle())) sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
    open_ = false;
    lost_ = false;
    if (keep) connections_.release_output();
    else connections_.cut_held_output();
    return keep;
}

}  // namespace orvane::server
