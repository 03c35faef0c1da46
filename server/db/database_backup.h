// --backup: a consistent copy of the database through SQLite's online backup.
#pragma once

#include <string>

namespace orvane::server {

// Copies `source` (opened read-only; it must exist) into `destination`, which
// must not be the source. Prints the outcome; returns the exit status (0 or 1).
int backup_database(const std::string& source, const std::string& destination);

}  // namespace orvane::server
