// A thin RAII layer over the HDF5 C library, following h5py's conventions so
// that our files read back unchanged in h5py and HDF5 viewers:
//   text      -> variable-length UTF-8 string
//   boolean   -> enum over int8 {FALSE = 0, TRUE = 1} (h5py reads numpy.bool_)
//   integer   -> int64, real -> float64, little-endian
//   arrays    -> one- or two-dimensional data spaces of those types.
// Every failure throws h5::Error naming the file and the item.
#pragma once

#include <hdf5.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vantorel::h5 {

namespace detail {
struct WriteStatus;
}

class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Owns one HDF5 identifier and closes it with the matching H5*close.
class Handle {
  public:
    Handle() = default;
    explicit Handle(hid_t id) : id_(id) {}
    ~Handle() { reset(); }
    Handle(Handle&& o) noexcept : id_(std::exchange(o.id_, H5I_INVALID_HID)) {}
    Handle& operator=(Handle&& o) noexcept {
        if (this != &o) {
            reset();
            id_ = std::exchange(o.id_, H5I_INVALID_HID);
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    hid_t get() const { return id_; }
    explicit operator bool() const { return id_ >= 0; }
    void reset();
    // Gives up ownership without closing.
    hid_t release() { return std::exchange(id_, H5I_INVALID_HID); }

  private:
    hid_t id_ = H5I_INVALID_HID;
};

// A 2-D array of doubles in row-major order.
struct Matrix {
    size_t rows = 0;
    size_t cols = 0;
    std::vector<double> data;
    double at(size_t r, size_t c) const { return data[r * cols + c]; }
    bool operator==(const Matrix&) const = default;
};

// An N-dimensional numeric array in C (row-major) order that keeps the element
// type it was stored with: camera images, templates and image stacks are
// written and read back without a detour through doubles.
using ArrayData =
    std::variant<std::vector<std::int8_t>, std::vector<std::uint8_t>, std::vector<std::int16_t>,
                 std::vector<std::uint16_t>, std::vector<std::int32_t>, std::vector<std::uint32_t>,
                 std::vector<std::int64_t>, std::vector<std::uint64_t>, std::vector<float>,
                 std::vector<double>>;

struct NDArray {
    std::vector<hsize_t> shape;
    ArrayData data = std::vector<double>{};

    NDArray() = default;
    template <class T>
    NDArray(std::vector<hsize_t> dims, std::vector<T> values)
        : shape(std::move(dims)), data(std::move(values)) {}

    // The product of the shape (1 for a scalar).
    size_t size() const;
    // Number of stored values (must equal size() in a valid array).
    size_t stored() const;
    template <class T>
    const std::vector<T>& values() const {
        return std::get<std::vector<T>>(data);
    }
    template <class T>
    std::vector<T>& values() {
        return std::get<std::vector<T>>(data);
    }
    // The value at a flat (C-order) index, converted to double.
    double as_double(size_t flat) const;
    std::vector<double> to_doubles() const;
    bool operator==(const NDArray&) const = default;
};

// A value as stored in an attribute (or a small data set). The element type is
// kept: integers and reals stay distinct.
using Value =
    std::variant<std::monostate, bool, std::int64_t, double, std::string, std::vector<double>,
                 std::vector<std::int64_t>, std::vector<bool>, std::vector<std::string>, Matrix>;

enum class Mode { ReadOnly, ReadWrite };

class Group;

class Object {
  public:
    Object() = default;
    Object(Handle h, std::string file, std::string path)
        : h_(std::move(h)), file_(std::move(file)), path_(std::move(path)) {}

    hid_t id() const { return h_.get(); }
    const std::string& file_name() const { return file_; }
    const std::string& path() const { return path_; }

    // Attributes ---------------------------------------------------------------
    bool has_attr(const std::string& name) const;
    std::vector<std::string> attr_names() const;  // in ascending name order
    // Writes (replacing any attribute of that name, whatever its old type).
    void set_attr(const std::string& name, const Value& v);
    void set_attr(const std::string& name, const char* text) {
        set_attr(name, Value(std::string(text)));
    }
    void delete_attr(const std::string& name);
    Value attr(const std::string& name) const;

    // "file.h5:/group/item" for messages.
    std::string where(const std::string& item = {}) const;

    // Asks the system to start writing what has reached the object's file so
    // far to the disk, without waiting (a later fsync then has less to wait
    // for). Changes nothing in the file; where the system cannot, does nothing.
    void start_writeback() const;

  protected:
    Handle h_;
    std::string file_;
    std::string path_;
};

class Dataset : public Object {
  public:
    using Object::Object;

    std::vector<hsize_t> shape() const;
    // The whole content converted to doubles (any numeric element type).
    std::vector<double> read_doubles() const;
    // Reads every row of a compound (or any fixed-size) type into `buffer`,
    // which must hold shape()[0] * H5Tget_size(mem_type) bytes.
    void read_raw(hid_t mem_type, void* buffer) const;
    // The element type of the stored data (caller owns nothing; closed with the handle).
    Handle stored_type() const;
    // A small data set read as a Value (scalars, 1-D and 2-D numeric arrays, text).
    Value read_value() const;

    // Numeric data of any rank, read whole in the native form of its stored
    // element type (integers keep size and sign; reals stay float or double).
    NDArray read_array() const;

    // Two-dimensional text tables (written by Group::create_text_table).
    // Every cell, row by row; variable- and fixed-length strings both read.
    std::vector<std::vector<std::string>> read_text_table() const;
    // Appends one row of a table whose first axis is extendible. The row must
    // have one text per column; fixed-length cells are cut to their size.
    void append_text_row(const std::vector<std::string>& row);
};

// Storage options of a written data set.
struct DatasetOptions {
    bool compress = true;  // gzip behind the byte-shuffle filter
    int gzip_level = 4;
    hsize_t chunk_rows = 0;  // 0: chosen from the shape
    bool shuffle = true;     // byte-shuffle in front of gzip
    bool lzf = false;        // LZF (filter 32000, as h5py writes it) in place of gzip
};

// How rows of a compound memory type are stored under a compound file type
// when every member is stored as it is held (the same type at both ends) and
// the file type leaves no byte uncovered: each row then packs by copying
// bytes. Plain data, kept and used on any thread without the library.
struct TablePacking {
    struct Member {
        std::size_t file_offset, mem_offset, size;
    };
    std::size_t row_bytes = 0;  // a stored row
    std::size_t mem_bytes = 0;  // a row in memory
    std::vector<Member> members;
    // Nothing when the rows do not pack by copying.
    static std::optional<TablePacking> of(hid_t file_type, hid_t mem_type);
};

// A one-dimensional table's rows as the shuffle and deflate filters store
// them, chunk by chunk.
struct TableChunks {
    std::size_t n_rows = 0;
    hsize_t chunk_rows = 1;
    std::vector<std::vector<unsigned char>> chunks;
};

// Packs, shuffles (opt.shuffle) and deflates (opt.gzip_level) `n_rows` rows
// into chunks of the rows write_table would choose, chunk by chunk on the
// pool's threads: the bytes the library's own filters would store, the
// unused rows of the last chunk zero as it pads them. Makes no library call,
// so it runs on any thread while the file is being made.
TableChunks compress_table_chunks(const TablePacking& packing, const void* rows, std::size_t n_rows,
                                  const DatasetOptions& opt = {});
// The same in parts: the chunk shape and count of `n_rows` rows (no chunk
// made yet), then chunk k made from its own rows (`chunk_rows` points at the
// first of them); each chunk on any thread.
TableChunks table_chunks_for(const TablePacking& packing, std::size_t n_rows,
                             const DatasetOptions& opt = {});
void compress_table_chunk(TableChunks& chunks, std::size_t k, const TablePacking& packing,
                          const void* chunk_rows, const DatasetOptions& opt = {});

class Group : public Object {
  public:
    using Object::Object;

    bool has(const std::string& name) const;  // a direct member of any kind
    bool has_group(const std::string& name) const;
    bool has_dataset(const std::string& name) const;
    // Member names in ascending name order.
    std::vector<std::string> member_names() const;

    Group group(const std::string& name) const;
    Group create_group(const std::string& name);
    Dataset dataset(const std::string& name) const;

    // Numeric data sets, chunked and compressed as `opt` says.
    Dataset write_dataset(const std::string& name, const std::vector<double>& values,
                          const DatasetOptions& opt = {});
    Dataset write_dataset(const std::string& name, const Matrix& m, const DatasetOptions& opt = {});
    // A one-dimensional table of `rows` fixed-size records of `file_type`
    // (memory layout `mem_type`). Zero rows give an empty data set.
    Dataset write_table(const std::string& name, hid_t file_type, hid_t mem_type, const void* rows,
                        size_t n_rows, const DatasetOptions& opt = {});
    // The same table from chunks made by compress_table_chunks with the same
    // options (shuffle and gzip: opt.compress on, opt.lzf off), stored as
    // they are. `ready`, when given, is called before chunk k is stored and returns once
    // it is made (the chunks may still be being made as the table is written).
    Dataset write_table_chunks(const std::string& name, hid_t file_type, const TableChunks& chunks,
                               const DatasetOptions& opt = {},
                               const std::function<void(std::size_t)>& ready = {});
    // A numeric array of any rank, stored with its own element type (little-
    // endian). Chunked (chunk shape chosen from the shape, about 1 MiB at most)
    // unless `contiguous` is set, which also turns every filter off.
    Dataset write_array(const std::string& name, const NDArray& a, const DatasetOptions& opt = {},
                        bool contiguous = false);
    // A two-dimensional table of variable-length UTF-8 texts (h5py reads the
    // cells as bytes), `cols` wide, chunked and extendible along its rows.
    Dataset create_text_table(const std::string& name, size_t cols,
                              const std::vector<std::vector<std::string>>& rows);
};

// Files are created and opened with a driver under which a write that fails
// (a full disk, say) never leaves the library in a state it cannot close: the
// failure is kept and reported by flush() and close(), and the file, whatever
// became of it, is always closed completely.
class File : public Group {
  public:
    File() = default;
    // Creates a file, replacing any existing one of that name.
    static File create(const std::filesystem::path& path);
    static File open(const std::filesystem::path& path, Mode mode = Mode::ReadOnly);
    // True when the path holds a file in HDF5 format.
    static bool is_hdf5(const std::filesystem::path& path);

    // Both throw when anything written to the file so far did not reach it.
    void flush();
    // Closes the file in every case; throws afterwards when it was not
    // written completely.
    void close();

  private:
    void check_writes(const std::string& what) const;
    std::shared_ptr<const detail::WriteStatus> status_;
};

// Types of the conventions above (owned by the library; do not close).
hid_t bool_type();         // enum over int8, FALSE = 0, TRUE = 1
hid_t utf8_string_type();  // variable-length UTF-8 string
// A fixed-length, null-padded string of `n` bytes (closed with the handle).
Handle fixed_string_type(size_t n);

// Silences HDF5's own error printing for the calling thread (our errors say
// it all); every opening and creation of a file calls it.
void quiet_errors();

}  // namespace vantorel::h5
