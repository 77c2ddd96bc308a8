/*
 * Reads and writes JSON text in the style of Python's json module, and renders values as Python's
 * repr shows them. Reading runs a recursive-descent parser over the whole text; writing and repr
 * each walk the value recursively and append to one output string. All three string paths decode
 * through the same strict UTF-8 routine, so malformed text is refused on reading and on writing,
 * while repr shows the bad byte as an escape. The file functions wrap the text functions, and
 * syntax, encoding and file errors all surface as Error.
 */
#include "vantorel/util/py_json.h"

#include "vantorel/util/pyformat.h"

#include <fmt/format.h>

#include <locale.h>
#include <stdlib.h>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

namespace vantorel::py_json {

namespace {

// ---- UTF-8 -------------------------------------------------------------------

// Decodes one code point at text[i], advancing i; throws on malformed input.
char32_t next_code_point(std::string_view text, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int len;
    char32_t cp;
    // The high bits of the lead byte give the length and its low bits begin the code point: 0xE2
    // matches 0xE0 under the mask 0xF0, so three bytes, starting from 0x2.
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07;
    } else {
        // A continuation byte (0x80 to 0xBF) in lead position ends here, as does 0xF8 and above.
        throw Error("text is not UTF-8");
    }
    // Must come before the loop, which reads len - 1 further bytes without a bounds check.
    if (i + static_cast<std::size_t>(len) > text.size()) throw Error("text is not UTF-8");
    for (int k = 1; k < len; ++k) {
        const unsigned char b = byte(i + static_cast<std::size_t>(k));
        if ((b & 0xC0) != 0x80) throw Error("text is not UTF-8");
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    // Smallest code point that needs each length, indexed by len. It refuses overlong forms: C0 80
    // decodes to 0, which is below 0x80. Surrogates and values past 0x10FFFF are refused too.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        throw Error("text is not UTF-8");
    // i moves only after every check has passed, so a throw leaves it on the lead byte.
    i += static_cast<std::size_t>(len);
    return cp;
}

// Does no checking of its own: cp must be at most 0x10FFFF and no surrogate. Callers pass either a
// result of next_code_point or an escape already tested for surrogates.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// ---- writer --------------------------------------------------------------------

void dump_string(std::string& out, std::string_view s) {
    out.push_back('"');
    std::size_t i = 0;
    while (i < s.size()) {
        const char32_t cp = next_code_point(s, i);
        // The continue statements act on the while loop, so a character with a short escape skips
        // the general handling below the switch.
        switch (cp) {
            case U'"':
                out += "\\\"";
                continue;
            case U'\\':
                out += "\\\\";
                continue;
            case U'\n':
                out += "\\n";
                continue;
            case U'\r':
                out += "\\r";
                continue;
            case U'\t':
                out += "\\t";
                continue;
            case U'\b':
                out += "\\b";
                continue;
            case U'\f':
                out += "\\f";
                continue;
            default:
                break;
        }
        if (cp >= 0x20 && cp <= 0x7E) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x10000) {
            out += fmt::format("\\u{:04x}", static_cast<unsigned>(cp));
        } else {
            const char32_t v = cp - 0x10000;
            out += fmt::format("\\u{:04x}\\u{:04x}", static_cast<unsigned>(0xD800 | (v >> 10)),
                               static_cast<unsigned>(0xDC00 | (v & 0x3FF)));
        }
    }
    out.push_back('"');
}

// The three special values are spelled as parse_value accepts them, so they survive a round trip;
// Python's repr would give nan and inf instead.
std::string float_text(double x) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x < 0 ? "-Infinity" : "Infinity";
    return pyformat::repr(x);
}

void dump_value(std::string& out, const Value& v) {
    switch (v.type()) {
        case Value::value_t::null:
            out += "null";
            return;
        case Value::value_t::boolean:
            out += v.get<bool>() ? "true" : "false";
            return;
        case Value::value_t::number_integer:
            out += std::to_string(v.get<std::int64_t>());
            return;
        case Value::value_t::number_unsigned:
            // Fetched as unsigned because values above the int64 maximum would not survive the
            // signed branch.
            out += std::to_string(v.get<std::uint64_t>());
            return;
        case Value::value_t::number_float:
            out += float_text(v.get<double>());
            return;
        case Value::value_t::string:
            dump_string(out, v.get_ref<const std::string&>());
            return;
        case Value::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& e : v) {
                // The separators ", " and ": " are the defaults of Python's json.dumps.
                if (!first) out += ", ";
                first = false;
                dump_value(out, e);
            }
            out.push_back(']');
            return;
        }
        case Value::value_t::object: {
            out.push_back('{');
            bool first = true;
            for (const auto& [k, e] : v.items()) {
                if (!first) out += ", ";
                first = false;
                dump_string(out, k);
                out += ": ";
                dump_value(out, e);
            }
            out.push_back('}');
            return;
        }
        default:
            // Kinds with no JSON form, such as binary data, are refused here, whereas repr_value
            // prints None for them.
            throw Error("value cannot be written as JSON");
    }
}

// ---- reader --------------------------------------------------------------------

class Parser {
  public:
    // Keeps a view, not a copy: the text must outlive the parser.
    explicit Parser(std::string_view text) : s_(text) {}

    Value parse_document() {
        skip_ws();
        Value v = parse_value();
        skip_ws();
        // One document per text: "1 2" fails with Extra data at char 2.
        if (pos_ != s_.size()) fail("Extra data", pos_);
        return v;
    }

  private:
    std::string_view s_;
    // Byte offset of the next unread character. The parse methods start with it on the first
    // character of their construct and leave it just past the last one.
    std::size_t pos_ = 0;
    // Number of objects and arrays currently open.
    int depth_ = 0;

    [[noreturn]] void fail(std::string_view what, std::size_t at) const {
        std::size_t line = 1, line_start = 0;
        for (std::size_t k = 0; k < at && k < s_.size(); ++k) {
            if (s_[k] == '\n') ++line, line_start = k + 1;
        }
        throw Error(
            fmt::format("{}: line {} column {} (char {})", what, line, at - line_start + 1, at));
    }

    void skip_ws() {
        while (pos_ < s_.size() &&
               (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
            ++pos_;
    }

    bool take_word(std::string_view w) {
        // On a mismatch pos_ stays put, so words can be tried in turn. What follows the word is
        // not looked at: "nullx" yields null and the caller then fails on the x.
        if (s_.substr(pos_, w.size()) != w) return false;
        pos_ += w.size();
        return true;
    }

    Value parse_value() {
        // Leading whitespace is not skipped here; callers do that first.
        if (pos_ >= s_.size()) fail("Expecting value", pos_);
        const char c = s_[pos_];
        switch (c) {
            case '{':
                return parse_object();
            case '[':
                return parse_array();
            case '"':
                return parse_string();
            default:
                break;
        }
        if (take_word("null")) return nullptr;
        if (take_word("true")) return true;
        if (take_word("false")) return false;
        if (take_word("NaN")) return std::numeric_limits<double>::quiet_NaN();
        if (take_word("Infinity")) return std::numeric_limits<double>::infinity();
        // Must be tried before the number branch, which also claims a leading '-' and would fail
        // on the I.
        if (take_word("-Infinity")) return -std::numeric_limits<double>::infinity();
        if (c == '-' || (c >= '0' && c <= '9')) return parse_number();
        fail("Expecting value", pos_);
    }

    void enter() {
        // Bounds the recursion through parse_value, so deeply nested input gives an Error rather
        // than exhausting the stack. The 1001st open level fails.
        if (++depth_ > 1000) fail("Nesting too deep", pos_);
    }

    Value parse_object() {
        enter();
        Value obj = Value::object();
        ++pos_;  // '{'
        skip_ws();
        if (pos_ < s_.size() && s_[pos_] == '}') {
            ++pos_;
            --depth_;
            return obj;
        }
        while (true) {
            // Also reached after a comma, so a trailing comma as in {"a":1,} fails here.
            if (pos_ >= s_.size() || s_[pos_] != '"')
                fail("Expecting property name enclosed in double quotes", pos_);
            std::string key = parse_string();
            skip_ws();
            if (pos_ >= s_.size() || s_[pos_] != ':') fail("Expecting ':' delimiter", pos_);
            ++pos_;
            skip_ws();
            // A repeated key overwrites the earlier value: the last one wins.
            obj[key] = parse_value();
            skip_ws();
            if (pos_ < s_.size() && s_[pos_] == '}') {
                ++pos_;
                break;
            }
            if (pos_ >= s_.size() || s_[pos_] != ',') fail("Expecting ',' delimiter", pos_);
            ++pos_;
            skip_ws();
        }
        --depth_;
        return obj;
    }

    Value parse_array() {
        enter();
        Value arr = Value::array();
        ++pos_;  // '['
        skip_ws();
        if (pos_ < s_.size() && s_[pos_] == ']') {
            ++pos_;
            --depth_;
            return arr;
        }
        while (true) {
            // After a comma a value is required, so [1,] fails at the closing bracket.
            arr.push_back(parse_value());
            skip_ws();
            if (pos_ < s_.size() && s_[pos_] == ']') {
                ++pos_;
                break;
            }
            if (pos_ >= s_.size() || s_[pos_] != ',') fail("Expecting ',' delimiter", pos_);
            ++pos_;
            skip_ws();
        }
        --depth_;
        return arr;
    }

    // Reads exactly four hex digits from at without moving pos_. Errors point at at - 1, the u of
    // the escape.
    unsigned hex4(std::size_t at) const {
        if (at + 4 > s_.size()) fail("Invalid \\uXXXX escape", at - 1);
        unsigned v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char h = s_[at + k];
            v <<= 4;
            if (h >= '0' && h <= '9')
                v |= static_cast<unsigned>(h - '0');
            else if (h >= 'a' && h <= 'f')
                v |= static_cast<unsigned>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
                v |= static_cast<unsigned>(h - 'A' + 10);
            else
                fail("Invalid \\uXXXX escape", at - 1);
        }
        return v;
    }

    std::string parse_string() {
        // Kept so that an unterminated string is reported at its opening quote, not at the end of
        // the text.
        const std::size_t start = pos_;
        ++pos_;  // opening quote
        std::string out;
        while (true) {
            if (pos_ >= s_.size()) fail("Unterminated string starting at", start);
            const unsigned char c = static_cast<unsigned char>(s_[pos_]);
            if (c == '"') {
                ++pos_;
                return out;
            }
            // Raw control characters, newline and tab included, must be written as escapes inside
            // a string.
            if (c < 0x20) fail("Invalid control character at", pos_);
            if (c != '\\') {
                if (c < 0x80) {
                    out.push_back(static_cast<char>(c));
                    ++pos_;
                } else {
                    // The decoder's own message carries no position, so the offset is saved and
                    // the error raised again with it.
                    const std::size_t at = pos_;
                    try {
                        append_utf8(out, next_code_point(s_, pos_));
                    } catch (const Error&) {
                        fail("Invalid UTF-8 at", at);
                    }
                }
                continue;
            }
            if (pos_ + 1 >= s_.size()) fail("Unterminated string starting at", start);
            const char e = s_[pos_ + 1];
            // Steps over the backslash and the letter at once; an invalid escape is therefore
            // reported at pos_ - 2.
            pos_ += 2;
            switch (e) {
                case '"':
                    out.push_back('"');
                    break;
                case '\\':
                    out.push_back('\\');
                    break;
                case '/':
                    out.push_back('/');
                    break;
                case 'b':
                    out.push_back('\b');
                    break;
                case 'f':
                    out.push_back('\f');
                    break;
                case 'n':
                    out.push_back('\n');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'u': {
                    char32_t cp = hex4(pos_);
                    pos_ += 4;
                    // A high surrogate is joined only with a low one directly after it. Otherwise
                    // pos_ stays after the first escape and the surrogate check below fails.
                    if (cp >= 0xD800 && cp <= 0xDBFF && s_.substr(pos_, 2) == "\\u") {
                        const unsigned lo = hex4(pos_ + 2);
                        if (lo >= 0xDC00 && lo <= 0xDFFF) {
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                            pos_ += 6;
                        }
                    }
                    // A lone surrogate has no UTF-8 form.
                    if (cp >= 0xD800 && cp <= 0xDFFF)
                        fail("Unpaired surrogate in \\u escape", pos_);
                    append_utf8(out, cp);
                    break;
                }
                default:
                    fail("Invalid \\escape", pos_ - 2);
            }
        }
    }

    Value parse_number() {
        const std::size_t start = pos_;
        // p scans ahead to find where the number ends; pos_ follows once that is settled.
        std::size_t p = pos_;
        if (s_[p] == '-') ++p;
        if (p >= s_.size() || !(s_[p] >= '0' && s_[p] <= '9')) fail("Expecting value", start);
        // A leading zero is the whole integer part: "012" reads as 0, and the caller then fails on
        // the 1.
        if (s_[p] == '0') {
            ++p;
        } else {
            while (p < s_.size() && s_[p] >= '0' && s_[p] <= '9')
                ++p;
        }
        bool is_float = false;
        // The point counts only with a digit behind it. "1." reads as the integer 1 and leaves the
        // point for the caller to refuse.
        if (p + 1 < s_.size() && s_[p] == '.' && s_[p + 1] >= '0' && s_[p + 1] <= '9') {
            is_float = true;
            p += 2;
            while (p < s_.size() && s_[p] >= '0' && s_[p] <= '9')
                ++p;
        }
        if (p < s_.size() && (s_[p] == 'e' || s_[p] == 'E')) {
            // q tries the exponent and p takes it over only if a digit is found, so "1e+" ends
            // before the e.
            std::size_t q = p + 1;
            if (q < s_.size() && (s_[q] == '+' || s_[q] == '-')) ++q;
            if (q < s_.size() && s_[q] >= '0' && s_[q] <= '9') {
                is_float = true;
                while (q < s_.size() && s_[q] >= '0' && s_[q] <= '9')
                    ++q;
                p = q;
            }
        }
        const char* first = s_.data() + start;
        const char* last = s_.data() + p;
        pos_ = p;
        if (is_float) {
            double d = 0;
            const auto r = std::from_chars(first, last, d);
            // Out of range: Python gives inf or 0.0; from_chars leaves d alone.
            if (r.ec == std::errc::result_out_of_range) {
                // Created once and kept. The C locale fixes the decimal point as '.', whatever
                // locale the process runs in.
                static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
                // strtod_l needs a terminating null, which the view does not have. 1e400 becomes
                // inf and 1e-400 becomes 0.0.
                const std::string t(first, last);
                d = strtod_l(t.c_str(), nullptr, c_locale);
            }
            return d;
        }
        // Negative integers go down to -9223372036854775808; anything lower is an error, not a
        // float. "-0" becomes plain 0.
        if (*first == '-') {
            std::int64_t i = 0;
            const auto r = std::from_chars(first, last, i);
            if (r.ec != std::errc()) fail("Integer out of range", start);
            return i;
        }
        std::uint64_t u = 0;
        const auto r = std::from_chars(first, last, u);
        if (r.ec != std::errc()) fail("Integer out of range", start);
        // Signed is preferred, so only values from 9223372036854775808 up to 18446744073709551615
        // are stored as unsigned; larger ones fail above.
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(u);
        return u;
    }
};

// ---- repr ----------------------------------------------------------------------

std::string repr_float(double x) {
    return pyformat::repr(x);
}

void repr_value(std::string& out, const Value& v, bool pair_as_tuple) {
    switch (v.type()) {
        case Value::value_t::null:
            out += "None";
            return;
        case Value::value_t::boolean:
            out += v.get<bool>() ? "True" : "False";
            return;
        case Value::value_t::number_integer:
            out += std::to_string(v.get<std::int64_t>());
            return;
        case Value::value_t::number_unsigned:
            out += std::to_string(v.get<std::uint64_t>());
            return;
        case Value::value_t::number_float:
            out += repr_float(v.get<double>());
            return;
        case Value::value_t::string:
            out += repr_str(v.get_ref<const std::string&>());
            return;
        case Value::value_t::array: {
            // Applies to the outermost value only, since the recursive calls pass false: ["a",
            // ["b", 1]] gives ('a', ['b', 1]).
            const bool tuple = pair_as_tuple && v.size() == 2 && v[0].is_string();
            out.push_back(tuple ? '(' : '[');
            bool first = true;
            for (const auto& e : v) {
                if (!first) out += ", ";
                first = false;
                repr_value(out, e, false);
            }
            out.push_back(tuple ? ')' : ']');
            return;
        }
        case Value::value_t::object: {
            out.push_back('{');
            bool first = true;
            for (const auto& [k, e] : v.items()) {
                if (!first) out += ", ";
                first = false;
                out += repr_str(k);
                out += ": ";
                repr_value(out, e, false);
            }
            out.push_back('}');
            return;
        }
        default:
            out += "None";
            return;
    }
}

std::string errno_text(int err, const std::string& path) {
    // Follows the text of a Python OSError, such as [Errno 2] No such file or directory: 'x.json'.
    return fmt::format("[Errno {}] {}: {}", err, std::strerror(err), repr_str(path));
}

}  // namespace

std::string dumps(const Value& value) {
    std::string out;
    dump_value(out, value);
    return out;
}

Value loads(std::string_view text) {
    return Parser(text).parse_document();
}

std::string repr_str(std::string_view text) {
    const bool has_single = text.find('\'') != std::string_view::npos;
    const bool has_double = text.find('"') != std::string_view::npos;
    // Double quotes are used only when the text has a single quote and no double one: it's becomes
    // "it's". With both present, single quotes enclose it and the inner ones are escaped.
    const char quote = has_single && !has_double ? '"' : '\'';
    std::string out(1, quote);
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t at = i;
        char32_t cp;
        try {
            cp = next_code_point(text, i);
        } catch (const Error&) {
            // Not UTF-8: show the byte as Python shows a surrogate escape.
            i = at + 1;
            out += fmt::format("\\udc{:02x}", static_cast<unsigned char>(text[at]));
            continue;
        }
        if (cp == static_cast<char32_t>(quote) || cp == U'\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(cp));
        } else if (cp == U'\n') {
            out += "\\n";
        } else if (cp == U'\r') {
            out += "\\r";
        } else if (cp == U'\t') {
            out += "\\t";
        } else if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0xA0) || cp == 0xAD) {
            // Covers the control characters, the no-break space (0xA0) and the soft hyphen (0xAD);
            // other code points are copied as UTF-8.
            out += fmt::format("\\x{:02x}", static_cast<unsigned>(cp));
        } else {
            append_utf8(out, cp);
        }
    }
    out.push_back(quote);
    return out;
}

std::string repr(const Value& value, bool pair_as_tuple) {
    std::string out;
    repr_value(out, value, pair_as_tuple);
    return out;
}

Value load_file(const std::string& path) {
    // The deleter closes the file on every way out, including a throw.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!f) throw Error(errno_text(errno, path));
    std::string text;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0)
        text.append(buf, n);
    // fread returns 0 both at the end and on an error, so only ferror tells them apart. EIO stands
    // in when errno was not set.
    if (std::ferror(f.get())) throw Error(errno_text(errno ? errno : EIO, path));
    return loads(text);
}

void dump_file(const Value& value, const std::string& path) {
    // Built before the file is opened: "wb" empties an existing file, and a value that cannot be
    // written should throw while the old contents are still there.
    const std::string text = dumps(value);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!f) throw Error(errno_text(errno, path));
    if (std::fwrite(text.data(), 1, text.size(), f.get()) != text.size())
        throw Error(errno_text(errno ? errno : EIO, path));
    // Released so that the result of fclose can be checked without closing twice. Buffered data
    // may reach the disk only at this point, so a full disk can first show up here.
    std::FILE* raw = f.release();
    if (std::fclose(raw) != 0) throw Error(errno_text(errno ? errno : EIO, path));
}

}  // namespace vantorel::py_json
