// One commit per main-loop pass. While a PassTransaction lives (one pass),
// the pass's first write opens a transaction (a plain BEGIN; Transaction
// savepoints nest inside it) and every frame queued from then on is held in
// its connection; commit() makes the batch durable and lets the held frames
// go, so no member sees what a crash could take back.
//
// The database's deferred writes (database.h) run just before each COMMIT,
// inside the batch; one that fails loses the batch, and a lost batch drops
// what they still held for it.
//
// The loop commits before its flush of the write buffers and at pass end
// (the destructor); the connection manager commits before it waits and
// before a removed session's last flush, so no transaction spans the wait.
// Without a PassTransaction (tests, start-up) writes commit on their own and
// frames leave at once.
//
// A COMMIT that fails rolls the batch back and the held frames of every
// request or work-pool completion that wrote are cut (frames are whole), with
// those queued outside either (connection_manager.h): nothing the batch
// reported is sent, and the server goes on. A request or completion that
// wrote nothing (a heartbeat, a read, a refusal, a wrong password) keeps its
// reply, so a full disk does not silence the server; such
// a read may show the pass's earlier writes, which its reader then sees go.
// The failure is logged once per interval with a count (failure_tally.h).
// State kept in memory by the batch's handlers is not rolled back.
//
// Main thread only; one at a time per database and connection manager.
#pragma once

#include <functional>
#include <vector>

#include "server/core/server_fwd.h"

namespace orvane::server {

// The after-commit hand-over: the one way out for an effect that must not
// happen unless the writes before it are durable (a push, an outgoing
// webhook, a search that must see what its member was answered).
// - With a pass's batch open, `effect` is kept and runs once that batch's
//   COMMIT succeeds, wherever the commit happens (the loop's, the connection
//   manager's, the pass's end), after the held frames are released. A batch
//   that is rolled back drops its effects unrun.
// - With no batch open (no pass, or nothing written yet in it) there is
//   nothing to wait for: `effect` runs at once, inside this call.
// - Effects run on the main thread, in the order they were registered,
//   after the COMMIT. An effect may write and may register more: with a
//   batch its writes opened, those wait for that batch, which the same
//   commit call then commits; without one they run at once.
// - A Transaction rolled back inside the batch does not take back effects
//   registered under it: register once its commit has succeeded.
// - Whatever `effect` captures must outlive the pass (the server and its
//   components do).
void after_commit(Database& db, std::function<void()> effect);

// As after_commit, but `effect` also runs when the batch is rolled back: for
// what must only wait until the pass's writes are settled either way, such as
// a read that must see what its member was answered (a lost batch answered
// nothing), so a full disk does not leave reads unanswered.
void after_batch_ends(Database& db, std::function<void()> effect);

// As after_batch_ends, told whether the batch was kept (with no batch open:
// kept, at once): for an effect that differs by outcome, such as a success
// line, or answering again a member whose reply the lost batch cut.
void after_batch_settles(Database& db, std::function<void(bool kept)> effect);

class PassTransaction {
public:
    PassTransaction(Database& db, ConnectionManager& connections);
    ~PassTransaction();
    PassTransaction(const PassTransaction&) = delete;
    PassTransaction& operator=(const PassTransaction&) = delete;

    // Ends the open batch, if any, and hands its effects over (after_commit).
    // False when a batch was lost (rolled back). A Transaction still alive
    // defers the commit to the next call.
    bool commit();
    bool open() const { return open_; }
    // The open batch is rolled back at its commit, as a failed COMMIT would be
    // (a savepoint took back a deferred write, database.h).
    void lose_batch() {
        if (!open_) return;
        lost_ = true;
        lost_why_ = "a rolled-back savepoint took back a search-index fill";
    }

private:
    friend void after_commit(Database& db, std::function<void()> effect);
    friend void after_batch_ends(Database& db, std::function<void()> effect);
    struct Effect {
        std::function<void()> run;
        bool even_if_lost = false;
    };
    static void add_effect(Database& db, Effect effect);
    // Effects that opened and registered into a new batch: after this many
    // rounds in one commit call, the rest waits for the next commit point.
    static constexpr int MAX_EFFECT_ROUNDS = 8;

    void begin();
    bool commit_once();
    bool finish(bool keep);

    Database& db_;
    ConnectionManager& connections_;
    bool open_ = false;
    // SQLite ended the transaction by itself (a failed write can roll it back):
    // the batch is lost even if later writes opened a new one.
    bool lost_ = false;
    const char* lost_why_ = "";  // for the log, when lost_
    std::vector<Effect> effects_;  // registered since the batch opened
};

}  // namespace orvane::server
