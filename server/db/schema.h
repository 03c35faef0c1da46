// The database file format as data: every table with its columns in order,
// every index, trigger and full-text table. The base script and the migration
// steps (migrations.cpp) are both generated from these lists, so a fresh file
// and an upgraded one end with the same tables and column order.
//
// `since` is the migration step that adds a column or object; 0 means the
// base script. A table's columns are its columns created with it followed by
// the added ones, in list order.
#pragma once

#include <string>
#include <vector>

namespace orvane::server {

struct ColumnDef {
    const char* name;
    const char* definition;  // SQLite type, constraints and default
    int since;
    // The store that alone reads and writes this column where it is not the
    // table's owner, or null.
    const char* owner = nullptr;
};

struct TableDef {
    const char* name;
    // The store that alone reads and writes the table, as a source path
    // without extension ("server/admin/settings_store"); a JOIN that only
    // reads a name for display is the one exception.
    const char* owner;
    int since;
    std::vector<ColumnDef> columns;
    const char* constraints;  // table constraints after the columns, or ""
};

struct IndexDef {
    const char* name;
    int since;
    const char* target;  // "table(columns) [WHERE ...]"
};

struct TriggerDef {
    const char* name;
    const char* body;  // everything after "CREATE TRIGGER IF NOT EXISTS <name> "
};

struct FtsTableDef {
    const char* name;
    const char* content_table;  // external content, rowid = content table's `id`
};

// Base-script tables first, in script order, then the later tables in step order.
const std::vector<TableDef>& schema_tables();
const std::vector<IndexDef>& schema_indexes();
const std::vector<TriggerDef>& schema_triggers();
const std::vector<FtsTableDef>& schema_fts_tables();

const TableDef* find_table(const std::string& name);
const ColumnDef* find_column(const TableDef& table, const std::string& column);

// CREATE TABLE IF NOT EXISTS with the columns the table is created with.
std::string create_table_sql(const TableDef& table);
std::string create_index_sql(const IndexDef& index);
std::string create_trigger_sql(const TriggerDef& trigger);
std::string create_fts_sql(const FtsTableDef& fts);
// Every base table and base index, then the rows that must always exist.
std::string base_script();

}  // namespace orvane::server
