// The version record version.toml of the installation: the keys "version"
// (dotted release number) and "date" (build date), both text.
#pragma once

#include <string>

namespace vantorel::version {

// Read the record anew on every call, from RefFiles::get_version_file().
// A missing or unreadable record, or one without the key as text, throws
// std::runtime_error naming the file and the key.
std::string get_version();
std::string get_date();

// The same from a given record file.
std::string get_version(const std::string& version_file);
std::string get_date(const std::string& version_file);

}  // namespace vantorel::version
