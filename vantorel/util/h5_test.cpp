/*
 * Checks the HDF5 layer against references outside itself: h5py run through a Python script, the
 * HDF5 library called directly, and a child process with a limit on file size. Each test works in
 * a temporary folder of its own, and contents are checked after the file has been closed and
 * opened again by path, so the values come from the stored file. The failure tests look at the
 * type of the exception and, in places, at the path and item in its message.
 */
#include "vantorel/util/h5.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace h5 = vantorel::h5;
using vantorel::testing::TempDir;

namespace {
// The path starts from the source tree, so the working directory of the test run does not matter;
// callers append the script's mode (check or write) and the file to use.
std::string script() {
    return std::string(VANTOREL_SOURCE_DIR) + "/tests/python/h5_conventions.py";
}
}  // namespace

// Covers every alternative of Value except the empty one. h5py judges the file first and our
// reader second, so a mistake that our writer and reader share cannot cancel out.
TEST(H5, WrittenTypesReadBackInH5py) {
    TempDir dir;
    const auto path = dir.path() / "conv.h5";
    {
        // The block ends the handle's life before Python opens the file, and the explicit close()
        // turns an incomplete write into a failure here.
        auto f = h5::File::create(path);
        // Two of the eight characters take two bytes in UTF-8, so the text is 10 bytes long and a
        // length counted in characters would cut it.
        f.set_attr("text", std::string("héllo µs"));
        f.set_attr("flag", true);
        f.set_attr("off", false);
        f.set_attr("count", std::int64_t{-7});
        f.set_attr("ratio", 0.1);
        f.set_attr("reals", std::vector<double>{1.5, -2.0});
        f.set_attr("ints", std::vector<std::int64_t>{1, 2, 3});
        f.set_attr("bools", std::vector<bool>{true, false});
        f.set_attr("texts", std::vector<std::string>{"a", "bc"});
        f.set_attr("matrix", h5::Matrix{3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}});
        // A vector without elements must be writable too; the C++ half below does not read this
        // one back.
        f.set_attr("empty_reals", std::vector<double>{});
        f.write_dataset("samples", h5::Matrix{2, 5, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}});
        auto g = f.create_group("grp");
        // Created in the order b, a, so that the expected {"a", "b"} below shows sorting by name
        // and not the order of creation.
        g.create_group("b");
        g.create_group("a");
        f.close();
    }
    std::string out;
    ASSERT_EQ(vantorel::testing::run_python(script() + " check " + path.string(), &out), 0) << out;

    // And our own reader gives back the same values and element types.
    auto f = h5::File::open(path);
    EXPECT_EQ(std::get<std::string>(f.attr("text")), "héllo µs");
    EXPECT_EQ(std::get<bool>(f.attr("flag")), true);
    EXPECT_EQ(std::get<std::int64_t>(f.attr("count")), -7);
    EXPECT_EQ(std::get<double>(f.attr("ratio")), 0.1);
    EXPECT_EQ(std::get<std::vector<std::int64_t>>(f.attr("ints")).size(), 3u);
    EXPECT_EQ(std::get<std::vector<bool>>(f.attr("bools")), (std::vector<bool>{true, false}));
    EXPECT_EQ(std::get<std::vector<std::string>>(f.attr("texts")),
              (std::vector<std::string>{"a", "bc"}));
    // Row 1, column 2 of three columns is flat index 1 * 3 + 2 = 5, which holds 6; a transposed
    // matrix would give 8.
    EXPECT_EQ(std::get<h5::Matrix>(f.attr("matrix")).at(1, 2), 6.0);
    EXPECT_EQ(f.dataset("samples").read_doubles().back(), 9.0);
    EXPECT_EQ(f.group("grp").member_names(), (std::vector<std::string>{"a", "b"}));
}

// The opposite direction: h5py writes the file and our reader must map its types onto Value.
// std::get throws when another alternative is held, so each line checks the element type as well
// as the value.
TEST(H5, ReadsWhatH5pyWrites) {
    TempDir dir;
    const auto path = dir.path() / "py.h5";
    std::string out;
    ASSERT_EQ(vantorel::testing::run_python(script() + " write " + path.string(), &out), 0) << out;

    auto f = h5::File::open(path);
    EXPECT_EQ(std::get<std::string>(f.attr("text")), "abc");
    EXPECT_EQ(std::get<bool>(f.attr("flag")), true);
    EXPECT_EQ(std::get<std::int64_t>(f.attr("count")), 12);
    EXPECT_EQ(std::get<double>(f.attr("ratio")), 2.5);
    EXPECT_EQ(std::get<std::vector<double>>(f.attr("reals")), (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(std::get<std::vector<bool>>(f.attr("bools")), (std::vector<bool>{false, true}));
    EXPECT_EQ(std::get<std::vector<std::string>>(f.attr("texts")),
              (std::vector<std::string>{"x", "yz"}));
    EXPECT_EQ(std::get<std::string>(f.attr("fixed")), "fixed");
    // Value has a single integer alternative, so a scalar integer comes back as int64 whatever its
    // stored width.
    EXPECT_EQ(std::get<std::int64_t>(f.attr("int32")), 5);
    // An attribute that exists without a value reads as monostate, whereas asking for a missing
    // attribute throws.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(f.attr("empty")));
    EXPECT_EQ(std::get<double>(f.dataset("one").read_value()), 3.25);
    EXPECT_EQ(std::get<std::vector<std::int64_t>>(f.dataset("legacy").read_value()),
              (std::vector<std::int64_t>{0, 1, 2, 3}));
    EXPECT_EQ(f.member_names(), (std::vector<std::string>{"a", "legacy", "one", "z"}));
    EXPECT_TRUE(f.has_group("a"));
    EXPECT_FALSE(f.has_dataset("a"));
}

// A boolean is stored as an int8 enum with the values 0 and 1, so -1 can come back as an integer
// only if the attribute's type was replaced along with its value.
TEST(H5, AttributeReplacedInPlaceWithAnotherType) {
    TempDir dir;
    const auto path = dir.path() / "raw.h5";
    {
        auto f = h5::File::create(path);
        f.set_attr("autostatsgen_complete", false);
        f.write_dataset("samples", std::vector<double>(10, 1.0));
    }
    {
        // No explicit close() here: the destructor of the handle has to bring the change to the
        // file.
        auto f = h5::File::open(path, h5::Mode::ReadWrite);
        f.set_attr("autostatsgen_complete", std::int64_t{-1});
    }
    auto f = h5::File::open(path);
    EXPECT_EQ(std::get<std::int64_t>(f.attr("autostatsgen_complete")), -1);
    // Replacing the attribute must leave the data set beside it intact.
    EXPECT_EQ(f.dataset("samples").read_doubles().size(), 10u);
}

TEST(H5, FailuresNameTheFileAndItem) {
    TempDir dir;
    const auto missing = dir.path() / "missing.h5";
    // The inner handler checks the message and rethrows, so that EXPECT_THROW still sees the
    // exception and its type.
    EXPECT_THROW(
        {
            try {
                h5::File::open(missing);
            } catch (const h5::Error& e) {
                EXPECT_NE(std::string(e.what()).find("missing.h5"), std::string::npos);
                throw;
            }
        },
        h5::Error);

    // A missing folder is refused before the library is asked (which would
    // otherwise leave objects of its own open).
    EXPECT_THROW(h5::File::create(dir.path() / "no_such_folder" / "x.h5"), h5::Error);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "no_such_folder"));

    const auto not_h5 = dir.path() / "text.h5";
    vantorel::testing::write_text_file(not_h5, "not an hdf5 file");
    EXPECT_FALSE(h5::File::is_hdf5(not_h5));
    EXPECT_THROW(h5::File::open(not_h5), h5::Error);

    const auto path = dir.path() / "ok.h5";
    auto f = h5::File::create(path);
    try {
        f.dataset("pks");
        // Reached only when the lookup did not throw; FAIL() also leaves the test function at
        // once.
        FAIL() << "no error";
    } catch (const h5::Error& e) {
        const std::string msg = e.what();
        EXPECT_NE(msg.find("ok.h5"), std::string::npos) << msg;
        EXPECT_NE(msg.find("pks"), std::string::npos) << msg;
    }
    EXPECT_THROW(f.attr("nothing"), h5::Error);
    // The empty value can be read but not written, since it has no element type to store.
    EXPECT_THROW(f.set_attr("empty", h5::Value{}), h5::Error);
}

// The file is cut to a third of its size after it was closed. Opening and reading share one block
// because either step may be the one to notice the loss.
TEST(H5, TruncatedFileIsAnError) {
    TempDir dir;
    const auto path = dir.path() / "trunc.h5";
    {
        auto f = h5::File::create(path);
        f.write_dataset("samples", std::vector<double>(100000, 2.0));
    }
    std::filesystem::resize_file(path, std::filesystem::file_size(path) / 3);
    EXPECT_THROW(
        {
            auto f = h5::File::open(path);
            f.dataset("samples").read_doubles();
        },
        h5::Error);
}

// A full disk (a file-size limit in a child process): the write that does not
// fit is reported by close() or, when the writer stops at an exception, the
// file is closed by its handle; in both cases nothing stays open and the
// library's shutdown at exit runs cleanly. A file that fits is written whole.
TEST(H5, FailedWritesOnAFullDiskAreReportedAndLeaveNothingOpen) {
    TempDir dir;
    const auto path = dir.path() / "full.h5";
    // Returns the file still open, so the caller decides whether close() or the destructor
    // finishes it.
    auto write = [&](std::size_t n) {
        auto f = h5::File::create(path);
        std::vector<double> v(n);
        for (std::size_t i = 0; i < n; ++i)
            v[i] = static_cast<double>((i * 2654435761u) % 1000003u) / 7.0;  // barely compressible
        h5::DatasetOptions o;
        // A full chunk is 8192 * 8 = 65536 bytes before compression; 60000 values need eight
        // chunks.
        o.chunk_rows = 8192;
        f.write_dataset("d", v, o);
        f.set_attr("a", 1.5);
        return f;
    };
    // The child's exit status tells which check failed: 2 for a close() that hid the failure, 3
    // for an error on a file that fits, 4 for a message without the path or the cause, 5 for
    // identifiers left open.
    struct Case {
        const char* what;
        std::size_t values;
        bool close_explicitly;
        int expect;  // child's exit status
    };
    // 60000 values are 480000 bytes against a limit of 65536, while 1000 values are 8000. The case
    // that fits must stay last: all cases replace the same file, and the check after the loop
    // reads what the last one left.
    for (const Case c : {Case{"close reports", 60000, true, 0},
                         Case{"handle closes", 60000, false, 0}, Case{"fits", 1000, true, 0}}) {
        const vantorel::testing::ChildEnd end = vantorel::testing::run_in_child(
            [&] {
                // Taken as a baseline because the child may start with identifiers already open.
                const ssize_t open_before = H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL);
                const bool fits = c.values < 10000;
                try {
                    h5::File f = write(c.values);
                    // A writer that stops at an error of its own leaves the
                    // file to its handle.
                    if (!c.close_explicitly) throw std::logic_error("the writer stops");
                    f.close();
                    if (!fits) return 2;  // success reported on a full disk
                } catch (const h5::Error& e) {
                    const std::string m = e.what();
                    if (fits) return 3;
                    // The second text is the system's message for EFBIG, the error a write beyond
                    // the file-size limit gives.
                    const bool named = m.find(path.string()) != std::string::npos &&
                                       m.find("File too large") != std::string::npos;
                    if (!named) return 4;
                } catch (const std::logic_error&) {
                }
                // The file object belongs to the try block, so it has been destroyed by the time
                // this counts.
                return H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL) == open_before ? 0 : 5;
            },
            std::size_t{65536});
        EXPECT_EQ(end.exited, true) << c.what << ": " << end.describe();
        EXPECT_EQ(end.status, c.expect) << c.what << ": " << end.describe();
    }
    // The file that fit is complete.
    EXPECT_EQ(h5::File::open(path).dataset("d").read_doubles().size(), 1000u);
}

// A compressed table is packed and compressed chunk by chunk outside the
// library: the stored chunks are byte for byte those of the library's own
// shuffle and deflate pipeline, the last chunk padded as it pads it, and the
// rows read back as written.
TEST(H5, TableChunksCompressedAsTheLibraryDoes) {
    // With the usual alignment a row takes 40 bytes in memory, four of them padding after `i`, but
    // 8 + 4 + 24 = 36 once packed. The gap makes a plain copy of whole rows give wrong bytes.
    struct Row {
        double a;
        std::int32_t i;
        double b[3];
    };
    std::vector<Row> rows(10);
    for (std::size_t r = 0; r < rows.size(); ++r)
        rows[r] = {0.5 * r, static_cast<std::int32_t>(r * r), {1.0 * r, -2.0, 1e-3 * r}};
    h5::Handle mem(H5Tcreate(H5T_COMPOUND, sizeof(Row)));
    const hsize_t three[1] = {3};
    h5::Handle arr(H5Tarray_create2(H5T_NATIVE_DOUBLE, 1, three));
    H5Tinsert(mem.get(), "a", HOFFSET(Row, a), H5T_NATIVE_DOUBLE);
    H5Tinsert(mem.get(), "i", HOFFSET(Row, i), H5T_NATIVE_INT32);
    H5Tinsert(mem.get(), "b", HOFFSET(Row, b), arr.get());
    h5::Handle file_type(H5Tcopy(mem.get()));
    // Removes the padding from the file type alone; the memory type must keep the offsets of Row.
    H5Tpack(file_type.get());

    TempDir dir;
    const auto path = dir.path() / "table.h5";
    h5::DatasetOptions opt;
    // Ten rows in chunks of four give 4, 4 and 2 rows, so the last chunk has two unused rows to
    // pad.
    opt.chunk_rows = 4;
    {
        auto f = h5::File::create(path);
        f.write_table("ours", file_type.get(), mem.get(), rows.data(), rows.size(), opt);
        // The same rows through the library's filters.
        const hsize_t dims[1] = {rows.size()}, chunk[1] = {4};
        h5::Handle space(H5Screate_simple(1, dims, nullptr));
        h5::Handle dcpl(H5Pcreate(H5P_DATASET_CREATE));
        H5Pset_chunk(dcpl.get(), 1, chunk);
        // Filters run in the order they are set, so shuffle must come before deflate; level 4
        // matches the default of DatasetOptions.
        H5Pset_shuffle(dcpl.get());
        H5Pset_deflate(dcpl.get(), 4);
        h5::Handle d(H5Dcreate2(f.id(), "library", file_type.get(), space.get(), H5P_DEFAULT,
                                dcpl.get(), H5P_DEFAULT));
        ASSERT_GE(H5Dwrite(d.get(), mem.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, rows.data()), 0);
        f.close();
    }
    auto f = h5::File::open(path);
    h5::Handle ours(H5Dopen2(f.id(), "ours", H5P_DEFAULT));
    h5::Handle lib(H5Dopen2(f.id(), "library", H5P_DEFAULT));
    for (hsize_t k = 0; k < 3; ++k) {
        // A chunk is addressed by its first row and not by its number: 0, 4, 8.
        const hsize_t offset[1] = {4 * k};
        hsize_t n_ours = 0, n_lib = 0;
        ASSERT_GE(H5Dget_chunk_storage_size(ours.get(), offset, &n_ours), 0);
        ASSERT_GE(H5Dget_chunk_storage_size(lib.get(), offset, &n_lib), 0);
        std::vector<unsigned char> a(n_ours), b(n_lib);
        // Start at 1 so that a zero afterwards must have come from the read; zero means that no
        // filter was skipped for the chunk.
        std::uint32_t mask_a = 1, mask_b = 1;
        ASSERT_GE(H5Dread_chunk(ours.get(), H5P_DEFAULT, offset, &mask_a, a.data()), 0);
        ASSERT_GE(H5Dread_chunk(lib.get(), H5P_DEFAULT, offset, &mask_b, b.data()), 0);
        EXPECT_EQ(mask_a, 0u);
        // H5Dread_chunk returns the stored bytes without undoing the filters, so this compares the
        // compressed streams themselves.
        EXPECT_EQ(a, b) << "chunk " << k;
    }
    std::vector<Row> back(rows.size());
    f.dataset("ours").read_raw(mem.get(), back.data());
    for (std::size_t r = 0; r < rows.size(); ++r) {
        EXPECT_EQ(back[r].i, rows[r].i);
        // The last array element lies at byte 32 in memory but 28 in the packed row, so a wrong
        // member offset shows here.
        EXPECT_EQ(back[r].b[2], rows[r].b[2]);
    }
}
