/*
 * Drives the --backup option of load_config end to end on real SQLite files in a temporary working
 * folder. exec and names open their own connections, so setting up fixtures and reading the copy
 * never go through the code under test, and backup captures both output streams and the exit
 * status load_config reports. One test copies a WAL database whose last row sits only in the log
 * and checks which of several --db flags and an ini line names the source. The other checks that
 * each failure exits with status 1, prints nothing on standard output and creates no file.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "server/config/command_line.h"
#include "tests/support/temp_dir.h"

using orvane::server::load_config;
using orvane::test::TempDir;

namespace {

void exec(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// Returns the users' names in id order, each followed by ";", or "<cannot open>"; the read-only
// open means that checking a path never creates a file.
std::string names(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return "<cannot open>";
    }
    std::string out;
    sqlite3_exec(
        db, "SELECT name FROM users ORDER BY id",
        [](void* acc, int, char** values, char**) {
            *static_cast<std::string*>(acc) += std::string(values[0]) + ";";
            return 0;
        },
        &out, nullptr);
    sqlite3_close(db);
    return out;
}

// status stays -1 when load_config reports no exit status.
struct BackupRun {
    int status = -1;
    std::string out;
    std::string err;
};

BackupRun backup(const std::vector<std::string>& args) {
    BackupRun r;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const auto loaded = load_config(args);
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
    if (loaded.exit_status) r.status = *loaded.exit_status;
    return r;
}

}  // namespace

class DatabaseBackup : public testing::Test {
protected:
    // as_working_dir makes relative names such as "live.db" resolve inside the temporary folder.
    TempDir dir{TempDir::as_working_dir};
};

TEST_F(DatabaseBackup, RoundTripOfTheDatabaseNamedByDb) {
    // A WAL database with a row still only in the log, the way the server keeps it.
    exec("live.db",
         "PRAGMA journal_mode=WAL; CREATE TABLE users(id INTEGER PRIMARY KEY, name TEXT);"
         "INSERT INTO users(name) VALUES ('ada'), ('bob');");
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open("live.db", &holder), SQLITE_OK);
    // holder keeps a connection open with automatic checkpoints off, so the "cy" row stays only in
    // the WAL file and the copy must include what the log holds; it is closed only after the
    // backup.
    ASSERT_EQ(sqlite3_exec(holder, "PRAGMA wal_autocheckpoint=0; INSERT INTO users(name) VALUES ('cy');", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    // The default database and a db_path line must not be the source.
    exec("orvane.db", "CREATE TABLE users(id INTEGER PRIMARY KEY, name TEXT); INSERT INTO users(name) VALUES ('x');");
    dir.write("orvane_server.ini", "db_path=orvane.db\n");

    // The expected output names live.db, so the first --db wins over the later --db and over the
    // ini's db_path line.
    const BackupRun r = backup({"--backup", "copy.db", "--port", "1", "--db", "live.db", "--db", "orvane.db"});
    sqlite3_close(holder);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "[Backup] live.db -> copy.db OK\n");
    EXPECT_EQ(names("copy.db"), "ada;bob;cy;");
    EXPECT_EQ(names("live.db"), "ada;bob;cy;");
}

TEST_F(DatabaseBackup, Failures) {
    exec("orvane.db", "CREATE TABLE users(id INTEGER PRIMARY KEY, name TEXT);");
    // 4096 bytes of 'x' make a file that exists but is not a database.
    dir.write("notes.txt", std::string(4096, 'x'));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string err_starts;
    };
    // "./orvane.db" is refused as the source too, so the check is not plain string equality of the
    // two paths.
    const Case cases[] = {
        {"missing source", {"--db", "typo.db", "--backup", "out.db"}, "[Backup] Failed to open source: typo.db\n"},
        {"destination is the source", {"--backup", "orvane.db"}, "[Backup] Destination is the source"},
        {"destination names the source another way", {"--backup", "./orvane.db"}, "[Backup] Destination is the source"},
        {"destination folder missing", {"--backup", "no/such/out.db"},
         "[Backup] Failed to open destination: no/such/out.db\n"},
        {"source is not a database", {"--db", "notes.txt", "--backup", "out2.db"}, "[Backup] Backup failed: "},
    };
    for (const Case& c : cases) {
        const BackupRun r = backup(c.args);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(r.err.rfind(c.err_starts, 0), 0u) << c.name << ": " << r.err;
    }
    // A failed run must not create the mistyped source or the destination.
    EXPECT_FALSE(std::filesystem::exists("typo.db"));  // the mistyped source was not created
    EXPECT_FALSE(std::filesystem::exists("out.db"));
    EXPECT_EQ(names("orvane.db"), "");                  // still a sound, empty database
}
