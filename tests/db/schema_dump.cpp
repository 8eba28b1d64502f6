/*
 * Turns a database's schema and rows into plain text that tests can compare with a stored file or
 * an earlier snapshot. dump_schema finds the tables and has dump_table append a section for each
 * to one string, asking index_columns for what an index covers; dump_rows writes values through
 * text_of. The queries carry an ORDER BY, so the text does not hang on the order in which things
 * were created.
 */
#include "schema_dump.hpp"

#include <fmt/format.h>

namespace corvila::test {

namespace {

std::string text_of(const db::Value& v) {
    // std::visit compiles only if there is an overload for each type the variant can hold, so a
    // new one in db::Value needs a line here.
    struct {
        std::string operator()(std::monostate) const { return "NULL"; }
        std::string operator()(std::int64_t i) const { return std::to_string(i); }
        std::string operator()(double d) const { return fmt::format("{}", d); }
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(const db::Blob& b) const {
            std::string hex = "x'";
            // Two digits a byte: 0x0a 0x01 gives 0a01, where unpadded digits would give a1, the
            // same as the single byte 0xa1.
            for (auto byte : b)
                hex += fmt::format("{:02x}", byte);
            return hex + "'";
        }
    } visitor;
    return std::visit(visitor, v);
}

std::string index_columns(db::Connection& c, const std::string& index) {
    std::string out;
    // seqno is the column's place in the index, which matters: (a, b) and (b, a) are different
    // indexes.
    for (const auto& col : c.query("SELECT name FROM pragma_index_info($1) ORDER BY seqno", index))
        out += (out.empty() ? "" : ", ") + col.get<std::string>("name");
    return out;
}

void dump_table(db::Connection& c, const std::string& table, std::string& out) {
    out += "table " + table + "\n";
    for (const auto& col :
         c.query(R"(SELECT name, type, "notnull", dflt_value, pk FROM pragma_table_info($1) ORDER BY cid)", table)) {
        out += "  " + col.get<std::string>("name") + " " + col.get<std::string>("type");
        if (col.get<bool>("notnull")) out += " notnull";
        // NULL here means the column has no default. Otherwise it is the default's SQL text, so a
        // string keeps its quotes.
        if (auto d = col.get<std::optional<std::string>>("dflt_value")) out += " default " + *d;
        // pk is 0 outside the primary key and otherwise the column's place in it, counted from 1,
        // so a composite key marks several columns.
        if (col.get<int>("pk")) out += " pk";
        out += "\n";
    }
    for (const auto& fk : c.query(
             R"(SELECT "from", "table", "to", on_delete FROM pragma_foreign_key_list($1) ORDER BY id, seq)", table)) {
        out += "  fk " + fk.get<std::string>("from") + " -> " + fk.get<std::string>("table") + "(" +
               fk.get<std::string>("to") + ")";
        // NO ACTION is what SQLite assumes when a key names no action, so it is left out.
        if (auto action = fk.get<std::string>("on_delete"); action != "NO ACTION") out += " on delete " + action;
        out += "\n";
    }
    // Held back so that the unique constraints come first, wherever the names of the other indexes
    // sort.
    std::string indexes;
    for (const auto& idx :
         c.query(R"(SELECT name, "unique", origin FROM pragma_index_list($1) ORDER BY name)", table)) {
        auto name = idx.get<std::string>("name");
        auto origin = idx.get<std::string>("origin");
        if (origin == "pk") continue; // the primary key shows on its columns
        // An index made by a UNIQUE constraint has a name generated by SQLite, so just its columns
        // are shown.
        if (origin == "u")
            out += "  unique (" + index_columns(c, name) + ")\n";
        else
            indexes +=
                "  index " + name + (idx.get<bool>("unique") ? " unique" : "") + " (" + index_columns(c, name) + ")\n";
    }
    out += indexes;
}

} // namespace

std::string dump_schema(db::Connection& c) {
    std::string out;
    for (const auto& t :
         c.query("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name"))
        dump_table(c, t.get<std::string>("name"), out);
    // Indexes are already listed under their tables. Views and triggers appear by type and name,
    // without their SQL.
    for (const auto& other :
         c.query("SELECT type, name FROM sqlite_master WHERE type NOT IN ('table', 'index') ORDER BY name"))
        out += other.get<std::string>("type") + " " + other.get<std::string>("name") + "\n";
    return out;
}

std::string dump_rows(db::Connection& c, const std::string& table) {
    std::string out;
    // A table name cannot be a bound parameter, so it is put into the statement itself, in double
    // quotes.
    for (const auto& row : c.query("SELECT * FROM \"" + table + "\" ORDER BY 1")) {
        for (std::size_t i = 0; i < row.size(); ++i)
            out += (i ? "|" : "") + text_of(row.value(i));
        out += "\n";
    }
    return out;
}

} // namespace corvila::test
