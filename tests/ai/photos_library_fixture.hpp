/*
 * Writes a small Photos library to disk and points HOME at it, so that the code under test finds
 * it by its ordinary lookup. A PhotosHome has to exist before that lookup and outlive it.
 * add_library turns AssetRow values into database rows and returns the library's path; thumbnail
 * and add_thumbnail take that path and the same row to work out the file's place. The original
 * images are named by the rows but not written.
 */
#pragma once
// A home folder with a Photos library in Pictures: the two tables the listing reads,
// typed as it reads them, and the originals and thumbnails it points at.
#include "fs/disks/home_env.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvila::test {

// Tests name just the fields that matter and leave the rest to these defaults. Designated
// initialisers must follow the order of declaration, so moving a field breaks the callers.
struct AssetRow {
    std::string uuid{};
    std::optional<double> date{}; // NULL when none
    // An empty value is stored as NULL, which is a different case from 0.
    std::optional<int> hidden = 0;
    int trashed = 0;
    int kind = 0;
    std::optional<int> width = 4032;
    std::string directory = "A";
    std::string filename = "IMG.HEIC";
    bool attributes = true;                   // an attributes row at all
    std::optional<std::string> import_name{}; // its ZORIGINALFILENAME
};

class PhotosHome {
public:
    // HOME is this temporary folder until the object goes away.
    PhotosHome() {
        // Made up front, so tests can also put their own entries straight into Pictures.
        std::filesystem::create_directories(pictures());
        home_.set(dir_.path().string());
    }

    std::filesystem::path pictures() const { return dir_ / "Pictures"; }

    // Pictures/<name> with its database holding `rows`.
    std::filesystem::path add_library(const std::string& name, const std::vector<AssetRow>& rows) {
        const auto library = pictures() / name;
        // SQLite creates the database file but not the folders above it.
        std::filesystem::create_directories(library / "database");
        SQLite::Database db((library / "database/Photos.sqlite").string(),
                            SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec("CREATE TABLE ZASSET (Z_PK INTEGER PRIMARY KEY, ZUUID VARCHAR, ZDIRECTORY VARCHAR, ZFILENAME VARCHAR,"
                " ZDATECREATED TIMESTAMP, ZWIDTH INTEGER, ZHEIGHT INTEGER, ZKIND INTEGER, ZHIDDEN INTEGER,"
                " ZTRASHEDSTATE INTEGER);"
                "CREATE TABLE ZADDITIONALASSETATTRIBUTES (Z_PK INTEGER PRIMARY KEY, ZASSET INTEGER,"
                " ZORIGINALFILENAME VARCHAR);");
        // The values go in by position, so they must match the ten columns of the table above.
        // Nine are bound and the height is fixed at 3024.
        SQLite::Statement asset(db, "INSERT INTO ZASSET VALUES (?, ?, ?, ?, ?, ?, 3024, ?, ?, ?)");
        SQLite::Statement attributes(
            db, "INSERT INTO ZADDITIONALASSETATTRIBUTES (ZASSET, ZORIGINALFILENAME) VALUES (?, ?)");
        int pk = 0;
        for (const auto& row : rows) {
            asset.reset();
            asset.bind(1, ++pk);
            asset.bind(2, row.uuid);
            asset.bind(3, row.directory);
            asset.bind(4, row.filename);
            // reset() keeps the old bindings. An empty field must be bound to NULL explicitly, or
            // it would carry over the previous row's value.
            if (row.date)
                asset.bind(5, *row.date);
            else
                asset.bind(5);
            if (row.width)
                asset.bind(6, *row.width);
            else
                asset.bind(6);
            asset.bind(7, row.kind);
            if (row.hidden)
                asset.bind(8, *row.hidden);
            else
                asset.bind(8);
            asset.bind(9, row.trashed);
            asset.exec();
            if (!row.attributes) continue;
            attributes.reset();
            attributes.bind(1, pk);
            if (row.import_name)
                attributes.bind(2, *row.import_name);
            else
                attributes.bind(2);
            attributes.exec();
        }
        // The statements and the database close on return, so readers find a finished file.
        return library;
    }

    // The thumbnail file the listing looks for.
    static std::filesystem::path thumbnail(const std::filesystem::path& library, const AssetRow& row) {
        // A row with uuid "zero" in directory "A" gives resources/derivatives/A/zero_1_105_c.jpeg.
        return library / "resources/derivatives" / row.directory / (row.uuid + "_1_105_c.jpeg");
    }
    static void add_thumbnail(const std::filesystem::path& library, const AssetRow& row) {
        std::filesystem::create_directories(thumbnail(library, row).parent_path());
        write_text(thumbnail(library, row), "jpeg");
    }

private:
    TempDir dir_;
    // Declared after dir_ and so destroyed before it: HOME is put back while the folder still
    // exists.
    HomeEnv home_;
};

} // namespace corvila::test
