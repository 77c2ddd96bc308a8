/*
 * Saves an acquisition as a raw HDF5 file whose final name carries the daily number of its
 * database row. The data is first written in full under a temporary name built from a provisional
 * number, and PendingRaw carries that path, the folder, the prefix and the number to the second
 * step. There the database asks for a path through a callback, which corrects the file's
 * attributes and renames it. A failed save ends in a RawSaveError that says where the data was
 * kept, if anywhere.
 */
#include "acquire/raw_save.h"

#include "vantorel/controller/vt_db_controller.h"
#include "vantorel/data_keys.h"
#include "vantorel/util/atomic_write.h"
#include "vantorel/util/console.h"
#include "vantorel/util/h5.h"
#include "vantorel/util_file_io.h"
#include "vantorel/util_file_io_raw.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>

namespace acquire {

namespace fs = std::filesystem;
namespace keys = vantorel::keys;
namespace ufio = vantorel::util_file_io;
using vantorel::VantorelData;

// The prefix is what precedes eight digits, an underscore and three or four digits:
// "/d/run_12345678_012.h5" gives "run_". A name of another form gives an empty string, as does a
// matching name without a prefix.
std::string raw_file_prefix(const std::string& fname) {
    static const std::regex raw_name(R"(^(.*?)\d{8}_\d{3,4}\.h5$)");
    const std::string base = fs::path(fname).filename().string();
    std::smatch m;
    return std::regex_match(base, m, raw_name) ? m[1].str() : std::string();
}

namespace {

ufio::NamedFile numbered_name(const PendingRaw& p, std::int64_t number) {
    return ufio::get_rawdata_filename_hdf(p.folder, p.prefix, static_cast<int>(number));
}

// A name beside `full` that no file has yet.
std::string free_temporary_name(const std::string& full) {
    std::error_code ec;
    std::string name = full + ".saving";
    // Tries "x.h5.saving", then "x.h5.saving-1" and so on. The name that temporary_file_name
    // derives from each candidate must be free too. A failing exists check counts as free, so it
    // ends the loop.
    for (int k = 1; fs::exists(name, ec) || fs::exists(ufio::temporary_file_name(name), ec); ++k)
        name = fmt::format("{}.saving-{}", full, k);
    return name;
}

void write_string_attribute(vantorel::h5::File& f, std::string_view key, const VantorelData& d) {
    const auto enc = ufio::encode_attribute(d.at(key));
    // A value of another kind is skipped, leaving the file's attribute as it was.
    if (enc.kind == ufio::AttrEncoding::Kind::value) f.set_attr(std::string(key), enc.value);
}

}  // namespace

PendingRaw write_pending_raw(VantorelData& datad, const std::string& folder,
                             const std::string& prefix, std::int64_t provisional_number) {
    PendingRaw p{std::string(), folder, prefix, provisional_number};
    std::string full;
    try {
        auto [f, short_name] = numbered_name(p, provisional_number);
        full = f;
        // Set before the save so that the file's contents carry the final form of the name, not
        // the temporary one.
        datad.set(keys::filename, short_name);
    } catch (const std::exception& e) {
        throw RawSaveError(fmt::format("No raw file name in {}: {}", folder, e.what()), "");
    }
    p.tmp_fname = free_temporary_name(full);
    const auto [ok, message] = ufio::save_raw_to_h5(datad, p.tmp_fname);
    if (!ok) throw RawSaveError(message, "");
    return p;
}

std::string place_pending_raw(vantorel::VtDBController& db, SQLite::Database& session,
                              VantorelData& datad, const PendingRaw& pending) {
    std::string placed;
    auto path_for_number = [&](std::int64_t number, VantorelData& rec) -> std::string {
        const auto [full, short_name] = numbered_name(pending, number);
        // With an unchanged number the name set by write_pending_raw still holds.
        if (number != pending.provisional_number) rec.set(keys::filename, short_name);
        {
            auto f = vantorel::h5::File::open(pending.tmp_fname, vantorel::h5::Mode::ReadWrite);
            write_string_attribute(f, keys::filename, rec);
            write_string_attribute(f, keys::wafer, rec);
            f.close();
        }
        // The rewritten attributes are on the disk before the file takes its name.
        ufio::sync_file(pending.tmp_fname);
        if (!ufio::rename_no_replace(pending.tmp_fname, full)) {
            // Kept at once, since building the message could change errno.
            const int err = errno;
            throw std::runtime_error(
                err == EEXIST ? fmt::format("{} exists already and is not replaced", full)
                              : fmt::format("{} cannot be renamed to {}: {}", pending.tmp_fname,
                                            full, std::strerror(err)));
        }
        // Non-empty only after the rename succeeded, which tells the failure path below whether
        // there is a rename to undo.
        placed = full;
        return full;
    };
    if (db.add_next_acquisition(datad, path_for_number, &session)) {
        try {
            ufio::sync_folder(pending.folder);
        } catch (const ufio::FileWriteError&) {
            // The file is in place; a folder that cannot be synced does not undo that.
        }
        return placed;
    }

    // No row: the data stays under the temporary name.
    std::string kept = pending.tmp_fname;
    // If the file cannot be moved back, the error must name the final path, where the data still
    // is.
    if (!placed.empty() && !ufio::rename_no_replace(placed, pending.tmp_fname)) kept = placed;
    const std::string message =
        fmt::format("The acquisition has no database row; its data is kept in {}", kept);
    vantorel::console::aa_error(message);
    throw RawSaveError(message, kept);
}

std::string save_raw_acquisition(vantorel::VtDBController& db, SQLite::Database& session,
                                 VantorelData& datad, const std::string& folder,
                                 const std::string& prefix) {
    const std::int64_t provisional = db.get_next_daily_acquisition_number(&session);
    const PendingRaw pending = write_pending_raw(datad, folder, prefix, provisional);
    return place_pending_raw(db, session, datad, pending);
}

}  // namespace acquire
