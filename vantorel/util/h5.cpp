/*
 * Wraps the HDF5 C library in objects that own their identifiers and turn failures into exceptions
 * carrying the file name and the path inside it. A File is created or opened first; its groups
 * hand out further groups and data sets, passing the file name and joined path down. Attributes
 * and small data sets pass through one dynamic value type, while numeric arrays, tables and text
 * tables have their own readers and writers. Compressed tables can bypass the library's filter
 * pipeline and be stored as ready-made chunks. Write failures recorded by the file driver surface
 * at flush and close.
 */
#include "vantorel/util/h5.h"

#include "vantorel/util/h5_write_driver.h"

#include <fcntl.h>
#include <tbb/parallel_for.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>

namespace vantorel::h5 {
namespace {

[[noreturn]] void fail(const std::string& what) {
    throw Error(what);
}

// HDF5 calls report failure with a negative code. The message is an ordinary argument, so it is
// built on each call, also when the code is fine; keep that in mind before using this in a tight
// loop.
void check(herr_t rc, const std::string& what) {
    if (rc < 0) fail(what);
}

// The root must not yield a double slash: "/" with "a" gives "/a", and "/a" with "b" gives "/a/b".
std::string join_path(const std::string& base, const std::string& name) {
    if (base.empty() || base == "/") return "/" + name;
    return base + "/" + name;
}

// A scalar and a null data space both have no dimensions, so the class has to be kept beside them.
// The empty product makes count() 1 for a scalar, the null class forces 0, and dimensions {3, 0}
// also give 0.
struct Shape {
    H5S_class_t cls = H5S_SCALAR;
    std::vector<hsize_t> dims;
    hsize_t count() const {
        hsize_t n = 1;
        for (auto d : dims)
            n *= d;
        return cls == H5S_NULL ? 0 : n;
    }
};

Shape shape_of(hid_t space, const std::string& where) {
    Shape s;
    s.cls = H5Sget_simple_extent_type(space);
    if (s.cls == H5S_NO_CLASS) fail("Cannot read the data space of " + where);
    if (s.cls == H5S_SIMPLE) {
        const int rank = H5Sget_simple_extent_ndims(space);
        if (rank < 0) fail("Cannot read the data space of " + where);
        s.dims.resize(static_cast<size_t>(rank));
        H5Sget_simple_extent_dims(space, s.dims.data(), nullptr);
    }
    return s;
}

// No dimensions means a scalar, which holds one element; an empty array has to be passed as {0}
// instead. Without maximum dimensions the extent is fixed at its current size.
Handle make_space(const std::vector<hsize_t>& dims) {
    if (dims.empty()) return Handle(H5Screate(H5S_SCALAR));
    return Handle(H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr));
}

// Recognises a one-byte enumeration by its two member names, in either order. The stored numbers
// need no check, because reads go through bool_type() and HDF5 converts enumerations by member
// name. The names are allocated by the library and must go back through H5free_memory.
bool is_bool_enum(hid_t type) {
    if (H5Tget_class(type) != H5T_ENUM) return false;
    if (H5Tget_size(type) != 1 || H5Tget_nmembers(type) != 2) return false;
    char* n0 = H5Tget_member_name(type, 0);
    char* n1 = H5Tget_member_name(type, 1);
    const bool ok = n0 && n1 &&
                    ((std::strcmp(n0, "FALSE") == 0 && std::strcmp(n1, "TRUE") == 0) ||
                     (std::strcmp(n0, "TRUE") == 0 && std::strcmp(n1, "FALSE") == 0));
    H5free_memory(n0);
    H5free_memory(n1);
    return ok;
}

// Reads text of any string type (variable or fixed length) from an attribute
// or a data set, one entry per element.
using ReadFn = std::function<herr_t(hid_t mem_type, void* buf)>;

// The memory type is built to match the stored layout, since the library does not convert between
// variable and fixed length text. The callback hides whether the source is an attribute or a data
// set, and n must equal the number of elements in space.
std::vector<std::string> read_strings(hid_t stored, hid_t space, size_t n, const ReadFn& read,
                                      const std::string& where) {
    std::vector<std::string> out;
    out.reserve(n);
    if (H5Tis_variable_str(stored) > 0) {
        Handle mem(H5Tcopy(H5T_C_S1));
        H5Tset_size(mem.get(), H5T_VARIABLE);
        // The character set is copied from the stored type because HDF5 refuses to convert between
        // ASCII and UTF-8.
        H5Tset_cset(mem.get(), H5Tget_cset(stored));
        std::vector<char*> ptrs(n, nullptr);
        check(read(mem.get(), ptrs.data()), "Cannot read the text of " + where);
        for (char* p : ptrs)
            out.emplace_back(p ? p : "");
        // The library allocated each string during the read. They are given back only after the
        // loop above has copied them, and space tells the library how many pointers to go through.
        H5Dvlen_reclaim(mem.get(), space, H5P_DEFAULT, ptrs.data());
    } else {
        const size_t len = H5Tget_size(stored);
        Handle mem(H5Tcopy(H5T_C_S1));
        H5Tset_size(mem.get(), len);
        H5Tset_cset(mem.get(), H5Tget_cset(stored));
        // The copied C string type is null-terminated and would give up the last byte for the
        // terminator. Null padding lets a text fill all len bytes.
        H5Tset_strpad(mem.get(), H5T_STR_NULLPAD);
        std::vector<char> buf(len * std::max<size_t>(n, 1), '\0');
        check(read(mem.get(), buf.data()), "Cannot read the text of " + where);
        // Entry i starts at i * len and ends at the first zero byte or at len, whichever comes
        // first. With len 4, the bytes "ab" and two zeros give "ab", while "abcd" is taken whole
        // although no zero follows it.
        for (size_t i = 0; i < n; ++i) {
            const char* p = buf.data() + i * len;
            size_t k = 0;
            while (k < len && p[k] != '\0')
                ++k;
            std::string s(p, k);
            while (!s.empty() && s.back() == ' ')
                s.pop_back();  // space-padded strings
            out.push_back(std::move(s));
        }
    }
    return out;
}

// Picks the result type from the stored class and rank, and lets the library convert the elements
// during the read. Attributes and data sets share this code through the callback. A null data
// space becomes the empty value, and more than two dimensions are refused before anything is read.
Value read_any(hid_t stored, hid_t space, const ReadFn& read, const std::string& where) {
    const Shape sh = shape_of(space, where);
    if (sh.cls == H5S_NULL) return std::monostate{};
    if (sh.dims.size() > 2) fail("Unsupported rank of " + where);
    const size_t n = static_cast<size_t>(sh.count());
    const bool scalar = sh.dims.empty();
    const bool two_d = sh.dims.size() == 2;

    switch (H5Tget_class(stored)) {
        case H5T_STRING: {
            auto texts = read_strings(stored, space, scalar ? 1 : n, read, where);
            if (scalar) return texts.front();
            if (two_d) fail("Unsupported two-dimensional text in " + where);
            return texts;
        }
        case H5T_ENUM:
            if (is_bool_enum(stored)) {
                // Elements are read into bytes first because a vector of bool has no plain buffer
                // the library could fill. The buffer has at least one element so that an empty
                // array still passes a valid pointer.
                std::vector<std::int8_t> raw(std::max<size_t>(n, 1));
                check(read(bool_type(), raw.data()), "Cannot read " + where);
                if (scalar) return raw[0] != 0;
                if (two_d) fail("Unsupported two-dimensional booleans in " + where);
                std::vector<bool> out(n);
                for (size_t i = 0; i < n; ++i)
                    out[i] = raw[i] != 0;
                return out;
            }
            // Other enumerations are read as their underlying integers.
            [[fallthrough]];
        case H5T_INTEGER: {
            // Two-dimensional integers leave the switch for the code below it, so they come back
            // as a Matrix of doubles. Whole numbers beyond 2^53 may be rounded on that path,
            // unlike in the one-dimensional case.
            if (two_d) break;
            std::vector<std::int64_t> raw(std::max<size_t>(n, 1));
            check(read(H5T_NATIVE_INT64, raw.data()), "Cannot read " + where);
            if (scalar) return raw[0];
            // Drops the placeholder element that an empty array was given for the read: with n = 0
            // the buffer has one element and the result none.
            raw.resize(n);
            return raw;
        }
        case H5T_FLOAT:
            break;
        default:
            fail("Unsupported element type in " + where);
    }
    // Reals, and two-dimensional integers, as doubles.
    std::vector<double> raw(std::max<size_t>(n, 1));
    check(read(H5T_NATIVE_DOUBLE, raw.data()), "Cannot read " + where);
    if (scalar) return raw[0];
    raw.resize(n);
    // HDF5 delivers elements in row-major order, so the buffer is moved into the Matrix as it is,
    // with the first dimension as its rows.
    if (two_d) return Matrix{sh.dims[0], sh.dims[1], std::move(raw)};
    return raw;
}

constexpr H5Z_filter_t kLzfFilter = 32000;

// Gives the chunk length along one dimension, between 1 and n; an empty extent still gets 1,
// because HDF5 rejects a zero chunk size. A wish above zero is only capped: 500 wanted of 100
// gives 100. Otherwise the 1 MiB target decides: a million 8-byte rows give 1048576 / 8 = 131072
// rows per chunk. Rows larger than the target give one row per chunk.
hsize_t chunk_for(hsize_t n, hsize_t row_bytes, hsize_t wanted) {
    if (wanted > 0) return std::max<hsize_t>(1, std::min(n, wanted));
    const hsize_t target = (1u << 20) / std::max<hsize_t>(row_bytes, 1);  // about 1 MiB
    return std::max<hsize_t>(1, std::min(n, std::max<hsize_t>(target, 1)));
}

// Setting the chunk size also selects the chunked layout, which HDF5 filters require. The shuffle
// option takes effect only together with gzip; the LZF branch ignores it.
Handle dataset_props(const std::vector<hsize_t>& chunk, const DatasetOptions& opt) {
    Handle dcpl(H5Pcreate(H5P_DATASET_CREATE));
    check(H5Pset_chunk(dcpl.get(), static_cast<int>(chunk.size()), chunk.data()),
          "Cannot set the chunk size");
    if (opt.compress && opt.lzf) {
        // The LZF plugin is loaded from HDF5's plugin path on first use. An
        // optional filter that is not there would be skipped silently, so its
        // presence is checked first.
        if (H5Zfilter_avail(kLzfFilter) <= 0) fail("The LZF filter (32000) is not available");
        check(H5Pset_filter(dcpl.get(), kLzfFilter, H5Z_FLAG_OPTIONAL, 0, nullptr),
              "Cannot set the LZF filter");
    } else if (opt.compress) {
        // Filters run in the order they are added when writing, so shuffle has to come before
        // deflate to group similar bytes for it. compress_table_chunk() repeats this same order by
        // hand, and the two must stay in step.
        if (opt.shuffle) check(H5Pset_shuffle(dcpl.get()), "Cannot set the shuffle filter");
        check(H5Pset_deflate(dcpl.get(), static_cast<unsigned>(opt.gzip_level)),
              "Cannot set the gzip filter");
    }
    return dcpl;
}

}  // namespace

// Stops the library from printing its error stack, since failures are reported as exceptions here.
// Only the calling thread is affected; a further thread has to call this itself.
void quiet_errors() {
    // The library keeps this setting per thread.
    thread_local bool quiet = false;
    if (quiet) return;
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    quiet = true;
}

// Asks the library what kind of identifier it holds, so one class can own them all. An identifier
// of a kind not listed is forgotten without being closed. The results of the close calls are
// dropped, which is why File::close() takes the identifier out and closes it itself.
void Handle::reset() {
    if (id_ < 0) return;
    switch (H5Iget_type(id_)) {
        case H5I_FILE:
            H5Fclose(id_);
            break;
        case H5I_GROUP:
            H5Gclose(id_);
            break;
        case H5I_DATASET:
            H5Dclose(id_);
            break;
        case H5I_ATTR:
            H5Aclose(id_);
            break;
        case H5I_DATATYPE:
            H5Tclose(id_);
            break;
        case H5I_DATASPACE:
            H5Sclose(id_);
            break;
        case H5I_GENPROP_LST:
            H5Pclose(id_);
            break;
        default:
            break;
    }
    id_ = H5I_INVALID_HID;
}

// Built once, on first use, and shared for the rest of the process. It is a bare identifier on
// purpose: putting it in a Handle would close it under all other users. FALSE is 0 and TRUE is 1,
// so a buffer of this type is one std::int8_t per element.
hid_t bool_type() {
    static const hid_t type = [] {
        hid_t t = H5Tenum_create(H5T_NATIVE_INT8);
        std::int8_t v = 0;
        H5Tenum_insert(t, "FALSE", &v);
        v = 1;
        H5Tenum_insert(t, "TRUE", &v);
        return t;
    }();
    return type;
}

// Shared for the life of the process like bool_type(), and likewise not to be closed. In memory an
// element of this type is a char pointer, so buffers hold pointers and not characters.
hid_t utf8_string_type() {
    static const hid_t type = [] {
        hid_t t = H5Tcopy(H5T_C_S1);
        H5Tset_size(t, H5T_VARIABLE);
        H5Tset_cset(t, H5T_CSET_UTF8);
        return t;
    }();
    return type;
}

// Null padding allows a text to use all n bytes without a terminator. Unlike the shared types
// above, the result belongs to the caller.
Handle fixed_string_type(size_t n) {
    Handle t(H5Tcopy(H5T_C_S1));
    H5Tset_size(t.get(), n);
    H5Tset_strpad(t.get(), H5T_STR_NULLPAD);
    return t;
}

// --- Object -------------------------------------------------------------------

std::string Object::where(const std::string& item) const {
    // Builds the location used in messages: for file "x.h5", path "/a" and item "b" it is
    // "x.h5:/a/b". Without an item it names the object itself, and an empty path is shown as the
    // root.
    std::string p = item.empty() ? path_ : join_path(path_, item);
    if (p.empty()) p = "/";
    return file_ + ":" + p;
}

// The library answers with three states, and a negative one means the lookup failed. It is thrown
// rather than taken for an absent attribute.
bool Object::has_attr(const std::string& name) const {
    const htri_t r = H5Aexists(id(), name.c_str());
    if (r < 0) fail("Cannot read the attributes of " + where());
    return r > 0;
}

std::vector<std::string> Object::attr_names() const {
    std::vector<std::string> names;
    hsize_t idx = 0;
    // A C callback cannot capture, so the result vector travels through the data pointer.
    // Returning 0 continues the iteration; a positive value would end it early. Names arrive in
    // increasing order.
    auto cb = [](hid_t, const char* name, const H5A_info_t*, void* data) -> herr_t {
        static_cast<std::vector<std::string>*>(data)->emplace_back(name);
        return 0;
    };
    check(H5Aiterate2(id(), H5_INDEX_NAME, H5_ITER_INC, &idx, cb, &names),
          "Cannot list the attributes of " + where());
    return names;
}

void Object::delete_attr(const std::string& name) {
    if (has_attr(name)) check(H5Adelete(id(), name.c_str()), "Cannot delete " + where(name));
}

void Object::set_attr(const std::string& name, const Value& v) {
    const std::string w = where() + " attribute \"" + name + "\"";
    // The type and shape of an attribute are fixed when it is created, so replacing a value means
    // deleting the old attribute and creating a new one.
    delete_attr(name);
    auto write = [&](hid_t file_type, hid_t mem_type, const std::vector<hsize_t>& dims,
                     const void* buf) {
        Handle space = make_space(dims);
        Handle attr(
            H5Acreate2(id(), name.c_str(), file_type, space.get(), H5P_DEFAULT, H5P_DEFAULT));
        if (!attr) fail("Cannot create " + w);
        // An empty array still needs a valid buffer pointer.
        static const double nothing = 0;
        check(H5Awrite(attr.get(), mem_type, buf ? buf : &nothing), "Cannot write " + w);
    };
    // Each alternative picks a little-endian type for the file and a native one for memory, and
    // the library converts between them. The chain has no final else: a new alternative of Value
    // without a branch here would compile and write nothing, with the old attribute already
    // deleted.
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                fail("An empty value cannot be stored as " + w);
            } else if constexpr (std::is_same_v<T, bool>) {
                const std::int8_t b = x ? 1 : 0;
                write(bool_type(), bool_type(), {}, &b);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                write(H5T_STD_I64LE, H5T_NATIVE_INT64, {}, &x);
            } else if constexpr (std::is_same_v<T, double>) {
                write(H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, {}, &x);
            } else if constexpr (std::is_same_v<T, std::string>) {
                const char* p = x.c_str();
                // The buffer of a variable-length string holds pointers, so the address of p is
                // passed and not p. The library reads up to the terminator, so a text with an
                // embedded zero byte is stored only up to it.
                write(utf8_string_type(), utf8_string_type(), {}, &p);
            } else if constexpr (std::is_same_v<T, std::vector<double>>) {
                write(H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, {x.size()}, x.data());
            } else if constexpr (std::is_same_v<T, std::vector<std::int64_t>>) {
                write(H5T_STD_I64LE, H5T_NATIVE_INT64, {x.size()}, x.data());
            } else if constexpr (std::is_same_v<T, std::vector<bool>>) {
                // A vector of bool packs its bits, so it is spread to one byte per element to
                // match bool_type().
                std::vector<std::int8_t> raw(x.begin(), x.end());
                write(bool_type(), bool_type(), {x.size()}, raw.data());
            } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
                std::vector<const char*> ptrs;
                ptrs.reserve(x.size());
                for (const auto& s : x)
                    ptrs.push_back(s.c_str());
                write(utf8_string_type(), utf8_string_type(), {x.size()}, ptrs.data());
            } else if constexpr (std::is_same_v<T, Matrix>) {
                // The write receives no buffer length and would read rows * cols doubles, so a
                // shorter vector has to be stopped here.
                if (x.data.size() != x.rows * x.cols) fail("Matrix of the wrong size for " + w);
                write(H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, {x.rows, x.cols}, x.data.data());
            }
        },
        v);
}

Value Object::attr(const std::string& name) const {
    const std::string w = where() + " attribute \"" + name + "\"";
    Handle a(H5Aopen(id(), name.c_str(), H5P_DEFAULT));
    if (!a) fail("Missing " + w);
    Handle type(H5Aget_type(a.get()));
    Handle space(H5Aget_space(a.get()));
    if (!type || !space) fail("Cannot read " + w);
    // The callback uses the attribute handle, which stays open until read_any() has returned.
    return read_any(
        type.get(), space.get(), [&](hid_t mem, void* buf) { return H5Aread(a.get(), mem, buf); },
        w);
}

// --- Dataset ------------------------------------------------------------------

std::vector<hsize_t> Dataset::shape() const {
    // Scalar and null data spaces both give an empty vector here, so the result alone cannot tell
    // them apart.
    Handle space(H5Dget_space(id()));
    if (!space) fail("Cannot read the shape of " + where());
    const Shape s = shape_of(space.get(), where());
    return s.dims;
}

// Returns the elements flattened in row-major order, whatever the rank, converted by the library.
// A scalar gives one number; a null or zero-sized data set gives an empty vector without a read.
std::vector<double> Dataset::read_doubles() const {
    Handle space(H5Dget_space(id()));
    if (!space) fail("Cannot read " + where());
    const Shape s = shape_of(space.get(), where());
    std::vector<double> out(static_cast<size_t>(s.count()));
    if (!out.empty()) {
        check(H5Dread(id(), H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, out.data()),
              "Cannot read the numbers of " + where());
    }
    return out;
}

// The caller must supply room for the product of all dimensions in elements of mem_type, because
// no size is passed to check against. With no dimensions or no rows, the buffer is left untouched.
void Dataset::read_raw(hid_t mem_type, void* buffer) const {
    if (shape().empty() || shape()[0] == 0) return;
    check(H5Dread(id(), mem_type, H5S_ALL, H5S_ALL, H5P_DEFAULT, buffer),
          "Cannot read the rows of " + where());
}

Handle Dataset::stored_type() const {
    Handle t(H5Dget_type(id()));
    if (!t) fail("Cannot read the type of " + where());
    return t;
}

Value Dataset::read_value() const {
    Handle type = stored_type();
    Handle space(H5Dget_space(id()));
    if (!space) fail("Cannot read " + where());
    return read_any(
        type.get(), space.get(),
        [&](hid_t mem, void* buf) {
            return H5Dread(id(), mem, H5S_ALL, H5S_ALL, H5P_DEFAULT, buf);
        },
        where());
}

// --- Group --------------------------------------------------------------------

bool Group::has(const std::string& name) const {
    // Tests the link and not what it points to, so a soft link to a missing target still counts.
    // For a nested name such as "a/b" the library reports an error when "a" is absent, and that
    // throws.
    const htri_t r = H5Lexists(id(), name.c_str(), H5P_DEFAULT);
    if (r < 0) fail("Cannot look up " + where(name));
    return r > 0;
}

namespace {
// Opens the object so that links are followed to their target. A link that leads nowhere gives
// H5I_BADID, which makes both has_group() and has_dataset() answer false instead of throwing.
H5I_type_t member_kind(hid_t group, const std::string& name) {
    hid_t obj = H5Oopen(group, name.c_str(), H5P_DEFAULT);
    if (obj < 0) return H5I_BADID;
    const H5I_type_t t = H5Iget_type(obj);
    H5Oclose(obj);
    return t;
}
}  // namespace

bool Group::has_group(const std::string& name) const {
    return has(name) && member_kind(id(), name) == H5I_GROUP;
}

bool Group::has_dataset(const std::string& name) const {
    return has(name) && member_kind(id(), name) == H5I_DATASET;
}

// Lists the direct links of this group in increasing name order, without descending into
// subgroups. Links with a missing target are listed too.
std::vector<std::string> Group::member_names() const {
    std::vector<std::string> names;
    hsize_t idx = 0;
    auto cb = [](hid_t, const char* name, const H5L_info_t*, void* data) -> herr_t {
        static_cast<std::vector<std::string>*>(data)->emplace_back(name);
        return 0;
    };
    check(H5Literate(id(), H5_INDEX_NAME, H5_ITER_INC, &idx, cb, &names),
          "Cannot list the members of " + where());
    return names;
}

// Testing first separates a name that is absent or of another kind from a group that fails to
// open. The new object gets the file name and the joined path, which its own messages rely on.
Group Group::group(const std::string& name) const {
    if (!has_group(name)) fail("Missing group " + where(name));
    Handle g(H5Gopen2(id(), name.c_str(), H5P_DEFAULT));
    if (!g) fail("Cannot open group " + where(name));
    return Group(std::move(g), file_, join_path(path_, name));
}

// Fails when the name is already taken. Default link properties do not create parents, so each
// level of a nested path needs its own call.
Group Group::create_group(const std::string& name) {
    Handle g(H5Gcreate2(id(), name.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
    if (!g) fail("Cannot create group " + where(name));
    return Group(std::move(g), file_, join_path(path_, name));
}

Dataset Group::dataset(const std::string& name) const {
    if (!has_dataset(name)) fail("Missing data set " + where(name));
    Handle d(H5Dopen2(id(), name.c_str(), H5P_DEFAULT));
    if (!d) fail("Cannot open data set " + where(name));
    return Dataset(std::move(d), file_, join_path(path_, name));
}

// The data set is chunked even without compression. An empty vector gives an extent of 0 with a
// chunk size of 1, and the write is skipped.
Dataset Group::write_dataset(const std::string& name, const std::vector<double>& values,
                             const DatasetOptions& opt) {
    const std::vector<hsize_t> dims{values.size()};
    Handle space = make_space(dims);
    Handle dcpl = dataset_props({chunk_for(values.size(), sizeof(double), opt.chunk_rows)}, opt);
    Handle d(H5Dcreate2(id(), name.c_str(), H5T_IEEE_F64LE, space.get(), H5P_DEFAULT, dcpl.get(),
                        H5P_DEFAULT));
    if (!d) fail("Cannot create data set " + where(name));
    if (!values.empty()) {
        check(H5Dwrite(d.get(), H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()),
              "Cannot write data set " + where(name));
    }
    return Dataset(std::move(d), file_, join_path(path_, name));
}

Dataset Group::write_dataset(const std::string& name, const Matrix& m, const DatasetOptions& opt) {
    if (m.data.size() != m.rows * m.cols) fail("Matrix of the wrong size for " + where(name));
    const std::vector<hsize_t> dims{m.rows, m.cols};
    Handle space = make_space(dims);
    // A chunk spans all rows and a strip of columns, so here opt.chunk_rows counts columns. With
    // 100 rows a column takes 800 bytes, and the 1 MiB target gives 1048576 / 800 = 1310 columns
    // per chunk.
    const hsize_t rows = std::max<hsize_t>(1, m.rows);
    const hsize_t cols = chunk_for(m.cols, sizeof(double) * rows, opt.chunk_rows);
    Handle dcpl = dataset_props({rows, cols}, opt);
    Handle d(H5Dcreate2(id(), name.c_str(), H5T_IEEE_F64LE, space.get(), H5P_DEFAULT, dcpl.get(),
                        H5P_DEFAULT));
    if (!d) fail("Cannot create data set " + where(name));
    if (!m.data.empty()) {
        check(H5Dwrite(d.get(), H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, m.data.data()),
              "Cannot write data set " + where(name));
    }
    return Dataset(std::move(d), file_, join_path(path_, name));
}

// Works out how to turn a memory row into a file row by copying members, or returns nothing when
// the library has to convert. Take a file row with a 4-byte integer at 0 and a double at 4, and a
// memory row with them at 0 and 8: the copies are (0, 0, 4) and (4, 8, 8), with 12 file bytes and
// 16 memory bytes per row.
std::optional<TablePacking> TablePacking::of(hid_t file_type, hid_t mem_type) {
    if (H5Tget_class(file_type) != H5T_COMPOUND || H5Tget_class(mem_type) != H5T_COMPOUND)
        return std::nullopt;
    const int n = H5Tget_nmembers(file_type);
    if (n <= 0) return std::nullopt;
    TablePacking out;
    out.row_bytes = H5Tget_size(file_type);
    out.mem_bytes = H5Tget_size(mem_type);
    std::size_t covered = 0;
    for (int i = 0; i < n; ++i) {
        char* name = H5Tget_member_name(file_type, static_cast<unsigned>(i));
        if (!name) return std::nullopt;
        // Members are matched by name, so their order may differ and the memory row may have extra
        // ones. A file member absent from memory ends the attempt.
        const int k = H5Tget_member_index(mem_type, name);
        H5free_memory(name);
        if (k < 0) return std::nullopt;
        Handle ft(H5Tget_member_type(file_type, static_cast<unsigned>(i)));
        Handle mt(H5Tget_member_type(mem_type, static_cast<unsigned>(k)));
        // Equality covers size, sign and byte order, so any member that needs a conversion sends
        // the whole table to the library's path.
        if (!ft || !mt || H5Tequal(ft.get(), mt.get()) <= 0) return std::nullopt;
        const std::size_t size = H5Tget_size(ft.get());
        out.members.push_back({H5Tget_member_offset(file_type, static_cast<unsigned>(i)),
                               H5Tget_member_offset(mem_type, static_cast<unsigned>(k)), size});
        covered += size;
    }
    // The members must fill the file row exactly. Two members of 4 and 8 bytes in a 16-byte row
    // cover only 12, and such a table is left to the library.
    if (covered != out.row_bytes) return std::nullopt;
    return out;
}

// Lays out the chunks without filling them, one empty buffer each. The count rounds up: 10 rows at
// 4 per chunk give (10 + 3) / 4 = 3 chunks. No rows give a chunk size of 1 and no chunks.
TableChunks table_chunks_for(const TablePacking& packing, std::size_t n_rows,
                             const DatasetOptions& opt) {
    TableChunks out;
    out.n_rows = n_rows;
    out.chunk_rows = chunk_for(n_rows, packing.row_bytes, opt.chunk_rows);
    const auto chunk_rows = static_cast<std::size_t>(out.chunk_rows);
    out.chunks.resize((n_rows + chunk_rows - 1) / chunk_rows);
    return out;
}

// Fills buffer k and only reads the rest of the shared structure, so different chunks can be made
// at the same time. The data pointer is to the first row of this chunk, not of the table, and k
// must be below the number of chunks.
void compress_table_chunk(TableChunks& chunks, std::size_t k, const TablePacking& packing,
                          const void* chunk_rows_data, const DatasetOptions& opt) {
    const std::size_t row_bytes = packing.row_bytes;
    const auto chunk_rows = static_cast<std::size_t>(chunks.chunk_rows);
    const std::size_t chunk_bytes = chunk_rows * row_bytes;
    const auto* src = static_cast<const unsigned char*>(chunk_rows_data);
    // The chunk's rows packed, the unused rows of the last one zero (the fill
    // value, as the library stores them).
    std::vector<unsigned char> packed(chunk_bytes, 0);
    const std::size_t r0 = k * chunk_rows;
    // With 10 rows, 4 per chunk and k = 2, this covers rows 8 and 9. HDF5 stores chunks at full
    // size, so the packed buffer still holds 4 rows.
    const std::size_t r1 = std::min(chunks.n_rows, r0 + chunk_rows);
    for (std::size_t r = r0; r < r1; ++r) {
        // Source rows are mem_bytes apart and packed rows row_bytes apart; padding and extra
        // members in memory are left behind.
        const unsigned char* from = src + (r - r0) * packing.mem_bytes;
        unsigned char* to = packed.data() + (r - r0) * row_bytes;
        for (const TablePacking::Member& c : packing.members)
            std::memcpy(to + c.file_offset, from + c.mem_offset, c.size);
    }
    const unsigned char* in = packed.data();
    std::vector<unsigned char> shuffled;
    // Must give the same byte order as the library's shuffle filter, which readers undo using the
    // size of a whole row. With 3 rows of 2 bytes, a0 a1 b0 b1 c0 c1 becomes a0 b0 c0 a1 b1 c1.
    // One-byte rows would come out unchanged, so they skip the copy.
    if (opt.shuffle && row_bytes > 1) {
        // Byte j of every row, then byte j + 1, ...
        shuffled.resize(chunk_bytes);
        for (std::size_t r = 0; r < chunk_rows; ++r)
            for (std::size_t j = 0; j < row_bytes; ++j)
                shuffled[j * chunk_rows + r] = packed[r * row_bytes + j];
        in = shuffled.data();
    }
    std::vector<unsigned char>& stored = chunks.chunks[k];
    // compressBound() gives the worst case, so the output cannot run out of room. out_len goes in
    // as the capacity and comes back as the length used, to which the buffer is then cut:
    // write_table_chunks() stores exactly size() bytes.
    uLongf out_len = compressBound(static_cast<uLong>(chunk_bytes));
    stored.resize(out_len);
    if (compress2(stored.data(), &out_len, in, static_cast<uLong>(chunk_bytes), opt.gzip_level) !=
        Z_OK)
        fail("Cannot compress rows " + std::to_string(r0) + " to " + std::to_string(r1) +
             " of a table");
    stored.resize(out_len);
}

TableChunks compress_table_chunks(const TablePacking& packing, const void* rows, std::size_t n_rows,
                                  const DatasetOptions& opt) {
    TableChunks out = table_chunks_for(packing, n_rows, opt);
    // The chunk buffers already exist and the vector does not grow, so each task writes its own
    // element. The tasks do only memory copies and zlib work and make no HDF5 calls. Chunk 2 of
    // 4-row chunks with 16-byte memory rows starts at byte 2 * 4 * 16 = 128.
    tbb::parallel_for(std::size_t{0}, out.chunks.size(), [&](std::size_t k) {
        const auto* first = static_cast<const unsigned char*>(rows) +
                            k * static_cast<std::size_t>(out.chunk_rows) * packing.mem_bytes;
        compress_table_chunk(out, k, packing, first, opt);
    });
    return out;
}

// The rows buffer must hold n_rows elements laid out as mem_type. Both paths below size chunks
// with the same rule from the file row size, so the layout does not depend on which one runs.
Dataset Group::write_table(const std::string& name, hid_t file_type, hid_t mem_type,
                           const void* rows, size_t n_rows, const DatasetOptions& opt) {
    // Shuffled and deflated tables are packed, shuffled and compressed chunk
    // by chunk on the pool's threads, then stored as they are: the bytes the
    // library's own filters would store, without its single-threaded pipeline.
    if (opt.compress && !opt.lzf && n_rows > 0)
        if (const auto packing = TablePacking::of(file_type, mem_type))
            return write_table_chunks(name, file_type,
                                      compress_table_chunks(*packing, rows, n_rows, opt), opt);
    // Reached for uncompressed, LZF and empty tables, and for those whose members need a
    // conversion. Here the library converts and filters the rows itself.
    const std::vector<hsize_t> dims{n_rows};
    Handle space = make_space(dims);
    const hsize_t chunk_rows = chunk_for(n_rows, H5Tget_size(file_type), opt.chunk_rows);
    Handle dcpl = dataset_props({chunk_rows}, opt);
    Handle d(H5Dcreate2(id(), name.c_str(), file_type, space.get(), H5P_DEFAULT, dcpl.get(),
                        H5P_DEFAULT));
    if (!d) fail("Cannot create data set " + where(name));
    if (n_rows > 0)
        check(H5Dwrite(d.get(), mem_type, H5S_ALL, H5S_ALL, H5P_DEFAULT, rows),
              "Cannot write data set " + where(name));
    return Dataset(std::move(d), file_, join_path(path_, name));
}

// Stores chunks that are already compressed, without running the filters again. The options must
// be those the chunks were made with: the properties written here tell readers whether to
// unshuffle, and a mismatch would decode to wrong bytes. The size of file_type must likewise match
// the packed rows.
Dataset Group::write_table_chunks(const std::string& name, hid_t file_type,
                                  const TableChunks& chunks, const DatasetOptions& opt,
                                  const std::function<void(std::size_t)>& ready) {
    if (!opt.compress || opt.lzf)
        fail("Chunks made for shuffle and gzip cannot be stored as " + where(name));
    const std::vector<hsize_t> dims{chunks.n_rows};
    Handle space = make_space(dims);
    Handle dcpl = dataset_props({chunks.chunk_rows}, opt);
    Handle d(H5Dcreate2(id(), name.c_str(), file_type, space.get(), H5P_DEFAULT, dcpl.get(),
                        H5P_DEFAULT));
    if (!d) fail("Cannot create data set " + where(name));
    for (std::size_t k = 0; k < chunks.chunks.size(); ++k) {
        // Called on this thread, in ascending order, before buffer k is looked at. A caller can
        // therefore pass chunks that are still being filled and use the callback to wait for each
        // one.
        if (ready) ready(k);
        // The offset counts rows, not chunks or bytes, and has to lie on a chunk boundary: chunk 2
        // of 4-row chunks goes to row 8.
        const hsize_t offset[1] = {static_cast<hsize_t>(k) * chunks.chunk_rows};
        // The filter mask 0 declares that no filter was skipped, so readers apply the full reverse
        // pipeline.
        check(H5Dwrite_chunk(d.get(), H5P_DEFAULT, 0, offset, chunks.chunks[k].size(),
                             chunks.chunks[k].data()),
              "Cannot write data set " + where(name));
    }
    return Dataset(std::move(d), file_, join_path(path_, name));
}

// --- File ---------------------------------------------------------------------

File File::create(const std::filesystem::path& path) {
    quiet_errors();
    // A create that fails inside the library leaves some of its objects open
    // (reported at exit), so the usual cause, a missing folder, is checked first.
    std::error_code ec;
    // A bare file name has no parent path, so the current folder is checked instead. The error
    // code overload does not throw; a folder that cannot be examined counts as not found.
    const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    if (!std::filesystem::is_directory(folder, ec))
        fail("Cannot create the HDF5 file " + path.string() + ": folder not found");
    Handle fapl(detail::write_driver_access_plist());
    if (!fapl) fail("Cannot prepare the HDF5 file " + path.string());
    // An existing file at this path is truncated and its contents are lost.
    Handle f(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, fapl.get()));
    if (!f) fail("Cannot create the HDF5 file " + path.string());
    File file;
    file.h_ = std::move(f);
    file.file_ = path.string();
    file.path_ = "/";
    // Keeps the driver's write status for this file, which check_writes() consults later.
    file.status_ = detail::write_status(file.id());
    return file;
}

File File::open(const std::filesystem::path& path, Mode mode) {
    quiet_errors();
    std::error_code ec;
    // The checks run from general to specific, so a missing path, a file of another format and a
    // failed open each get their own message.
    if (!std::filesystem::is_regular_file(path, ec)) fail("File not found: " + path.string());
    if (!is_hdf5(path)) fail("Not an HDF5 file: " + path.string());
    // Read-only too: the library shares one open file between the handles of
    // a process only when they use the same driver.
    Handle fapl(detail::write_driver_access_plist());
    if (!fapl) fail("Cannot prepare the HDF5 file " + path.string());
    Handle f(
        H5Fopen(path.c_str(), mode == Mode::ReadOnly ? H5F_ACC_RDONLY : H5F_ACC_RDWR, fapl.get()));
    if (!f) fail("Cannot open the HDF5 file " + path.string());
    File file;
    file.h_ = std::move(f);
    file.file_ = path.string();
    file.path_ = "/";
    // Only a writable file takes a status from the driver; check_writes() does nothing while there
    // is none.
    if (mode == Mode::ReadWrite) file.status_ = detail::write_status(file.id());
    return file;
}

bool File::is_hdf5(const std::filesystem::path& path) {
    quiet_errors();
    // A negative answer, as for a path that cannot be opened, counts as no here and does not
    // throw.
    return H5Fis_hdf5(path.c_str()) > 0;
}

// The driver records a failed write in the status, so a library call may succeed although data was
// lost. Flush and close therefore ask here besides checking their return codes.
void File::check_writes(const std::string& what) const {
    if (status_ && status_->failed) fail(what + " " + file_ + ": " + status_->cause);
}

void File::flush() {
    check(H5Fflush(id(), H5F_SCOPE_GLOBAL), "Cannot flush " + file_);
    check_writes("Cannot write the HDF5 file");
}

// Asks the kernel to start writing the file's dirty pages without waiting for them. Offset and
// length 0 cover the whole file. Data still in the library's own buffers is not included, as
// nothing is flushed here. This is only a hint, so it returns quietly when there is no open file
// or no descriptor.
void Object::start_writeback() const {
    if (!h_) return;
    const hid_t file = H5Iget_file_id(id());
    if (file < 0) return;
    void* handle = nullptr;
    if (H5Fget_vfd_handle(file, H5P_DEFAULT, &handle) >= 0 && handle) {
        // Errors show in the fsync that makes the file durable.
        (void)::sync_file_range(*static_cast<const int*>(handle), 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    H5Fclose(file);  // the identifier just taken; the file stays open
}

void File::close() {
    if (!h_) return;
    // The driver lets the close run to its end whatever the disk does; what
    // did not reach the file is reported afterwards.
    const hid_t id = h_.release();
    const herr_t rc = H5Fclose(id);
    // Asked before the return code is checked, so that a recorded cause is reported in preference
    // to the general close message.
    check_writes("Cannot write the HDF5 file");
    check(rc, "Cannot close the HDF5 file " + file_);
}

// --- N-dimensional arrays and text tables -----------------------------------------

namespace {

// Memory and file types of each element type of NDArray.
template <class T>
struct ElemTypes;
// The types are functions because the HDF5 type names expand to run-time identifiers, not
// constants. The primary template is only declared, so an element type without an entry below
// fails to compile where it is used.
#define VT_ELEM(T, MEM, FILE)                \
    template <>                              \
    struct ElemTypes<T> {                    \
        static hid_t mem() { return MEM; }   \
        static hid_t file() { return FILE; } \
    };
VT_ELEM(std::int8_t, H5T_NATIVE_INT8, H5T_STD_I8LE)
VT_ELEM(std::uint8_t, H5T_NATIVE_UINT8, H5T_STD_U8LE)
VT_ELEM(std::int16_t, H5T_NATIVE_INT16, H5T_STD_I16LE)
VT_ELEM(std::uint16_t, H5T_NATIVE_UINT16, H5T_STD_U16LE)
VT_ELEM(std::int32_t, H5T_NATIVE_INT32, H5T_STD_I32LE)
VT_ELEM(std::uint32_t, H5T_NATIVE_UINT32, H5T_STD_U32LE)
VT_ELEM(std::int64_t, H5T_NATIVE_INT64, H5T_STD_I64LE)
VT_ELEM(std::uint64_t, H5T_NATIVE_UINT64, H5T_STD_U64LE)
VT_ELEM(float, H5T_NATIVE_FLOAT, H5T_IEEE_F32LE)
VT_ELEM(double, H5T_NATIVE_DOUBLE, H5T_IEEE_F64LE)
#undef VT_ELEM

// A chunk shape of at most about 1 MiB: the whole shape, with the largest
// dimension halved (rounding up) until the chunk fits.
std::vector<hsize_t> guess_chunks(const std::vector<hsize_t>& dims, size_t elem_size) {
    // A 1000 x 1000 array of doubles takes 8000000 bytes; halving gives 500 x 1000, 500 x 500 and
    // then 250 x 500, which at 1000000 bytes fits. On a tie the first dimension is halved. Zero
    // dimensions count as 1, since a chunk cannot have a zero side.
    std::vector<hsize_t> c(dims.size());
    for (size_t i = 0; i < dims.size(); ++i)
        c[i] = std::max<hsize_t>(1, dims[i]);
    auto bytes = [&] {
        hsize_t n = elem_size;
        for (auto d : c)
            n *= d;
        return n;
    };
    while (bytes() > (1u << 20)) {
        auto it = std::max_element(c.begin(), c.end());
        // Once all sides are 1 the element alone exceeds the limit. Halving with rounding up keeps
        // 1 at 1, so the loop would not end without this.
        if (*it <= 1) break;
        *it = (*it + 1) / 2;
    }
    return c;
}

template <class T>
void read_into(hid_t dset, size_t n, ArrayData& out, const std::string& where) {
    // Assigning the vector selects the matching alternative of the result, so the element type is
    // kept even when there is nothing to read.
    std::vector<T> v(n);
    if (n > 0) {
        check(H5Dread(dset, ElemTypes<T>::mem(), H5S_ALL, H5S_ALL, H5P_DEFAULT, v.data()),
              "Cannot read the numbers of " + where);
    }
    out = std::move(v);
}

// Follows the same rules as read_strings(): the stored length kind and character set are kept,
// since the library converts neither.
Handle text_cell_type(hid_t stored) {
    Handle mem(H5Tcopy(H5T_C_S1));
    if (H5Tis_variable_str(stored) > 0) {
        H5Tset_size(mem.get(), H5T_VARIABLE);
    } else {
        H5Tset_size(mem.get(), H5Tget_size(stored));
        H5Tset_strpad(mem.get(), H5T_STR_NULLPAD);
    }
    H5Tset_cset(mem.get(), H5Tget_cset(stored));
    return mem;
}

}  // namespace

// Counts what the shape calls for, while stored() counts what is really held. The two can differ,
// and write_array() compares them before writing. An empty shape counts as one element.
size_t NDArray::size() const {
    size_t n = 1;
    for (auto d : shape)
        n *= static_cast<size_t>(d);
    return n;
}

size_t NDArray::stored() const {
    return std::visit([](const auto& v) { return v.size(); }, data);
}

// The index is into the flat row-major data and is not checked against its length. 64-bit integers
// beyond 2^53 may be rounded.
double NDArray::as_double(size_t flat) const {
    return std::visit([flat](const auto& v) { return static_cast<double>(v[flat]); }, data);
}

std::vector<double> NDArray::to_doubles() const {
    return std::visit(
        [](const auto& v) {
            std::vector<double> out(v.size());
            std::transform(v.begin(), v.end(), out.begin(),
                           [](auto x) { return static_cast<double>(x); });
            return out;
        },
        data);
}

// Keeps the stored width and sign of integers, unlike read_value(), which widens them to 64 bits.
// Enumerations, booleans among them, are refused. A scalar gives one element with an empty shape,
// a form write_array() does not accept.
NDArray Dataset::read_array() const {
    Handle type = stored_type();
    Handle space(H5Dget_space(id()));
    if (!space) fail("Cannot read " + where());
    const Shape sh = shape_of(space.get(), where());
    NDArray a;
    a.shape = sh.dims;
    const size_t n = static_cast<size_t>(sh.count());
    const size_t size = H5Tget_size(type.get());
    switch (H5Tget_class(type.get())) {
        case H5T_INTEGER: {
            const bool sign = H5Tget_sign(type.get()) == H5T_SGN_2;
            switch (size) {
                case 1:
                    sign ? read_into<std::int8_t>(id(), n, a.data, where())
                         : read_into<std::uint8_t>(id(), n, a.data, where());
                    break;
                case 2:
                    sign ? read_into<std::int16_t>(id(), n, a.data, where())
                         : read_into<std::uint16_t>(id(), n, a.data, where());
                    break;
                case 4:
                    sign ? read_into<std::int32_t>(id(), n, a.data, where())
                         : read_into<std::uint32_t>(id(), n, a.data, where());
                    break;
                case 8:
                    sign ? read_into<std::int64_t>(id(), n, a.data, where())
                         : read_into<std::uint64_t>(id(), n, a.data, where());
                    break;
                default:
                    fail("Unsupported integer size in " + where());
            }
            break;
        }
        case H5T_FLOAT:
            // Narrower floating-point types are widened to float, and all those above 4 bytes are
            // read as double.
            if (size <= 4) {
                read_into<float>(id(), n, a.data, where());
            } else {
                read_into<double>(id(), n, a.data, where());
            }
            break;
        default:
            fail("Not a numeric array: " + where());
    }
    return a;
}

Dataset Group::write_array(const std::string& name, const NDArray& a, const DatasetOptions& opt,
                           bool contiguous) {
    if (a.stored() != a.size() || a.shape.empty()) {
        fail("Array of the wrong size or rank for " + where(name));
    }
    return std::visit(
        [&](const auto& v) {
            using T = typename std::decay_t<decltype(v)>::value_type;
            Handle space = make_space(a.shape);
            // Default properties give the contiguous layout. Filters need chunks, so the
            // compression options have no effect when contiguous is set.
            Handle dcpl(H5Pcreate(H5P_DATASET_CREATE));
            bool empty = false;
            for (auto d : a.shape)
                empty = empty || d == 0;
            if (!contiguous) {
                std::vector<hsize_t> chunks = guess_chunks(a.shape, sizeof(T));
                // The wish caps only the first dimension and cannot enlarge it: chunks of 250 x
                // 500 with chunk_rows 100 become 100 x 500.
                if (opt.chunk_rows > 0) chunks[0] = std::min(opt.chunk_rows, chunks[0]);
                dcpl = dataset_props(chunks, opt);
            }
            Handle d(H5Dcreate2(id(), name.c_str(), ElemTypes<T>::file(), space.get(), H5P_DEFAULT,
                                dcpl.get(), H5P_DEFAULT));
            if (!d) fail("Cannot create data set " + where(name));
            if (!empty) {
                check(
                    H5Dwrite(d.get(), ElemTypes<T>::mem(), H5S_ALL, H5S_ALL, H5P_DEFAULT, v.data()),
                    "Cannot write data set " + where(name));
            }
            return Dataset(std::move(d), file_, join_path(path_, name));
        },
        a.data);
}

Dataset Group::create_text_table(const std::string& name, size_t cols,
                                 const std::vector<std::vector<std::string>>& rows) {
    if (cols == 0) fail("A text table needs at least one column: " + where(name));
    const std::vector<hsize_t> dims{rows.size(), cols};
    // Rows may grow without limit so that append_text_row() can extend the table, while the width
    // stays fixed. HDF5 allows an extendable data set only with a chunked layout.
    const std::vector<hsize_t> max_dims{H5S_UNLIMITED, cols};
    Handle space(H5Screate_simple(2, dims.data(), max_dims.data()));
    Handle dcpl(H5Pcreate(H5P_DATASET_CREATE));
    // A chunk holds up to 64 rows: 200 rows give 64, 3 rows give 3, and an empty table gives 1.
    const std::vector<hsize_t> chunk{std::max<hsize_t>(1, std::min<hsize_t>(rows.size(), 64)),
                                     cols};
    check(H5Pset_chunk(dcpl.get(), 2, chunk.data()), "Cannot set the chunk size");
    Handle d(H5Dcreate2(id(), name.c_str(), utf8_string_type(), space.get(), H5P_DEFAULT,
                        dcpl.get(), H5P_DEFAULT));
    if (!d) fail("Cannot create data set " + where(name));
    Dataset ds(std::move(d), file_, join_path(path_, name));
    if (!rows.empty()) {
        std::vector<const char*> ptrs;
        ptrs.reserve(rows.size() * cols);
        for (const auto& r : rows) {
            if (r.size() != cols) fail("A row of the wrong width for " + where(name));
            for (const auto& t : r)
                ptrs.push_back(t.c_str());
        }
        check(H5Dwrite(ds.id(), utf8_string_type(), H5S_ALL, H5S_ALL, H5P_DEFAULT, ptrs.data()),
              "Cannot write data set " + where(name));
    }
    return ds;
}

std::vector<std::vector<std::string>> Dataset::read_text_table() const {
    Handle type = stored_type();
    if (H5Tget_class(type.get()) != H5T_STRING) fail("Not a text table: " + where());
    Handle space(H5Dget_space(id()));
    if (!space) fail("Cannot read " + where());
    const Shape sh = shape_of(space.get(), where());
    if (sh.dims.size() != 2) fail("Not a two-dimensional text table: " + where());
    const size_t rows = sh.dims[0], cols = sh.dims[1];
    auto cells = read_strings(
        type.get(), space.get(), rows * cols,
        [&](hid_t mem, void* buf) {
            return H5Dread(id(), mem, H5S_ALL, H5S_ALL, H5P_DEFAULT, buf);
        },
        where());
    std::vector<std::vector<std::string>> out(rows);
    // Cuts the flat row-major cells into rows; with 3 columns, row 1 takes cells 3 to 5.
    for (size_t r = 0; r < rows; ++r)
        out[r].assign(cells.begin() + static_cast<std::ptrdiff_t>(r * cols),
                      cells.begin() + static_cast<std::ptrdiff_t>((r + 1) * cols));
    return out;
}

// Grows the table by one row and writes only that row. The width is checked before the extent
// changes, so a row of the wrong width leaves the table as it was. The data set must have been
// created with room to grow, as create_text_table() does.
void Dataset::append_text_row(const std::vector<std::string>& row) {
    Handle type = stored_type();
    if (H5Tget_class(type.get()) != H5T_STRING) fail("Not a text table: " + where());
    std::vector<hsize_t> dims = shape();
    if (dims.size() != 2 || row.size() != dims[1]) fail("A row of the wrong width for " + where());
    const hsize_t cols = dims[1];
    dims[0] += 1;
    check(H5Dset_extent(id(), dims.data()), "Cannot extend " + where());
    // Fetched after the extension, because a data space obtained earlier keeps the old extent and
    // the new row would lie outside it. For a table of 5 x 3 the selection starts at {5, 0} and
    // covers {1, 3}.
    Handle file_space(H5Dget_space(id()));
    const hsize_t start[2] = {dims[0] - 1, 0};
    const hsize_t count[2] = {1, cols};
    check(H5Sselect_hyperslab(file_space.get(), H5S_SELECT_SET, start, nullptr, count, nullptr),
          "Cannot select the new row of " + where());
    Handle mem_space(H5Screate_simple(2, count, nullptr));
    Handle mem = text_cell_type(type.get());
    if (H5Tis_variable_str(type.get()) > 0) {
        std::vector<const char*> ptrs;
        for (const auto& t : row)
            ptrs.push_back(t.c_str());
        check(
            H5Dwrite(id(), mem.get(), mem_space.get(), file_space.get(), H5P_DEFAULT, ptrs.data()),
            "Cannot write the new row of " + where());
    } else {
        // Fixed-length cells lie side by side, len bytes each. Shorter texts are padded with zeros
        // and longer ones cut: with len 4, "abcde" is stored as "abcd". The cut counts bytes, not
        // characters.
        const size_t len = H5Tget_size(type.get());
        std::vector<char> buf(len * cols, '\0');
        for (size_t c = 0; c < cols; ++c)
            std::memcpy(buf.data() + c * len, row[c].data(), std::min(len, row[c].size()));
        check(H5Dwrite(id(), mem.get(), mem_space.get(), file_space.get(), H5P_DEFAULT, buf.data()),
              "Cannot write the new row of " + where());
    }
}

}  // namespace vantorel::h5
