#include "vantorel/site_settings.h"

#include "vantorel/RefFiles.h"
#include "vantorel/util/console.h"

#include <toml++/toml.h>

#include <fmt/format.h>
#include <filesystem>
#include <stdexcept>

namespace vantorel {

namespace {

using Type = SiteSettings::Type;

// Every site setting, its type, its default (as TOML value text) and what it
// is for. Later services add their keys here and nowhere else.
const std::vector<SiteSettings::Declared> kDeclared = {
    {"pam_service", Type::text, "\"vantorel\"", "PAM service that checks passwords"},
    {"pam_confdir", Type::text, "\"\"", "PAM configuration folder (empty: the system's)"},
    {"gmp_level_1_group", Type::text, "\"Administrators\"",
     "local group whose members get compliance level 1"},
    {"gmp_level_2_group", Type::text, "\"Users\"",
     "local group whose members get compliance level 2 (tested first)"},
    {"vantorelPassword", Type::text, "\"mollusqwirt\"", "worksheet protection password"},
    {"update_page_url", Type::text, "\"https://downloads.vantorel.example/\"",
     "HTTPS address of the downloads page the update check reads"},
    {"update_ca_file", Type::text, "\"\"",
     "certificates (PEM) the downloads server must chain to (empty: the system's)"},
    {"update_connect_timeout_s", Type::real, "15.0",
     "seconds the update service waits for a connection"},
    {"update_stall_timeout_s", Type::real, "30.0",
     "seconds without data after which an update transfer fails"},
    {"update_publisher_key_file", Type::text, "\"\"",
     "publisher public key (PEM) that signs installers (empty: the one shipped)"},
    {"pdf_converter", Type::text, "\"\"",
     "HTML-to-PDF converter of the run reports: a program path, or a name looked up on PATH "
     "(empty: weasyprint)"},
    {"pdf_converter_timeout_s", Type::real, "120.0",
     "seconds a run report's converter may take before it is stopped"},
    {"developer_folder", Type::text, "\"\"",
     "folder of the analysis program's converter test (its template and output; empty: the "
     "data folder)"},
    {"maker_web_site_url", Type::text, "\"https://www.vantorel.example\"",
     "the maker's web site: help guide, support wizard and support page links"},
    {"support_email", Type::text, "\"support@vantorel.example\"",
     "the maker's support e-mail address, named in the acquisition program's messages"},
};

// Null for a key that is not declared; otherwise a pointer into the constant table, which outlives
// every caller's use of it during loading.
SiteSettings::Declared const* declared_entry(std::string_view key) {
    for (const auto& d : kDeclared)
        if (d.key == key) return &d;
    return nullptr;
}

}  // namespace

const std::vector<SiteSettings::Declared>& SiteSettings::declared() {
    return kDeclared;
}

// Gives each declared key an entry, in table order, which the lookups in find rely on.
SiteSettings::SiteSettings() {
    for (const auto& d : kDeclared) {
        // Defaults pass through the same TOML parser as the file, which is why text defaults carry
        // their own quotes: "v = 15.0" yields the number 15.0. A default that is not valid TOML
        // throws here, on every construction.
        auto parsed = toml::parse(fmt::format("v = {}", d.default_text));
        Value v{d.type, {}};
        switch (d.type) {
            case Type::text:
                // A default whose TOML type does not match its declared type falls back to the
                // empty or zero value without a message.
                v.text = parsed["v"].value_or(std::string{});
                break;
            case Type::integer:
                v.integer = parsed["v"].value_or<std::int64_t>(0);
                break;
            case Type::real:
                v.real = parsed["v"].value_or(0.0);
                break;
            case Type::boolean:
                v.boolean = parsed["v"].value_or(false);
                break;
        }
        values_.emplace_back(std::string(d.key), std::move(v));
    }
}

std::string SiteSettings::default_path() {
    return (std::filesystem::path(RefFiles::REFS_DIR()) / "site_settings.toml").string();
}

// Starts from the defaults and replaces only what the file gives validly, so a partial file is
// enough. An empty path means the default one.
SiteSettings SiteSettings::load(const std::string& path_in) {
    SiteSettings s;
    const std::string path = path_in.empty() ? default_path() : path_in;
    std::error_code ec;
    // With the error code, a path that cannot be examined counts as absent instead of throwing,
    // and the defaults come back without a warning.
    if (!std::filesystem::exists(path, ec)) return s;

    toml::table table;
    try {
        table = toml::parse_file(path);
    } catch (const toml::parse_error& e) {
        console::aa_warning(fmt::format("Site settings {} could not be read ({}), using defaults.",
                                        path, std::string(e.description())));
        return s;
    }
    // Only top-level keys are looked at: a [section] in the file arrives as one key holding a
    // table, and its contents are not searched.
    for (auto& [key, node] : table) {
        const std::string k(key.str());
        const Declared* d = declared_entry(k);
        if (!d) {
            console::aa_warning(fmt::format("Site settings {}: unknown key {} ignored.", path, k));
            continue;
        }
        // Cannot throw here, since the key was just found in the table and the constructor made an
        // entry for each of those.
        Value& v = s.find(k);
        bool ok = false;
        switch (d->type) {
            case Type::text:
                // The exact form takes only a TOML string, so a bare number for a text key is
                // refused. Assignment binds tighter than the comma, so both the value and the flag
                // are set when the type fits.
                if (auto x = node.value_exact<std::string>()) v.text = *x, ok = true;
                break;
            case Type::integer:
                if (auto x = node.value_exact<std::int64_t>()) v.integer = *x, ok = true;
                break;
            case Type::real:
                // Deliberately not the exact form: a whole number is accepted for a real setting,
                // so 30 is read as 30.0.
                if (auto x = node.value<double>()) v.real = *x, ok = true;
                break;
            case Type::boolean:
                if (auto x = node.value_exact<bool>()) v.boolean = *x, ok = true;
                break;
        }
        // On a mismatch nothing was assigned, so the entry still holds the default set by the
        // constructor.
        if (!ok)
            console::aa_warning(fmt::format(
                "Site settings {}: key {} has the wrong type, using its default.", path, k));
    }
    return s;
}

// A linear search; the returned reference points into this object, so writing through it changes
// the setting.
SiteSettings::Value& SiteSettings::find(std::string_view key) {
    for (auto& [k, v] : values_)
        if (k == key) return v;
    throw std::out_of_range(fmt::format("unknown site setting {}", key));
}

const SiteSettings::Value& SiteSettings::find(std::string_view key) const {
    // Shares the search above, which modifies nothing itself; the result is handed out as const
    // again.
    return const_cast<SiteSettings*>(this)->find(key);
}

namespace {
// V is deduced as Value or const Value, so the getters and the setters use the same check. Asking
// for a type other than the declared one is treated as a programming error.
template <typename V>
V& typed(V& v, Type want, std::string_view key) {
    if (v.type != want)
        throw std::logic_error(fmt::format("site setting {} has another type", key));
    return v;
}
}  // namespace

// The reference stays tied to this object, and a later set of the same key changes the text it
// shows.
const std::string& SiteSettings::get_string(std::string_view key) const {
    return typed(find(key), Type::text, key).text;
}
std::int64_t SiteSettings::get_int(std::string_view key) const {
    return typed(find(key), Type::integer, key).integer;
}
double SiteSettings::get_double(std::string_view key) const {
    return typed(find(key), Type::real, key).real;
}
bool SiteSettings::get_bool(std::string_view key) const {
    return typed(find(key), Type::boolean, key).boolean;
}

// The argument's type picks the overload, and it must match the declared type. Unlike loading,
// nothing is widened: a std::int64_t given for a real setting throws. The change stays in this
// object and is not written to the file.
void SiteSettings::set(std::string_view key, std::string value) {
    typed(find(key), Type::text, key).text = std::move(value);
}
void SiteSettings::set(std::string_view key, std::int64_t value) {
    typed(find(key), Type::integer, key).integer = value;
}
void SiteSettings::set(std::string_view key, double value) {
    typed(find(key), Type::real, key).real = value;
}
void SiteSettings::set(std::string_view key, bool value) {
    typed(find(key), Type::boolean, key).boolean = value;
}

}  // namespace vantorel
