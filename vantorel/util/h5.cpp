#include "vantorel/util/h5.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace vantorel::h5 {
namespace {

[[noreturn]] void fail(const std::string& what) {
    throw Error(what);
}

void check(herr_t rc, const std::string& what) {
    if (rc < 0) fail(what);
}

std::string join_path(const std::string& base, const std::string& name) {
    if (base.empty() || base == "/") return "/" + name;
    return base + "/" + name;
}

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

Handle make_space(const std::vector<hsize_t>& dims) {
    if (dims.empty()) return Handle(H5Screate(H5S_SCALAR));
    return Handle(H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr));
}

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

std::vector<std::string> read_strings(hid_t stored, hid_t space, size_t n, const ReadFn& read,
                                      const std::string& where) {
    std::vector<std::string> out;
    out.reserve(n);
    if (H5Tis_variable_str(stored) > 0) {
        Handle mem(H5Tcopy(H5T_C_S1));
        H5Tset_size(mem.get(), H5T_VARIABLE);
        H5Tset_cset(mem.get(), H5Tget_cset(stored));
        std::vector<char*> ptrs(n, nullptr);
        check(read(mem.get(), ptrs.data()), "Cannot read the text of " + where);
        for (char* p : ptrs)
            out.emplace_back(p ? p : "");
        H5Dvlen_reclaim(mem.get(), space, H5P_DEFAULT, ptrs.data());
    } else {
        const size_t len = H5Tget_size(stored);
        Handle mem(H5Tcopy(H5T_C_S1));
        H5Tset_size(mem.get(), len);
        H5Tset_cset(mem.get(), H5Tget_cset(stored));
        H5Tset_strpad(mem.get(), H5T_STR_NULLPAD);
        std::vector<char> buf(len * std::max<size_t>(n, 1), '\0');
        check(read(mem.get(), buf.data()), "Cannot read the text of " + where);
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
                std::vector<std::int8_t> raw(std::max<size_t>(n, 1));
                check(read(bool_type(), raw.data()), "Cannot read " + where);
                if (scalar) return raw[0] != 0;
                if (two_d) fail("Unsupported two-dimensional booleans in " + where);
                std::vector<bool> out(n);
                for (size_t i = 0; i < n; ++i)
                    out[i] = raw[i] != 0;
                return out;
            }
            [[fallthrough]];
        case H5T_INTEGER: {
            if (two_d) break;
            std::vector<std::int64_t> raw(std::max<size_t>(n, 1));
            check(read(H5T_NATIVE_INT64, raw.data()), "Cannot read " + where);
            if (scalar) return raw[0];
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
    if (two_d) return Matrix{sh.dims[0], sh.dims[1], std::move(raw)};
    return raw;
}

hsize_t chunk_for(hsize_t n, hsize_t row_bytes, hsize_t wanted) {
    if (wanted > 0) return std::max<hsize_t>(1, std::min(n, wanted));
    const hsize_t target = (1u << 20) / std::max<hsize_t>(row_bytes, 1);  // about 1 MiB
    return std::max<hsize_t>(1, std::min(n, std::max<hsize_t>(target, 1)));
}

Handle dataset_props(const std::vector<hsize_t>& chunk, const DatasetOptions& opt) {
    Handle dcpl(H5Pcreate(H5P_DATASET_CREATE));
    check(H5Pset_chunk(dcpl.get(), static_cast<int>(chunk.size()), chunk.data()),
          "Cannot set the chunk size");
    if (opt.compress) {
        check(H5Pset_shuffle(dcpl.get()), "Cannot set the shuffle filter");
        check(H5Pset_deflate(dcpl.get(), static_cast<unsigned>(opt.gzip_level)),
              "Cannot set the gzip filter");
    }
    return dcpl;
}

}  // namespace

void quiet_errors() {
    static std::once_flag once;
    std::call_once(once, [] { H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr); });
}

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

hid_t utf8_string_type() {
    static const hid_t type = [] {
        hid_t t = H5Tcopy(H5T_C_S1);
        H5Tset_size(t, H5T_VARIABLE);
        H5Tset_cset(t, H5T_CSET_UTF8);
        return t;
    }();
    return type;
}

Handle fixed_string_type(size_t n) {
    Handle t(H5Tcopy(H5T_C_S1));
    H5Tset_size(t.get(), n);
    H5Tset_strpad(t.get(), H5T_STR_NULLPAD);
    return t;
}

// --- Object -------------------------------------------------------------------

std::string Object::where(const std::string& item) const {
    std::string p = item.empty() ? path_ : join_path(path_, item);
    if (p.empty()) p = "/";
    return file_ + ":" + p;
}

bool Object::has_attr(const std::string& name) const {
    const htri_t r = H5Aexists(id(), name.c_str());
    if (r < 0) fail("Cannot read the attributes of " + where());
    return r > 0;
}

std::vector<std::string> Object::attr_names() const {
    std::vector<std::string> names;
    hsize_t idx = 0;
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
                write(utf8_string_type(), utf8_string_type(), {}, &p);
            } else if constexpr (std::is_same_v<T, std::vector<double>>) {
                write(H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, {x.size()}, x.data());
            } else if constexpr (std::is_same_v<T, std::vector<std::int64_t>>) {
                write(H5T_STD_I64LE, H5T_NATIVE_INT64, {x.size()}, x.data());
            } else if constexpr (std::is_same_v<T, std::vector<bool>>) {
                std::vector<std::int8_t> raw(x.begin(), x.end());
                write(bool_type(), bool_type(), {x.size()}, raw.data());
            } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
                std::vector<const char*> ptrs;
                ptrs.reserve(x.size());
                for (const auto& s : x)
                    ptrs.push_back(s.c_str());
                write(utf8_string_type(), utf8_string_type(), {x.size()}, ptrs.data());
            } else if constexpr (std::is_same_v<T, Matrix>) {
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
    return read_any(
        type.get(), space.get(), [&](hid_t mem, void* buf) { return H5Aread(a.get(), mem, buf); },
        w);
}

// --- Dataset ------------------------------------------------------------------

std::vector<hsize_t> Dataset::shape() const {
    Handle space(H5Dget_space(id()));
    if (!space) fail("Cannot read the shape of " + where());
    const Shape s = shape_of(space.get(), where());
    return s.dims;
}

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
    const htri_t r = H5Lexists(id(), name.c_str(), H5P_DEFAULT);
    if (r < 0) fail("Cannot look up " + where(name));
    return r > 0;
}

namespace {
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

Group Group::group(const std::string& name) const {
    if (!has_group(name)) fail("Missing group " + where(name));
    Handle g(H5Gopen2(id(), name.c_str(), H5P_DEFAULT));
    if (!g) fail("Cannot open group " + where(name));
    return Group(std::move(g), file_, join_path(path_, name));
}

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

Dataset Group::write_table(const std::string& name, hid_t file_type, hid_t mem_type,
                           const void* rows, size_t n_rows, const DatasetOptions& opt) {
    const std::vector<hsize_t> dims{n_rows};
    Handle space = make_space(dims);
    Handle dcpl = dataset_props({chunk_for(n_rows, H5Tget_size(file_type), opt.chunk_rows)}, opt);
    Handle d(H5Dcreate2(id(), name.c_str(), file_type, space.get(), H5P_DEFAULT, dcpl.get(),
                        H5P_DEFAULT));
    if (!d) fail("Cannot create data set " + where(name));
    if (n_rows > 0) {
        check(H5Dwrite(d.get(), mem_type, H5S_ALL, H5S_ALL, H5P_DEFAULT, rows),
              "Cannot write data set " + where(name));
    }
    return Dataset(std::move(d), file_, join_path(path_, name));
}

// --- File ---------------------------------------------------------------------

File File::create(const std::filesystem::path& path) {
    quiet_errors();
    Handle f(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT));
    if (!f) fail("Cannot create the HDF5 file " + path.string());
    File file;
    file.h_ = std::move(f);
    file.file_ = path.string();
    file.path_ = "/";
    return file;
}

File File::open(const std::filesystem::path& path, Mode mode) {
    quiet_errors();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) fail("File not found: " + path.string());
    if (!is_hdf5(path)) fail("Not an HDF5 file: " + path.string());
    Handle f(
        H5Fopen(path.c_str(), mode == Mode::ReadOnly ? H5F_ACC_RDONLY : H5F_ACC_RDWR, H5P_DEFAULT));
    if (!f) fail("Cannot open the HDF5 file " + path.string());
    File file;
    file.h_ = std::move(f);
    file.file_ = path.string();
    file.path_ = "/";
    return file;
}

bool File::is_hdf5(const std::filesystem::path& path) {
    quiet_errors();
    return H5Fis_hdf5(path.c_str()) > 0;
}

void File::flush() {
    check(H5Fflush(id(), H5F_SCOPE_GLOBAL), "Cannot flush " + file_);
}

void File::close() {
    if (!h_) return;
    // Closed here rather than by the handle so that a failed close (a full
    // disk, say) is reported instead of lost.
    const hid_t id = h_.release();
    check(H5Fclose(id), "Cannot close the HDF5 file " + file_);
}

}  // namespace vantorel::h5
