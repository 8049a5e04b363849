#pragma once
// Schema versions of the two local databases. A file records its version in
// "PRAGMA user_version"; each database has a list of steps, step N bringing a
// file from version N - 1 to N. Opening a file applies the steps it lacks, in
// order, inside one write transaction, so a later change of a table migrates
// an old file instead of failing on it.
//
// Version 0 is a file without a recorded version: either new and empty, or
// written before versions were kept (its tables may already be there, with
// rows). Step 1 therefore adds only what is missing and never drops a row.
//
// To change a table: append a step with the next version to the database's
// list; never edit a step that has shipped.
#include <span>
#include <string>

namespace SQLite {
class Database;
}

namespace tavimo {

struct TSchemaStep {
    int Version; // the version a file has after this step
    void (*Apply)(SQLite::Database& db);
};

// The steps of "Data/P2P.db" and "Data/P2PFileList.db", oldest first.
std::span<const TSchemaStep> ScanSchemaSteps();
std::span<const TSchemaStep> ListSchemaSteps();

// The version the file records (0 when none).
int SchemaVersion(SQLite::Database& db);

// Brings db to the last step's version and returns the version the file has
// afterwards. Steps must be numbered 1, 2, 3… (std::invalid_argument
// otherwise). A file already at that version is not written to. A file with
// a newer version than the steps know is left exactly as it is (never
// downgraded) and the fact is logged; so is an older file that cannot be
// written, which is then read as it is. When a step throws, the transaction is
// rolled back, the file keeps its old version and content, and the error is
// passed on.
int MigrateSchema(SQLite::Database& db, std::span<const TSchemaStep> steps);

} // namespace tavimo
