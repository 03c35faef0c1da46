// Every table names its one owner store, and the name leads to a header in
// the source tree, so a rename or a typo in the schema's list shows here.
// The scan below reads the SQL of every server source file and holds each
// statement to the owners the list names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "server/db/schema.h"

namespace orvane::server::test {
namespace {

TEST(TableOwners, EveryTableNamesAnExistingStoreHeader) {
    const std::filesystem::path source(ORVANE_SOURCE_DIR);
    for (const TableDef& t : schema_tables()) {
        SCOPED_TRACE(t.name);
        ASSERT_NE(t.owner, nullptr);
        const std::string owner = t.owner;
        ASSERT_FALSE(owner.empty());
        EXPECT_TRUE(owner.starts_with("server/")) << owner;
        EXPECT_EQ(std::filesystem::path(owner).extension(), "") << owner;
        EXPECT_TRUE(std::filesystem::is_regular_file(source / (owner + ".h"))) << owner << ".h";
        for (const ColumnDef& c : t.columns) {
            if (!c.owner) continue;
            EXPECT_TRUE(std::filesystem::is_regular_file(source / (std::string(c.owner) + ".h")))
                << c.name << ": " << c.owner;
        }
    }
}

// One string literal of a source file, with adjacent literals joined the way
// the compiler joins them.
struct Literal {
    std::string text;
    int line;
};

std::vector<Literal> string_literals(const std::string& src) {
    std::vector<Literal> out;
    int line = 1;
    bool joinable = false;  // only blanks and comments since the last literal
    for (std::size_t i = 0; i < src.size();) {
        const char c = src[i];
        if (c == '\n') {
            ++line;
            ++i;
        } else if (c == '/' && i + 1 < src.size() && src[i + 1] == '/') {
            while (i < src.size() && src[i] != '\n') ++i;
        } else if (c == '/' && i + 1 < src.size() && src[i + 1] == '*') {
            const std::size_t end = src.find("*/", i + 2);
            const std::size_t stop = end == std::string::npos ? src.size() : end + 2;
            line += static_cast<int>(std::count(src.begin() + static_cast<long>(i),
                                                src.begin() + static_cast<long>(stop), '\n'));
            i = stop;
        } else if (c == '\'') {
            // A character literal; a digit separator (1'000) is skipped the same way harmlessly.
            ++i;
            while (i < src.size() && src[i] != '\'' && src[i] != '\n') i += src[i] == '\\' ? 2 : 1;
            ++i;
            joinable = false;
        } else if (c == '"') {
            const int start_line = line;
            std::string text;
            const bool raw = i > 0 && src[i - 1] == 'R';
            if (raw) {
                const std::size_t open = src.find('(', i);
                std::string close(1, ')');
                close.append(src, i + 1, open - i - 1);
                close.push_back('"');
                const std::size_t end = src.find(close, open);
                text = src.substr(open + 1, end - open - 1);
                line += static_cast<int>(std::count(text.begin(), text.end(), '\n'));
                i = end + close.size();
            } else {
                ++i;
                while (i < src.size() && src[i] != '"' && src[i] != '\n') {
                    if (src[i] == '\\' && i + 1 < src.size()) {
                        text += src[i + 1];
                        i += 2;
                    } else {
                        text += src[i++];
                    }
                }
                ++i;
            }
            if (joinable && !out.empty()) {
                out.back().text += text;
            } else {
                out.push_back({text, start_line});
            }
            joinable = true;
        } else {
            if (c != ' ' && c != '\t' && c != '\r') joinable = false;
            ++i;
        }
    }
    return out;
}

const TableDef* table_named(const std::string& name) {
    for (const TableDef& t : schema_tables()) {
        if (name == t.name) return &t;
    }
    // A full-text table belongs with the table it indexes.
    for (const FtsTableDef& f : schema_fts_tables()) {
        if (name == f.name) return table_named(f.content_table);
    }
    return nullptr;
}

// "server/channels/message_store" -> "MessageStore".
std::string class_of(const std::string& owner) {
    std::string name;
    bool upper = true;
    for (char c : std::filesystem::path(owner).filename().string()) {
        if (c == '_') {
            upper = true;
        } else {
            name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
            upper = false;
        }
    }
    return name;
}

// A source file as the scan sees it: its path without extension and the
// classes whose members it defines at namespace scope.
struct SourceFile {
    std::string stem;
    std::set<std::string> defines;
};

// A component may spread over files: "server/channels/thread_manager_messages"
// and a file defining `MessageStore::` members belong to their owners.
bool owned_by(const SourceFile& file, const std::string& owner) {
    return file.stem == owner || file.stem.starts_with(owner + "_") || file.defines.contains(class_of(owner));
}

std::set<std::string> defined_classes(const std::string& text) {
    std::set<std::string> out;
    static const std::regex member("\\b([A-Z][A-Za-z0-9]*)::~?[A-Za-z_][A-Za-z0-9_]*\\(");
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == ' ' || line[0] == '}' || line[0] == '/') continue;
        for (auto it = std::sregex_iterator(line.begin(), line.end(), member); it != std::sregex_iterator(); ++it)
            out.insert((*it)[1]);
    }
    return out;
}

// Columns a statement names through `alias.` (or the table's own name).
std::set<std::string> qualified_columns(const std::string& sql, const std::string& alias) {
    std::set<std::string> out;
    const std::regex column("\\b" + alias + "\\.([A-Za-z_][A-Za-z0-9_]*)");
    for (auto it = std::sregex_iterator(sql.begin(), sql.end(), column); it != std::sregex_iterator(); ++it)
        out.insert((*it)[1]);
    return out;
}

bool is_keyword(const std::string& word) {
    static const std::set<std::string> keywords = {
        "WHERE", "ON", "JOIN", "LEFT", "INNER", "CROSS", "GROUP", "ORDER", "LIMIT", "SET", "VALUES", "USING",
        "SELECT", "DEFAULT", "AS", "UPDATE", "UNION", "HAVING", "NATURAL", "OUTER", "RETURNING", "INDEXED", "NOT"};
    return keywords.contains(word);
}

// What one statement does wrong in `file_stem`, or "" when it keeps to the owners.
std::string misuse(const std::string& sql, const SourceFile& file) {
    std::string wrong;
    if (std::regex_search(sql, std::regex("\\bCREATE (TABLE|INDEX|TRIGGER|VIRTUAL TABLE)\\b")))
        wrong += "creates schema outside server/db; ";
    static const std::regex reference(
        "\\b(FROM|JOIN|INTO|UPDATE)\\s+([A-Za-z_][A-Za-z0-9_]*)(?:\\s+(?:AS\\s+)?([A-Za-z_][A-Za-z0-9_]*))?");
    const bool statement = std::regex_search(sql, std::regex("^\\s*(SELECT|INSERT|UPDATE|DELETE|REPLACE|WITH)\\b"));
    for (auto it = std::sregex_iterator(sql.begin(), sql.end(), reference); it != std::sregex_iterator(); ++it) {
        const std::string keyword = (*it)[1];
        const std::string name = (*it)[2];
        const TableDef* table = table_named(name);
        if (!table) {
            if (statement && !is_keyword(name) && name != "excluded") wrong += "names " + name + ", which the table list lacks; ";
            continue;
        }
        if (owned_by(file, table->owner)) continue;
        std::string alias = (*it)[3];
        if (alias.empty() || is_keyword(alias)) alias = name;

        // A column owner may touch only its own columns (and the key).
        bool column_owner = false;
        for (const ColumnDef& c : table->columns) column_owner |= c.owner && owned_by(file, c.owner);
        if (column_owner) {
            for (const ColumnDef& c : table->columns) {
                const bool own = std::string(c.name) == "id" || (c.owner && owned_by(file, c.owner));
                if (!own && std::regex_search(sql, std::regex("\\b" + std::string(c.name) + "\\b")))
                    wrong += std::string("reads ") + name + "." + c.name + "; ";
            }
            continue;
        }
        // A JOIN that reads only a display name (and matches on the key).
        if (keyword == "JOIN") {
            bool display_only = true;
            for (const std::string& col : qualified_columns(sql, alias))
                display_only &= col == "id" || col == "username" || col == "name";
            if (display_only) continue;
        }
        wrong += keyword + " " + name + " (owner " + table->owner + "); ";
    }
    return wrong;
}

TEST(TableOwners, EveryStatementKeepsToItsTablesOwners) {
    const std::filesystem::path source(ORVANE_SOURCE_DIR);
    std::vector<std::string> findings;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(source / "server")) {
        const std::filesystem::path& path = entry.path();
        if (!entry.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".h")) continue;
        const std::string relative = std::filesystem::relative(path, source).generic_string();
        // The schema and its migrations are the database's own.
        if (relative.starts_with("server/db/")) continue;
        std::ifstream in(path);
        std::stringstream buffer;
        buffer << in.rdbuf();
        const std::string text = buffer.str();
        if (text.find("sqlite3_") != std::string::npos)
            findings.push_back(relative + ": calls SQLite directly instead of through Database");
        const SourceFile file{std::filesystem::path(relative).replace_extension().generic_string(),
                              defined_classes(text)};
        for (const Literal& lit : string_literals(text)) {
            const std::string wrong = misuse(lit.text, file);
            if (!wrong.empty()) findings.push_back(relative + ":" + std::to_string(lit.line) + ": " + wrong);
        }
    }
    std::sort(findings.begin(), findings.end());
    std::string report;
    for (const std::string& f : findings) report += f + "\n";
    EXPECT_TRUE(findings.empty()) << report;
}

}  // namespace
}  // namespace orvane::server::test
