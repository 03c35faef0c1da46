// One commit per main-loop pass. While a PassTransaction lives (one pass),
// the pass's first write opens a transaction (a plain BEGIN; Transaction
// savepoints nest inside it) and every frame queued from then on is held in
// its connection; commit() makes the batch durable and lets the held frames
// go, so no member sees what a crash could take back.
//
// The loop commits before its flush of the write buffers and at pass end
// (the destructor); the connection manager commits before it waits and
// before a removed session's last flush, so no transaction spans the wait.
// Without a PassTransaction (tests, start-up) writes commit on their own and
// frames leave at once.
//
// A COMMIT that fails rolls the batch back, the held frames are cut at the
// release mark (frames are whole) and the failure is logged once with
// SQLite's message: nothing of the batch is sent, and the server goes on.
// State kept in memory by the batch's handlers is not rolled back.
//
// Main thread only; one at a time per database and connection manager.
#pragma once

#include "server/core/server_fwd.h"

namespace orvane::server {

class PassTransaction {
public:
    PassTransaction(Database& db, ConnectionManager& connections);
    ~PassTransaction();
    PassTransaction(const PassTransaction&) = delete;
    PassTransaction& operator=(const PassTransaction&) = delete;

    // Ends the open batch, if any. False when it was lost (rolled back). A
    // Transaction still alive defers the commit to the next call.
    bool commit();
    bool open() const { return open_; }

private:
    void begin();
    bool finish(bool keep);

    Database& db_;
    ConnectionManager& connections_;
    bool open_ = false;
    // SQLite ended the transaction by itself (a failed write can roll it back):
    // the batch is lost even if later writes opened a new one.
    bool lost_ = false;
};

}  // namespace orvane::server
