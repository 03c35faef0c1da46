// A fresh database file built by the real schema code in its own temporary
// folder, removed again when the fixture goes.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "server/core/database.h"

namespace orvane::server::test {

class TempDatabase {
public:
    TempDatabase() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "orvane-auth-XXXXXX").string();
        dir_ = mkdtemp(tmpl.data()) ? tmpl : std::string{};
        db_ = std::make_unique<Database>();
        ready_ = !dir_.empty() && db_->open(dir_ + "/test.db") && db_->init_schema();
    }
    ~TempDatabase() {
        db_.reset();
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    TempDatabase(const TempDatabase&) = delete;
    TempDatabase& operator=(const TempDatabase&) = delete;

    bool ready() const { return ready_; }
    Database& db() { return *db_; }

    // Runs one statement and returns its first column of the first row as an
    // integer (0 when there is no row).
    int64_t scalar(const std::string& sql) {
        auto stmt = db_->prepare(sql, false);
        return stmt.step() ? stmt.col_int64(0) : 0;
    }
    std::string text(const std::string& sql) {
        auto stmt = db_->prepare(sql, false);
        return stmt.step() ? stmt.col_text(0) : std::string{};
    }

private:
    std::string dir_;
    std::unique_ptr<Database> db_;
    bool ready_ = false;
};

}  // namespace orvane::server::test
