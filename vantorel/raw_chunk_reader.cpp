#include "vantorel/raw_chunk_reader.h"

#include "vantorel/h5_chunk_store.h"
#include "vantorel/util/h5.h"
#include "vantorel/util/h5_write_driver.h"
#include "vantorel/util_file_io_raw.h"

#include <fcntl.h>
#include <hdf5.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

namespace vantorel::raw_chunk_reader {

namespace {

namespace cs = h5_chunk_store;

// Where the stored chunks of "samples" lie, or nothing when the layout is not
// ours or the data set lies outside the file.
std::optional<cs::StoredChunks> fetch(const std::string& path) {
    // No error stack printout for files we only probe.
    H5E_auto2_t old_func = nullptr;
    void* old_data = nullptr;
    H5Eget_auto2(H5E_DEFAULT, &old_func, &old_data);
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    struct Restore {
        H5E_auto2_t f;
        void* d;
        ~Restore() { H5Eset_auto2(H5E_DEFAULT, f, d); }
    } restore{old_func, old_data};

    h5::Handle fapl(h5::detail::write_driver_access_plist());
    if (!fapl) return std::nullopt;
    h5::Handle file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, fapl.get()));
    if (!file) return std::nullopt;
    for (const char* legacy : {"samples_fluor", "samples_fl2", "samples_fl3"})
        if (H5Lexists(file.get(), legacy, H5P_DEFAULT) > 0) return std::nullopt;
    if (H5Lexists(file.get(), "samples", H5P_DEFAULT) <= 0) return std::nullopt;
    // Only a data set stored in this very file: an external (or soft) link
    // may lead into another file, whose chunk addresses mean nothing here.
    H5L_info_t link{};
    if (H5Lget_info(file.get(), "samples", &link, H5P_DEFAULT) < 0 || link.type != H5L_TYPE_HARD)
        return std::nullopt;
    h5::Handle ds(H5Dopen2(file.get(), "samples", H5P_DEFAULT));
    if (!ds) return std::nullopt;
    h5::Handle type(H5Dget_type(ds.get()));
    if (!type || H5Tequal(type.get(), H5T_IEEE_F64LE) <= 0) return std::nullopt;
    std::optional<cs::StoredChunks> s = cs::locate(ds.get(), sizeof(double));
    if (!s || s->dims.size() != 2) return std::nullopt;
    return s;
}

// Memory kept from one read by row to the next: one matrix (the last one
// given back) and the chunk buffers. Never destroyed: a matrix may be given
// back while the process's static objects are torn down.
struct KeptBuffers {
    std::mutex mutex;
    std::unique_ptr<TraceMatrix> matrix;
    std::vector<std::unique_ptr<cs::ChunkBuffers>> chunk_buffers;

    static KeptBuffers& instance() {
        static KeptBuffers* kept = new KeptBuffers;
        return *kept;
    }

    // A matrix of this shape (the kept one when it has it), given back here
    // when its last holder lets it go.
    TracesPtr matrix_of(Eigen::Index rows, Eigen::Index cols) {
        std::unique_ptr<TraceMatrix> m;
        {
            std::lock_guard lock(mutex);
            if (matrix && matrix->rows() == rows && matrix->cols() == cols) m = std::move(matrix);
        }
        if (!m) m = std::make_unique<TraceMatrix>(rows, cols);
        return TracesPtr(m.release(), [](TraceMatrix* done) {
            std::unique_ptr<TraceMatrix> back(done);
            KeptBuffers& k = instance();
            std::lock_guard lock(k.mutex);
            k.matrix = std::move(back);
        });
    }

    std::unique_ptr<cs::ChunkBuffers> take_chunk_buffers() {
        std::lock_guard lock(mutex);
        if (chunk_buffers.empty()) return std::make_unique<cs::ChunkBuffers>();
        auto b = std::move(chunk_buffers.back());
        chunk_buffers.pop_back();
        return b;
    }
    void give_back(std::unique_ptr<cs::ChunkBuffers> b) {
        std::lock_guard lock(mutex);
        chunk_buffers.push_back(std::move(b));
    }
};

// Chunk buffers borrowed from the kept ones while this lives, taken at first
// use and given back at the end.
class BorrowedChunkBuffers {
  public:
    BorrowedChunkBuffers() = default;
    BorrowedChunkBuffers(const BorrowedChunkBuffers&) = delete;
    BorrowedChunkBuffers& operator=(const BorrowedChunkBuffers&) = delete;
    ~BorrowedChunkBuffers() {
        if (buffers_) KeptBuffers::instance().give_back(std::move(buffers_));
    }
    cs::ChunkBuffers& get() {
        if (!buffers_) buffers_ = KeptBuffers::instance().take_chunk_buffers();
        return *buffers_;
    }

  private:
    std::unique_ptr<cs::ChunkBuffers> buffers_;
};

// One chunk into the matrix: its part that lies inside the data set and
// within the matrix's rows.
void unpack(const cs::StoredChunks& s, const cs::StoredChunk& c, int fd, TraceMatrix& out,
            const std::string& path, cs::ChunkBuffers& buf, const PartReady* on_part = nullptr) {
    const hsize_t rows = static_cast<hsize_t>(out.rows()), cols = s.dims[1];
    if (s.chunk[0] == 1 && c.offset[0] < rows && c.offset[1] + s.chunk[1] <= cols) {
        // A one-row chunk that lies whole inside the data set is decoded
        // straight into its row.
        double* into = out.data() + c.offset[0] * cols + c.offset[1];
        cs::decode_into(s, c, fd, path, "samples", buf, reinterpret_cast<unsigned char*>(into));
        if (on_part)
            (*on_part)(static_cast<std::size_t>(c.offset[0]), static_cast<std::size_t>(c.offset[1]),
                       static_cast<std::size_t>(c.offset[1] + s.chunk[1]), out);
        return;
    }
    const unsigned char* src = cs::decode(s, c, fd, path, "samples", buf);
    const hsize_t r_end = std::min(c.offset[0] + s.chunk[0], rows);
    const hsize_t c_end = std::min(c.offset[1] + s.chunk[1], cols);
    for (hsize_t r = c.offset[0]; r < r_end; ++r) {
        const unsigned char* row_src = src + (r - c.offset[0]) * s.chunk[1] * sizeof(double);
        std::memcpy(out.data() + r * cols + c.offset[1], row_src,
                    (c_end - c.offset[1]) * sizeof(double));
        if (on_part)
            (*on_part)(static_cast<std::size_t>(r), static_cast<std::size_t>(c.offset[1]),
                       static_cast<std::size_t>(c_end), out);
    }
}

// A feed for a row that is complete already.
struct CompleteRow final : RowFeed {
    void wait_for(std::size_t) override {}
};

// The chunks of a streamed read: chunk i is row i / per_row's chunk
// i % per_row (one row a chunk, every chunk stored, in row order).
struct Stream {
    const cs::StoredChunks& s;
    const std::vector<const cs::StoredChunk*>& wanted;
    int fd;
    TraceMatrix& out;
    const std::string& path;
    const PartReady* on_part;
    std::size_t per_row;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::atomic<bool>> done;

    Stream(const cs::StoredChunks& s_, const std::vector<const cs::StoredChunk*>& w, int fd_,
           TraceMatrix& o, const std::string& p, const PartReady* part, std::size_t per)
        : s(s_), wanted(w), fd(fd_), out(o), path(p), on_part(part), per_row(per), done(w.size()) {}

    // Reads chunk i (taken by this thread) and marks it in; a failure is
    // marked too, so that nobody waits for the chunk.
    void read_chunk(std::size_t i, cs::ChunkBuffers& buffers) {
        try {
            unpack(s, *wanted[i], fd, out, path, buffers, on_part);
        } catch (...) {
            failed.store(true);
            done[i].store(true, std::memory_order_release);
            done[i].notify_all();
            throw;
        }
        done[i].store(true, std::memory_order_release);
        done[i].notify_all();
    }
};

struct StreamedRow final : RowFeed {
    Stream& st;
    std::size_t row;
    std::size_t in = 0;  // chunks of the row known to be in

    StreamedRow(Stream& s, std::size_t r) : st(s), row(r) {}

    void wait_for(std::size_t count) override {
        const auto width = static_cast<std::size_t>(st.s.chunk[1]);
        const std::size_t need = std::min(st.per_row, (count + width - 1) / width);
        BorrowedChunkBuffers buffers;
        for (; in < need; ++in) {
            const std::size_t idx = row * st.per_row + in;
            while (!st.done[idx].load(std::memory_order_acquire)) {
                std::size_t i = st.next.load();
                if (i <= idx) {
                    // Not taken yet: this thread reads it (and any chunk of the
                    // row before it still untaken; all of them are this row's,
                    // since one of its chunks was taken before them).
                    if (!st.next.compare_exchange_strong(i, i + 1)) continue;
                    st.read_chunk(i, buffers.get());
                } else {
                    st.done[idx].wait(false, std::memory_order_acquire);
                }
            }
            if (st.failed.load()) throw h5::Error(st.path + ": reading the samples failed");
        }
    }
};

TracesPtr read(const std::string& rawfName, std::optional<std::size_t> max_rows,
               std::recursive_mutex* lock, const RowReady* on_row = nullptr,
               const PartReady* on_part = nullptr, const RowStarted* on_start = nullptr) {
    std::unique_lock<std::recursive_mutex> held;
    if (lock) held = std::unique_lock(*lock);
    const std::optional<cs::StoredChunks> stored = fetch(rawfName);
    if (!stored) {
        held = {};
        TracesPtr all = util_file_io::get_samples_from_raw_file(rawfName, lock);
        if (max_rows && static_cast<std::size_t>(all->rows()) > *max_rows)
            all = std::make_shared<TraceMatrix>(all->topRows(static_cast<Eigen::Index>(*max_rows)));
        if (on_row)
            for (Eigen::Index r = 0; r < all->rows(); ++r)
                (*on_row)(static_cast<std::size_t>(r), *all);
        return all;
    }
    const cs::StoredChunks& s = *stored;
    if (s.dims[0] == 0 || s.dims[1] == 0)
        throw h5::Error(util_file_io::empty_trace_message(rawfName + ":/samples"));
    const hsize_t rows =
        max_rows ? std::min<hsize_t>(s.dims[0], static_cast<hsize_t>(*max_rows)) : s.dims[0];
    std::vector<const cs::StoredChunk*> wanted;
    for (const cs::StoredChunk& c : s.chunks)
        if (c.offset[0] < rows) wanted.push_back(&c);
    const int fd = open(rawfName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw h5::Error(rawfName + ": cannot open the file");
    struct Close {
        int fd;
        ~Close() { close(fd); }
    } closer{fd};
    auto out = on_row ? KeptBuffers::instance().matrix_of(static_cast<Eigen::Index>(rows),
                                                          static_cast<Eigen::Index>(s.dims[1]))
                      : std::make_shared<TraceMatrix>(static_cast<Eigen::Index>(rows),
                                                      static_cast<Eigen::Index>(s.dims[1]));
    // Chunks never written hold the fill value 0. When every chunk is stored
    // the matrix is written only by the chunks, each on its own thread (so
    // its pages are first touched in parallel).
    const hsize_t grid =
        ((rows + s.chunk[0] - 1) / s.chunk[0]) * ((s.dims[1] + s.chunk[1] - 1) / s.chunk[1]);
    if (wanted.size() != grid) out->setZero();
    if (!on_row) {
        // Reading and inflating, chunk by chunk, on the pool's threads.
        tbb::parallel_for(std::size_t{0}, wanted.size(), [&](std::size_t i) {
            thread_local cs::ChunkBuffers buffers;
            unpack(s, *wanted[i], fd, *out, rawfName, buffers);
        });
        return out;
    }
    // Row by row: the chunks in row order, taken by the pool's threads one
    // after another; the thread that inflates a chunk row's last chunk hands
    // its rows on while the others go on reading.
    std::sort(wanted.begin(), wanted.end(), [](const auto* a, const auto* b) {
        return std::tie(a->offset[0], a->offset[1]) < std::tie(b->offset[0], b->offset[1]);
    });
    const int threads = std::max(1, tbb::this_task_arena::max_concurrency());
    if (on_start && s.chunk[0] == 1 && wanted.size() == grid) {
        // Streamed: the thread that reads a row's first chunk to come in
        // hands the row on at once; what the row's user waits for it reads
        // itself when nobody has taken it yet.
        const auto per_row = static_cast<std::size_t>((s.dims[1] + s.chunk[1] - 1) / s.chunk[1]);
        Stream st(s, wanted, fd, *out, rawfName, on_part, per_row);
        std::vector<std::atomic<bool>> started(static_cast<std::size_t>(rows));
        tbb::parallel_for(0, threads, [&](int) {
            BorrowedChunkBuffers buffers;
            for (std::size_t i; (i = st.next.fetch_add(1)) < wanted.size();) {
                st.read_chunk(i, buffers.get());
                const std::size_t r = i / per_row;
                if (started[r].exchange(true)) continue;
                StreamedRow feed(st, r);
                tbb::this_task_arena::isolate([&] { (*on_start)(r, *out, feed); });
            }
        });
        return out;
    }
    const std::size_t chunk_rows = static_cast<std::size_t>((rows + s.chunk[0] - 1) / s.chunk[0]);
    std::vector<std::atomic<std::size_t>> left(chunk_rows);
    for (const cs::StoredChunk* c : wanted)
        left[static_cast<std::size_t>(c->offset[0] / s.chunk[0])].fetch_add(1);
    // A row's work runs isolated: while it waits for its own parallel parts
    // its thread takes none of the reading's tasks, so one row's work never
    // waits behind another row that thread would take up.
    auto hand_on = [&](std::size_t k) {
        const auto r_end = std::min<hsize_t>((k + 1) * s.chunk[0], rows);
        for (auto r = static_cast<hsize_t>(k) * s.chunk[0]; r < r_end; ++r)
            tbb::this_task_arena::isolate([&] { (*on_row)(static_cast<std::size_t>(r), *out); });
    };
    if (on_part && wanted.size() != grid) {
        // The columns of the chunks never written (fill values) are parts too.
        std::vector<std::pair<hsize_t, hsize_t>> stored_at;
        for (const cs::StoredChunk* c : wanted)
            stored_at.emplace_back(c->offset[0], c->offset[1]);
        std::sort(stored_at.begin(), stored_at.end());
        for (hsize_t r0 = 0; r0 < rows; r0 += s.chunk[0])
            for (hsize_t c0 = 0; c0 < s.dims[1]; c0 += s.chunk[1]) {
                if (std::binary_search(stored_at.begin(), stored_at.end(), std::pair{r0, c0}))
                    continue;
                const hsize_t c1 = std::min(c0 + s.chunk[1], s.dims[1]);
                for (hsize_t r = r0; r < std::min(r0 + s.chunk[0], rows); ++r)
                    (*on_part)(static_cast<std::size_t>(r), static_cast<std::size_t>(c0),
                               static_cast<std::size_t>(c1), *out);
            }
    }
    for (std::size_t k = 0; k < chunk_rows; ++k)
        if (left[k].load() == 0) hand_on(k);  // fill values only
    std::atomic<std::size_t> next{0};
    tbb::parallel_for(0, threads, [&](int) {
        BorrowedChunkBuffers buffers;
        for (std::size_t i; (i = next.fetch_add(1)) < wanted.size();) {
            unpack(s, *wanted[i], fd, *out, rawfName, buffers.get(), on_part);
            const auto k = static_cast<std::size_t>(wanted[i]->offset[0] / s.chunk[0]);
            if (left[k].fetch_sub(1) == 1) hand_on(k);
        }
    });
    return out;
}

}  // namespace

void prepare_buffers(const std::string& rawfName) {
    std::optional<cs::StoredChunks> stored;
    try {
        stored = fetch(rawfName);
    } catch (const std::exception&) {
        return;
    }
    if (!stored || stored->dims[0] == 0 || stored->dims[1] == 0) return;
    const cs::StoredChunks& s = *stored;
    KeptBuffers& kept = KeptBuffers::instance();
    // The matrix, its pages first written on the threads that will fill it.
    TracesPtr m =
        kept.matrix_of(static_cast<Eigen::Index>(s.dims[0]), static_cast<Eigen::Index>(s.dims[1]));
    double* d = m->data();
    const auto size = static_cast<std::size_t>(m->size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, size, std::size_t{1} << 16),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          std::fill(d + r.begin(), d + r.end(), 0.0);
                      });
    m.reset();  // kept for the first read
    // One set of chunk buffers per reading thread, each as large as a chunk.
    std::size_t largest = 0;
    for (const cs::StoredChunk& c : s.chunks)
        largest = std::max<std::size_t>(largest, c.size);
    const std::size_t bytes = s.chunk[0] * s.chunk[1] * sizeof(double);
    const int threads = std::max(1, tbb::this_task_arena::max_concurrency());
    std::vector<std::unique_ptr<cs::ChunkBuffers>> sets;
    for (int t = 0; t < threads; ++t)
        sets.push_back(kept.take_chunk_buffers());
    tbb::parallel_for(std::size_t{0}, sets.size(), [&](std::size_t t) {
        cs::ChunkBuffers& b = *sets[t];
        b.stored.resize(std::max(b.stored.size(), std::max(largest, bytes)));
        b.inflated.resize(std::max(b.inflated.size(), bytes));
        b.plain.resize(std::max(b.plain.size(), bytes));
    });
    for (auto& b : sets)
        kept.give_back(std::move(b));
}

TracesPtr read_samples(const std::string& rawfName, std::recursive_mutex* lock) {
    return read(rawfName, std::nullopt, lock);
}

TracesPtr read_first_rows(const std::string& rawfName, std::size_t rows,
                          std::recursive_mutex* lock) {
    return read(rawfName, rows, lock);
}

TracesPtr read_samples_by_row(const std::string& rawfName, const RowReady& on_row,
                              std::recursive_mutex* lock, const PartReady* on_part) {
    return read(rawfName, std::nullopt, lock, &on_row, on_part);
}

TracesPtr read_samples_streamed(const std::string& rawfName, const RowStarted& on_start,
                                std::recursive_mutex* lock, const PartReady* on_part) {
    // Layouts that are not streamed hand their rows on complete.
    const RowReady whole = [&](std::size_t r, TraceMatrix& m) {
        CompleteRow feed;
        on_start(r, m, feed);
    };
    return read(rawfName, std::nullopt, lock, &whole, on_part, &on_start);
}

}  // namespace vantorel::raw_chunk_reader
