// The site settings file reffiles/site_settings.toml: the few values an
// installation may change without a new build (sign-in groups, the download
// page, the worksheet password, the PDF converter, ...). Every key and its
// default are declared once, in the table of site_settings.cpp; a missing file
// or key gives the default, a malformed file or a value of the wrong type an
// "AA Warning: " line and the defaults.
//
// Secrets (the worksheet password) are read like any other value but never
// printed: the warning lines name keys, not values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel {

class SiteSettings {
  public:
    // The defaults only.
    SiteSettings();

    // Reads `path` (RefFiles' reference folder + "site_settings.toml" when
    // empty). Never throws.
    static SiteSettings load(const std::string& path = "");
    static std::string default_path();

    // Values by key. An unknown key throws std::out_of_range (a programming
    // error: every key is declared in the table); asking a key for another
    // type than its declared one throws std::logic_error.
    const std::string& get_string(std::string_view key) const;
    std::int64_t get_int(std::string_view key) const;
    double get_double(std::string_view key) const;
    bool get_bool(std::string_view key) const;

    // For tests and for programs that take a value from their command line.
    void set(std::string_view key, std::string value);
    void set(std::string_view key, std::int64_t value);
    void set(std::string_view key, double value);
    void set(std::string_view key, bool value);

    enum class Type { text, integer, real, boolean };
    struct Declared {
        std::string_view key;
        Type type;
        std::string_view default_text;  // the default as TOML value text
        std::string_view meaning;
    };
    // Every declared key, in the table's order.
    static const std::vector<Declared>& declared();

  private:
    struct Value {
        Type type;
        std::string text;
        std::int64_t integer = 0;
        double real = 0.0;
        bool boolean = false;
    };
    std::vector<std::pair<std::string, Value>> values_;
    Value& find(std::string_view key);
    const Value& find(std::string_view key) const;
};

}  // namespace vantorel
