/*
 * Fetches one text value from a TOML version record. The public functions only choose the key and
 * the file; read_text_key does the parsing and turns failures into std::runtime_error.
 */
#include "vantorel/version.h"

#include "vantorel/RefFiles.h"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <stdexcept>

namespace vantorel::version {
namespace {

std::string read_text_key(const std::string& file, const char* key) {
    toml::table table;
    try {
        // A file that cannot be opened is also reported as parse_error, so a missing record takes
        // the same path as a malformed one.
        table = toml::parse_file(file);
    } catch (const toml::parse_error& e) {
        throw std::runtime_error(
            fmt::format("Could not read the version file {}: {}", file, e.description()));
    }
    // Empty for an absent key and for a value of another type, such as version = 3.7.
    const auto value = table[key].value<std::string>();
    if (!value) {
        throw std::runtime_error(fmt::format("The version file {} has no text \"{}\"", file, key));
    }
    return *value;
}

}  // namespace

std::string get_version(const std::string& version_file) {
    return read_text_key(version_file, "version");
}

std::string get_date(const std::string& version_file) {
    return read_text_key(version_file, "date");
}

std::string get_version() {
    return get_version(RefFiles::get_version_file());
}

std::string get_date() {
    return get_date(RefFiles::get_version_file());
}

}  // namespace vantorel::version
