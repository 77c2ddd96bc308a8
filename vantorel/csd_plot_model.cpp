/*
 * Turns measurement records into models of CSD plots: curves with labels and colours,
 * limit-of-detection lines, axis settings and a title, without drawing anything. The builders
 * share one path: read the options or their defaults, build a histogram per record (often on
 * several threads), subtract or add histograms, then fill the model. The live view adds a
 * process-wide cache of histograms, keyed by record, request and a fingerprint of the event
 * values, and can postpone the fingerprint check until after the drawing. A builder returns
 * nothing when there is no CSD to show. A separate step turns a histogram into line and marker
 * points.
 */
#include "vantorel/csd_plot_model.h"

#include "vantorel/data_keys.h"
#include "vantorel/plot_constants.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pynum.h"
#include "vantorel/util/util_math.h"
#include "vantorel/vt_peak.h"

#include <fmt/format.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <exception>
#include <mutex>
#include <stdexcept>

namespace vantorel::plot_routines {

namespace {

using named_colors::ColorSpec;
using HistPtr = std::shared_ptr<VantorelHist>;

// The result of f(i) for i in [0, n), on the pool's threads when there are
// several; an exception is kept with its index, for the caller to raise where
// the one-by-one loop would have raised it.
template <class T>
struct Built {
    // Stays default-constructed when the call threw; get() then raises the error instead of
    // handing out this value.
    T value{};
    std::exception_ptr error;
    const T& get() const {
        if (error) std::rethrow_exception(error);
        return value;
    }
};
// Calls f at the same time from several threads, so f may only write to places that belong to its
// own index. Results come back in index order whatever order the calls finished in.
template <class T, class F>
std::vector<Built<T>> build_each(std::size_t n, F f) {
    std::vector<Built<T>> out(n);
    auto one = [&](std::size_t i) {
        // Nothing may escape into parallel_for: an exception there would cancel the other indices,
        // and which error came out would depend on timing.
        try {
            out[i].value = f(i);
        } catch (...) {
            out[i].error = std::current_exception();
        }
    };
    if (n < 2) {
        for (std::size_t i = 0; i < n; ++i)
            one(i);
    } else {
        tbb::parallel_for(std::size_t{0}, n, one);
    }
    return out;
}

// The live view's per-record CSDs, kept from one redraw to the next: the
// back end redraws after every acquisition with every earlier one, whose CSDs
// have not changed. An entry is used only for the same record and event list
// (the same objects, alive), the same request and record scalings, and the
// same event values: a fingerprint of every value the CSDs read (raw
// diameters with their linearising factors, the filtered attributes) is
// compared, so an event list changed in place is rebuilt (at once, or after
// the drawing from the kept CSDs when the check is left for later). Records
// the fingerprint cannot cover (compensation, attributes that are not plain
// event fields) are always built.
class LiveCsdCache {
  public:
    // A record's four CSDs and, for the sums, each one's counts per bin over
    // its own edges and (kept with the entry, filled by the sums) over the
    // edges of the first record of the sums.
    struct OverFirst {
        // Guards counts, since the sums of the four channels run at the same time and may reach
        // the same record.
        std::mutex mu;
        std::array<vt_hist::BinCounts, 4> counts;
    };
    struct Four {
        std::array<HistPtr, 4> hists;
        // An entry is left empty when its histogram is missing or is a difference, which has no
        // plain event counts.
        std::array<vt_hist::BinCounts, 4> counts;
        // Shared and not copied with the struct: the sums work on copies of the cached entry, and
        // what they fill in here has to be there at the next redraw.
        std::shared_ptr<OverFirst> over_first = std::make_shared<OverFirst>();
        const HistPtr& operator[](std::size_t c) const { return hists[c]; }
    };

    struct Key {
        // Request and record scalings written out as text; equal texts mean the same request.
        std::string signature;
        std::uint64_t fingerprint = 0;
        // Keeps the events alive while the key is in use; an entry in the cache holds the list
        // weakly instead.
        PeakListPtr list;
        // Compared before the fingerprint, so a list that grew or shrank is noticed even when
        // fingerprints are not compared.
        std::size_t size = 0;
        std::vector<PeakAttr> read;  // the event values the fingerprint covers
    };

    // The key of a record, its fingerprint not yet taken; nothing when it
    // cannot be cached (nor when anything it reads is missing: the build then
    // reports as it does).
    static std::optional<Key> key_of(const VantorelData& dd, const CsdOptions& co,
                                     const std::array<std::optional<TempFilter>, 4>& filters) {
        try {
            return key_or_throw(dd, co, filters);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    // The entry of the same record, event list and request whose fingerprint
    // is `k`'s (with `any_fingerprint`: whatever fingerprint it was kept
    // with, returned in `kept`).
    std::optional<Four> find(const DataPtr& rec, const Key& k, bool any_fingerprint = false,
                             std::uint64_t* kept = nullptr) {
        std::lock_guard lock(mu_);
        for (const Entry& e : entries_)
            if (e.rec.lock() == rec && e.list.lock() == k.list && e.key.size == k.size &&
                (any_fingerprint || e.key.fingerprint == k.fingerprint) &&
                e.key.signature == k.signature) {
                // The caller needs the old fingerprint to check the events against it later.
                if (kept) *kept = e.key.fingerprint;
                return e.four;
            }
        return std::nullopt;
    }

    // Keeps one entry per record: a new request for the same record replaces the earlier one,
    // whatever its signature was.
    void put(const DataPtr& rec, const Key& k, const Four& four) {
        std::lock_guard lock(mu_);
        // Entries of records that no longer exist go first, so they do not take up places under
        // the limit below.
        std::erase_if(entries_,
                      [&](const Entry& e) { return e.rec.expired() || e.rec.lock() == rec; });
        Entry e{rec, k.list, k, four};
        e.key.list.reset();  // held weakly
        entries_.push_back(std::move(e));
        // Removes the entry that was put in longest ago. find() does not reorder the entries, so
        // recent use does not protect one.
        if (entries_.size() > kMaxEntries) entries_.erase(entries_.begin());
    }

    void drop(const DataPtr& rec) {
        std::lock_guard lock(mu_);
        std::erase_if(entries_, [&](const Entry& e) { return e.rec.lock() == rec; });
    }

    // One cache for the whole process; the language makes the first construction thread-safe.
    static LiveCsdCache& instance() {
        static LiveCsdCache c;
        return c;
    }

    // FNV-1a over each block of events, on the pool's threads, and then over
    // the blocks' values in order. The events are far apart in memory (every
    // field of four channels): the lines read a few events ahead are asked
    // for early.
    static std::uint64_t fingerprint(const PeakList& l, const std::vector<PeakAttr>& read) {
        constexpr std::size_t kBlock = 2048, kAhead = 8;
        constexpr std::uint64_t kBasis = 1469598103934665603ull, kPrime = 1099511628211ull;
        const std::size_t count = l.size();
        const VantorelPeak* peaks = l.data();
        // Rounded up, so a partial block counts: 5000 events give 3 blocks, the last from 4096 to
        // 4999. The block size is fixed, so the result does not depend on the number of threads.
        // An empty list has no blocks and returns the start value.
        std::vector<std::uint64_t> blocks((count + kBlock - 1) / kBlock);
        tbb::parallel_for(std::size_t{0}, blocks.size(), [&](std::size_t b) {
            std::uint64_t h = kBasis;
            auto mix = [&](double v) {
                // Works on the bits of the number, so 0.0 and -0.0 count as different and a NaN
                // equals itself when its bits are unchanged.
                h ^= std::bit_cast<std::uint64_t>(v);
                h *= kPrime;
            };
            const std::size_t end = std::min(count, (b + 1) * kBlock);
            for (std::size_t i = b * kBlock; i < end; ++i) {
                // Stays inside the block, so no address past the events is formed; the prefetch is
                // a hint and does not alter the result.
                if (i + kAhead < end)
                    for (const PeakAttr& a : read)
                        __builtin_prefetch(&peaks[i + kAhead].ch[a.channel()].size);
                const VantorelPeak& p = peaks[i];
                for (const PeakAttr& a : read) {
                    // A diameter is covered by the two event values it is built from; the record's
                    // own scaling factors are in the signature instead.
                    if (a.field() == PeakField::arbdia) {
                        mix(p.ch[a.channel()].arbdia_raw);
                        mix(p.ch[a.channel()].linearizing_s);
                    } else {
                        mix(a(p));
                    }
                }
            }
            blocks[b] = h;
        });
        std::uint64_t h = kBasis;
        // Sequential on purpose: each step depends on the one before, so the order of the blocks
        // is part of the result.
        for (const std::uint64_t v : blocks) {
            h ^= v;
            h *= kPrime;
        }
        return h;
    }

  private:
    static std::optional<Key> key_or_throw(
        const VantorelData& dd, const CsdOptions& co,
        const std::array<std::optional<TempFilter>, 4>& filters) {
        // The values would then depend on more than the fields covered here: the compensation
        // settings or the background list.
        if (!dd.is_stats() || co.apply_fl_compensation || co.apply_elec_compensation || co.bkd_sub)
            return std::nullopt;
        const PeakListPtr l = dd.peaks(co.pk_key);
        if (!l) return std::nullopt;
        // Views into the caller's options and filters, which outlive this call. An attribute named
        // twice is mixed in twice, which costs time but stays consistent.
        std::vector<std::string_view> attrs{co.x_attr};
        for (const auto& f : filters)
            if (f) attrs.push_back(f->attr);
        Key k;
        for (const auto a : attrs) {
            const auto r = VantorelPeak::resolve(a);
            if (!r) return std::nullopt;
            k.read.push_back(*r);
        }
        k.list = l;
        k.size = l->size();
        // The hexadecimal float format is exact, so two volumes that differ in the last bit give
        // different signatures; a rounded decimal could make them look alike.
        k.signature = fmt::format("{}|{}|{}|{:a}|{:a}|{:a}", co.pk_key, co.x_attr, co.mesf,
                                  dd.real(keys::measured_volume),
                                  dd.real(keys::diameterScalingFactor), dd.real(keys::dsRefine));
        // An absent filter leaves a mark of its own, so the position still tells the channel: a
        // filter on the first channel cannot be mistaken for the same one on the second.
        for (const auto& f : filters)
            k.signature += f ? fmt::format("|{}:{:a}:{:a}", f->attr, f->lower, f->upper) : "|-";
        if (co.bin_edges)
            for (const double e : *co.bin_edges)
                k.signature += fmt::format(",{:a}", e);
        // The scalings matter only for a request in these units, so otherwise a change of them
        // does not discard an entry.
        if (co.mesf)
            for (int c = 0; c < 3; ++c)
                k.signature += fmt::format("|{:a}", dd.get_mesf_scaling(c));
        return k;
    }

    static constexpr std::size_t kMaxEntries = 64;
    struct Entry {
        // Weak, so that the cache does not keep a closed record and its events in memory.
        std::weak_ptr<VantorelData> rec;
        std::weak_ptr<PeakList> list;
        Key key;
        Four four;
    };
    // Held for looking up and changing entries only; fingerprints and histograms are worked out
    // without it.
    std::mutex mu_;
    std::vector<Entry> entries_;
};

// A record whose kept CSDs were used before its events were checked, and the
// fingerprint they were kept with.
struct KeptRecord {
    // Together with the list in the key this keeps the events alive until the check is done, even
    // if the view has moved on to other records.
    DataPtr rec;
    LiveCsdCache::Key key;
    std::uint64_t fingerprint = 0;
};

// The fingerprints of records used from the cache, taken on the pool's
// threads in an arena of their own (the caller's own parallel work does not
// wait on them). A record whose events changed is dropped from the cache.
class KeptCsdsCheck final : public LiveCsdCheck {
  public:
    // The flags are chars and not a vector of bool: threads write neighbouring flags at the same
    // time, and packed bits would share a byte.
    explicit KeptCsdsCheck(std::vector<KeptRecord> records)
        : records_(std::move(records)), same_(records_.size(), 1) {
        arena_.execute([this] {
            // run() returns at once, so the constructor does not wait for the fingerprints.
            group_.run([this] {
                tbb::parallel_for(std::size_t{0}, records_.size(), [this](std::size_t k) {
                    const KeptRecord& r = records_[k];
                    same_[k] = LiveCsdCache::fingerprint(*r.key.list, r.key.read) == r.fingerprint;
                });
            });
        });
    }
    // The tasks use this object's members, and a task group must be waited for before it is
    // destroyed.
    ~KeptCsdsCheck() noexcept override { wait(); }

    // Blocks until every fingerprint has been taken. False means that at least one record changed
    // and that the drawing made from the kept CSDs is out of date.
    bool passed() override {
        wait();
        return std::all_of(same_.begin(), same_.end(), [](char s) { return s != 0; });
    }

  private:
    void wait() {
        // The flag is a plain bool, so passed() and the destructor must not run on two threads at
        // once. It also makes the dropping below happen a single time.
        if (waited_) return;
        // Waiting from inside the arena lets this thread help with the remaining work.
        arena_.execute([this] { group_.wait(); });
        waited_ = true;
        // Has to come after the wait, as the flags are still being written before it. A dropped
        // record is built anew at the next redraw.
        for (std::size_t k = 0; k < records_.size(); ++k)
            if (!same_[k]) LiveCsdCache::instance().drop(records_[k].rec);
    }

    // Declared before same_, whose size is taken from it in the constructor.
    std::vector<KeptRecord> records_;
    std::vector<char> same_;
    tbb::task_arena arena_;
    tbb::task_group group_;
    bool waited_ = false;
};

// "__ss01" becomes "ss01"; a text of underscores alone becomes empty.
std::string strip_leading_underscores(std::string s) {
    const auto k = s.find_first_not_of('_');
    return k == std::string::npos ? std::string() : s.substr(k);
}

std::string statsfname_of(const VantorelData& dd) {
    return dd.contains(keys::statsfname) ? dd.text(keys::statsfname) : std::string();
}

// Empty for a missing count, as with a difference of CSDs, and for a count of 0.
std::string n_part(const std::optional<long long>& n) {
    return n && *n != 0 ? ", N = " + std::to_string(*n) : std::string();
}

ColorSpec spec(const std::string& name) {
    return ColorSpec{name};
}

// The CSD of one event list of a record (no shared state: the records' CSDs
// are built on several threads).
HistPtr csd_of(const VantorelData& dd, const CsdOptions& co, std::string_view list) {
    CsdOptions o = co;
    o.pk_key = std::string(list);
    auto h = get_csd_general(dd, o);
    return h ? std::make_shared<VantorelHist>(std::move(*h)) : nullptr;
}

// The record's CSD, less its background when asked and there is one.
HistPtr csd_or_difference(const VantorelData& dd, const CsdOptions& co, bool bkd_subtract) {
    auto pos = csd_of(dd, co, keys::filteredPeaks);
    if (!pos || !bkd_subtract) return pos;
    auto neg = csd_of(dd, co, keys::filteredNegPeaks);
    if (!neg) return pos;
    return std::make_shared<VantorelHist>(vt_hist::subtractCSD(*pos, *neg));
}

// The custom options in force, or their defaults.
struct Options {
    bool vnorm = false, abs_units = false, show_legend = true, err_bars = false, markers = true;
    int legend_pos = 0;
    bool logx = false, logy = false;
    std::vector<std::string> labels;
    std::vector<std::string> colors = named_colors::get_default_color_list();
    std::vector<double> edges, xlim, xticks, ylim, yticks;
    std::string title;
};

void read_custom(CustomCSDParameters& c, std::size_t n_labels, std::string_view x_attr, bool mesf,
                 Options& o) {
    o.vnorm = c.number_volume_mode == 1;
    o.abs_units = c.concentration_units_mode == 1;
    // At least n_labels entries, which is what lets the builders index labels by record without a
    // range check.
    o.labels = c.make_label_list(n_labels);
    o.show_legend = c.show_legend;
    o.legend_pos = c.legend_position_mode;
    o.err_bars = c.show_err_bars;
    o.markers = c.show_markers;
    // Not a pure read: the call also stores the edges in the custom options.
    o.edges = c.get_custom_bin_edges(x_attr, mesf);
    o.logx = c.logX;
    o.logy = c.logY;
    o.colors = c.colorList;
    o.title = c.title_string;
    o.xlim = c.xlim;
    o.xticks = c.xticks;
    o.ylim = c.ylim;
    o.yticks = c.yticks;
}

void copy_axes(const Options& o, CsdPlotModel& m) {
    m.logx = o.logx;
    m.logy = o.logy;
    m.xlim = o.xlim;
    m.xticks = o.xticks;
    m.ylim = o.ylim;
    m.yticks = o.yticks;
    m.show_legend = o.show_legend;
    m.legend_position = o.legend_pos;
}

// Index 0 is the diameter and 1 to 3 are the fluorescence channels.
std::optional<double> channel_value(const std::optional<std::array<double, 4>>& th,
                                    std::size_t channel) {
    return th ? std::optional<double>((*th)[channel]) : std::nullopt;
}

}  // namespace

std::string plain_text(std::string text) {
    const std::string markup = "$^{3}$";
    for (std::size_t k = text.find(markup); k != std::string::npos; k = text.find(markup, k))
        text.replace(k, markup.size(), "\u00b3");
    return text;
}

// Keeps the range between the first and last filled bins and makes two sets of points from it:
// markers at the bins and a denser line. On a log axis values that are not positive become NaN,
// which leaves gaps; p.y itself keeps the untouched values.
CsdCurvePoints csd_curve_points(const VantorelHist& hist, const CsdCurveForm& form) {
    CsdCurvePoints p;
    const auto t = hist.return_transformed_CSD_values(form.vnorm, form.absolute, form.scatter);
    const std::size_t nb = hist.nbins();
    const std::size_t first = hist.get_first_nonzero_bin();
    std::size_t end = std::min(hist.get_last_nonzero_bin(), nb);
    // Two more bins after the last filled one, as far as there are any.
    if (form.scatter) end = std::min(end + 2, nb);
    p.logy = form.logy && !form.scatter;
    for (std::size_t i = first; i < end; ++i) {
        p.x.push_back(t.x[i]);
        p.y.push_back(t.y[i]);
        p.err.push_back(t.err[i]);
    }
    p.marker_y = p.y;
    if (form.absolute) {
        // Steps: a bin gives two points at the same height, one on each edge. A bin from 50 to 51
        // with the value 3 gives (50, 3) and (51, 3).
        for (std::size_t i = first; i < end; ++i) {
            p.line_x.push_back(hist.binEdges[i]);
            p.line_x.push_back(hist.binEdges[i + 1]);
            // Written as a negation so that a NaN is caught along with zero and negative values.
            const double v = p.logy && !(t.y[i] > 0) ? std::nan("") : t.y[i];
            p.line_y.push_back(v);
            p.line_y.push_back(v);
        }
        if (p.logy) p.marker_y = util_math::zero_and_negative_to_nan(p.y);
        return p;
    }
    // Interpolation needs two points; a single bin is passed on as it is. Five bins give 51 line
    // points, both ends included, and the shape-preserving interpolation does not overshoot the
    // values.
    if (p.x.size() >= 2) {
        p.line_x = pynum::linspace(p.x.front(), p.x.back(), 10 * p.x.size() + 1);
        p.line_y = util_math::pchip_interpolate(p.x, p.y, p.line_x);
    } else {
        p.line_x = p.x;
        p.line_y = p.y;
    }
    if (p.logy) {
        // Takes both the line and the original points, since the dense line alone does not show
        // which bins were empty. The plain replacement below then removes whatever is still not
        // positive.
        if (p.x.size() >= 2)
            p.line_y =
                util_math::non_positive_and_isolated_ranges_to_nan(p.line_x, p.line_y, p.x, p.y);
        p.marker_y = util_math::zero_and_negative_to_nan(p.y);
        p.line_y = util_math::zero_and_negative_to_nan(p.line_y);
    }
    return p;
}

std::optional<CsdPlotModel> build_csd_plot(const DataPtr& data,
                                           const std::vector<DataPtr>& data_list,
                                           const CsdPlotRequest& a) {
    // Limit-of-detection channel.
    std::size_t lod_ch = 0;
    // The first digit from 1 to 3 in the attribute names the channel, so "fl2_size" gives 2.
    // Without such a digit it stays 0, the diameter.
    if (a.x_attr != "pk_arbdia")
        for (char c : a.x_attr)
            if (c >= '1' && c <= '3') {
                lod_ch = static_cast<std::size_t>(c - '0');
                break;
            }
    if (!data || data->is_raw() || data_list.empty()) return std::nullopt;

    Options o;
    o.legend_pos = 1;
    // One label per record even when there are no custom options, because the modes below index
    // labels[0] and labels[i].
    o.labels.assign(data_list.size(), std::string());
    if (auto* c = a.custom_csd_parameters) {
        read_custom(*c, data_list.size(), a.x_attr, a.mesf, o);
    } else {
        const CustomCSDParameters defaults;
        o.show_legend = defaults.show_legend;
        o.err_bars = defaults.show_err_bars;
        o.markers = defaults.show_markers;
        o.edges = vt_hist::get_bin_edges(2.0, std::nullopt, a.x_attr, a.mesf);
        // Brightness attributes such as "fl1_size" get log axes on both sides; the diameter does
        // not.
        o.logx = o.logy = a.x_attr.find("size") != std::string::npos;
        o.title = make_CSD_plot_titlestr(data.get(), a.plot_mode, a.bkd_subtract);
    }
    // The colours are picked with a modulo by the list's size and by index 0, so the list must not
    // be empty.
    if (o.colors.empty()) o.colors = named_colors::get_default_color_list();
    // The overrides come after the custom options and so win over them; the form below copies logy
    // and must be set after this.
    if (a.log_y_override) o.logy = true;
    if (a.title_override) o.title = *a.title_override;
    const std::string unit_text = o.vnorm ? "nm$^{3}$/mL" : "/mL";

    CsdPlotModel m;
    m.form = {o.vnorm, o.abs_units, a.scatter, o.logy};
    auto curve = [&](HistPtr h, std::string label) {
        CsdCurve c;
        c.csd = std::move(h);
        c.label = std::move(label);
        c.err_bars = o.err_bars;
        c.markers = o.markers;
        return c;
    };

    // The background flag is left alone: here the background is a CSD of its own, built from its
    // own list and subtracted afterwards.
    CsdOptions co;
    co.bin_edges = o.edges;
    co.x_attr = a.x_attr;
    co.mesf = a.mesf;
    co.apply_fl_compensation = a.apply_fl_compensation;
    co.apply_elec_compensation = a.apply_elec_compensation;
    auto total_label = [&](const VantorelHist& h) {
        const auto i = h.integrateCSD({h.xGrid.front(), h.xGrid.back()});
        std::string s =
            "Total Concentration:\n" + pyformat::format("0.1E", i.value) + " " + unit_text;
        // A difference has no count and then gets no N line.
        if (i.count) s += "\nN = " + std::to_string(*i.count);
        return plain_text(s);
    };
    const std::string lod_units = lod_ch == 0 ? "nm" : (a.mesf ? "ERF" : "V");
    // Ties the line to the curve pushed last, so it has to be called after that push and not on an
    // empty model.
    auto lod = [&](std::optional<double> value, std::optional<ColorSpec> color, bool annotate) {
        m.lod_lines.push_back({value, lod_units, std::move(color), annotate, m.curves.size() - 1});
    };

    if (a.plot_mode == 0) {
        auto pos = csd_of(*data, co, keys::filteredPeaks);
        if (!pos) return std::nullopt;
        auto neg = a.bkd_subtract ? csd_of(*data, co, keys::filteredNegPeaks) : nullptr;
        // With a background there are three curves, in the order CSD, background, difference;
        // without one just the CSD. Either way the last is the result.
        if (neg) {
            auto diff = std::make_shared<VantorelHist>(vt_hist::subtractCSD(*pos, *neg));
            m.curves.push_back(curve(pos, o.labels[0] + ", CSD"));
            m.curves.push_back(curve(neg, o.labels[0] + ", Background"));
            m.curves.push_back(curve(diff, o.labels[0] + ", CSD - Background"));
        } else {
            m.curves.push_back(curve(pos, o.labels[0].empty() ? total_label(*pos) : o.labels[0]));
        }
        m.result = m.curves.size() - 1;
        m.curves.back().records = {data};
        if (a.show_auto_LOD)
            lod(channel_value(data->get_scaled_baseline_noise_thresholds(0, a.mesf), lod_ch),
                spec("grey"), true);
    } else if (a.plot_mode == 1) {
        m.hover_labels = true;
        // All histograms are built first, then added in list order below, so curve order and the
        // first reported error are the same as in a plain loop.
        const auto built = build_each<HistPtr>(data_list.size(), [&](std::size_t i) {
            const auto& dd = data_list[i];
            return dd && dd->contains(keys::pks) ? csd_or_difference(*dd, co, a.bkd_subtract)
                                                 : nullptr;
        });
        for (std::size_t i = 0; i < data_list.size(); ++i) {
            const auto& dd = data_list[i];
            if (!dd || !dd->contains(keys::pks)) continue;
            auto h = built[i].get();
            if (!h) continue;
            const std::string lab =
                strip_leading_underscores(o.labels[i].empty() ? statsfname_of(*dd) : o.labels[i]);
            CsdCurve c = curve(h, lab);
            c.gid = lab;
            // Chosen by the place in the list and not by the curve count: when the second of three
            // records is skipped, the third still gets the third colour.
            c.color = spec(o.colors[i % o.colors.size()]);
            c.records = {dd};
            m.curves.push_back(std::move(c));
            if (a.show_auto_LOD)
                lod(channel_value(dd->get_scaled_baseline_noise_thresholds(0, a.mesf), lod_ch),
                    m.curves.back().color, false);
        }
        // Must come before the result index, which would wrap around with no curves.
        if (m.curves.empty()) return std::nullopt;
        m.result = m.curves.size() - 1;
    } else {
        // The background is taken off record by record, before the sum. Modes other than 0 and 1
        // all end up here.
        const auto built = build_each<HistPtr>(data_list.size(), [&](std::size_t i) {
            const auto& dd = data_list[i];
            return dd && dd->contains(keys::pks) ? csd_or_difference(*dd, co, a.bkd_subtract)
                                                 : nullptr;
        });
        std::vector<HistPtr> parts;
        for (const auto& b : built)
            if (auto h = b.get()) parts.push_back(h);
        if (parts.empty()) return std::nullopt;
        // Plain pointers for addCSD; parts owns the histograms and has to outlive the call.
        std::vector<const VantorelHist*> ptrs;
        for (const auto& p : parts)
            ptrs.push_back(p.get());
        auto sum = std::make_shared<VantorelHist>(vt_hist::addCSD(ptrs));
        CsdCurve c = curve(sum, o.labels[0].empty() ? total_label(*sum) : o.labels[0]);
        c.color = spec(o.colors[0]);
        m.curves.push_back(std::move(c));
        m.result = 0;
        if (a.show_auto_LOD) {
            const auto th = util_data::get_baseline_thresholds_from_data_list(
                data_list.front().get(), data_list, 2, 0, a.mesf);
            if (th) lod((*th)[lod_ch], spec("grey"), true);
        }
    }

    m.title = o.title;
    m.x_label = a.x_label + a.x_units_str;
    m.y_label = plain_text(vt_hist::get_ylabel_str(o.abs_units, o.vnorm, a.scatter));
    copy_axes(o, m);
    return m;
}

// Unlike build_csd_plot this accepts an empty data_list. It draws the CSD of all events and one
// for each chosen channel, with the limits in fl_filter_pars.
std::optional<CsdPlotModel> build_diff_csd_plot(const DataPtr& data,
                                                const std::vector<DataPtr>& data_list,
                                                const DiffCsdRequest& a) {
    if (!data || data->is_raw()) return std::nullopt;

    const bool custom = a.custom_csd_parameters != nullptr;
    Options o;
    o.labels = {"VUZU", "FL1", "FL2", "FL3"};
    o.title = a.title.value_or("");
    if (auto* c = a.custom_csd_parameters) {
        read_custom(*c, 4, a.x_attr, a.mesf, o);
        // Volume weighting and error bars are switched off here whatever the custom options say.
        o.vnorm = false;
        o.err_bars = false;
    } else {
        const CustomCSDParameters defaults;
        o.show_legend = defaults.show_legend;
        o.legend_pos = defaults.legend_position_mode;
        o.markers = defaults.show_markers;
        o.edges = vt_hist::get_bin_edges(2.0, std::nullopt, a.x_attr, a.mesf);
    }
    if (a.log_y_override) o.logy = true;

    // Every CSD first: a record that gives none draws no window.
    CsdForPlotOptions po;
    po.bin_edges = o.edges;
    po.filtered_or_raw = "filtered";
    po.bkd_sub = a.bkdsubtract;
    po.x_attr = a.x_attr;
    po.mesf = a.mesf;
    po.apply_fl_compensation = a.apply_fl_compensation;
    po.apply_elec_compensation = a.apply_elec_compensation;
    std::array<HistPtr, 4> csd;
    try {
        // Built while no filter is set: the loop below reuses the same options and puts a filter
        // in them.
        csd[0] = std::make_shared<VantorelHist>(
            get_csd_general_for_plot(data.get(), data_list, a.plot_mode, po));
        for (std::size_t c = 1; c < 4; ++c) {
            // Channel c has its settings at c - 1, as 0 stands for all events. A skipped channel
            // leaves a null pointer, which the curve loop passes over.
            if (!a.fl[c - 1] || !a.fl_filter_pars[c - 1]) continue;
            po.temp_filter_tuple = a.fl_filter_pars[c - 1];
            csd[c] = std::make_shared<VantorelHist>(
                get_csd_general_for_plot(data.get(), data_list, a.plot_mode, po));
        }
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }

    const auto channel_colors = get_channel_plot_colors(data.get(), data_list);
    auto channel_color = [&](std::size_t c) {
        // With fewer colours than channels the last one is used again.
        return channel_colors.empty() ? spec("b")
                                      : channel_colors[std::min(c, channel_colors.size() - 1)];
    };
    const std::string units = a.mesf ? "ERF" : "V";
    // The range of the unfiltered CSD serves for all of them, so the concentrations in the labels
    // cover the same interval.
    const std::pair<double, double> range{csd[0]->xGrid.front(), csd[0]->xGrid.back()};

    CsdPlotModel m;
    m.form = {false, o.abs_units, false, o.logy};
    std::size_t next_label = 0;
    for (std::size_t c = 0; c < 4; ++c) {
        if (!csd[c]) continue;
        const auto i = csd[c]->integrateCSD(range);
        CsdCurve curve;
        if (custom) {
            // Custom labels go by drawn curve and not by channel: with FL1 switched off, FL2 takes
            // the second label.
            curve.label = next_label < o.labels.size() ? o.labels[next_label] : std::string();
        } else if (c == 0) {
            curve.label =
                "All Particles: " + pyformat::format("0.1E", i.value) + " /mL" + n_part(i.count);
        } else {
            curve.label = fmt::format("FL{:d} > {:s} {:s}: {:s} /mL", c,
                                      pyformat::format("#.3g", a.fl_filter_pars[c - 1]->lower),
                                      units, pyformat::format("0.1E", i.value)) +
                          n_part(i.count);
        }
        ++next_label;
        curve.csd = csd[c];
        curve.color = channel_color(c);
        curve.markers = o.markers;
        m.curves.push_back(std::move(curve));
    }
    m.result = 0;
    if (a.plot_mode == 0 || a.plot_mode == 1) {
        m.curves.front().records = {data};
    } else {
        for (const auto& dd : data_list)
            if (dd) m.curves.front().records.push_back(dd);
    }
    if (a.show_auto_LOD) {
        const auto th = a.plot_mode == 0
                            ? data->get_scaled_baseline_noise_thresholds(0, a.mesf)
                            : util_data::get_baseline_thresholds_from_data_list(
                                  data_list.empty() ? data.get() : data_list.front().get(),
                                  data_list, 2, 0, a.mesf);
        // A threshold that is NaN or infinite has no place on the axis, so no line is added.
        if (th && std::isfinite((*th)[0]))
            m.lod_lines.push_back({(*th)[0], "nm", spec("grey"), true, m.curves.size() - 1});
    }

    m.title = o.title;
    m.x_label = a.x_label;
    m.y_label = plain_text(vt_hist::get_ylabel_str(o.abs_units, false, false));
    copy_axes(o, m);
    return m;
}

std::optional<CsdPlotModel> build_subtracted_csd_plot(const DataPtr& dd1, const DataPtr& dd2,
                                                      std::size_t indx_dd1, std::size_t indx_dd2,
                                                      bool bkdsubtract, CustomCSDParameters& c) {
    const bool vnorm = c.number_volume_mode == 1;
    const bool abs_units = c.concentration_units_mode == 1;

    std::array<std::string, 3> labels;
    // Labels still equal to the defaults mean that none was entered, so the file names are used.
    // Otherwise they are looked up by each record's place in the list.
    if (c.labelList == CustomCSDParameters{}.labelList) {
        labels = {"A: " + (dd1 ? statsfname_of(*dd1) : std::string()),
                  "B: " + (dd2 ? statsfname_of(*dd2) : std::string()), "A - B"};
    } else {
        auto at = [&](std::size_t i) {
            return i < c.labelList.size() ? c.labelList[i] : std::string("Define custom label");
        };
        labels = {"A: " + at(indx_dd1), "B: " + at(indx_dd2), "A - B"};
    }

    CsdOptions co;
    co.bin_edges = c.get_custom_bin_edges("pk_arbdia", false);
    auto curve_of = [&](const DataPtr& dd) -> HistPtr {
        if (!dd || dd->is_raw()) return nullptr;
        auto pos = csd_of(*dd, co, keys::filteredPeaks);
        if (!pos || !bkdsubtract) return pos;
        auto neg = csd_of(*dd, co, keys::filteredNegPeaks);
        // No background although one was asked for: the record counts as having no curve, and the
        // plot is not built.
        if (!neg) return nullptr;
        return std::make_shared<VantorelHist>(vt_hist::subtractCSD(*pos, *neg));
    };
    auto curve_a = curve_of(dd1);
    auto curve_b = curve_of(dd2);
    if (!curve_a || !curve_b) return std::nullopt;
    // A minus B; swapping the arguments would turn the sign of the curve around.
    auto diff = std::make_shared<VantorelHist>(vt_hist::subtractCSD(*curve_a, *curve_b));

    std::vector<std::string> color_list = c.colorList;
    if (color_list.empty()) color_list = named_colors::get_default_color_list();
    // The same rule as in the multi-curve mode of build_csd_plot, place in the list modulo the
    // number of colours, so a record keeps its colour between the two plots when both use the same
    // list.
    const std::array<ColorSpec, 3> colors{spec(color_list[indx_dd1 % color_list.size()]),
                                          spec(color_list[indx_dd2 % color_list.size()]),
                                          spec("k")};
    const std::array<HistPtr, 3> csds{curve_a, curve_b, diff};

    CsdPlotModel m;
    m.form = {vnorm, abs_units, false, c.logY};
    m.hover_labels = true;
    for (std::size_t k = 0; k < 3; ++k) {
        CsdCurve curve;
        curve.csd = csds[k];
        curve.label = strip_leading_underscores(labels[k]);
        curve.gid = curve.label;
        curve.color = colors[k];
        curve.err_bars = c.show_err_bars;
        curve.markers = c.show_markers;
        m.curves.push_back(std::move(curve));
    }
    m.result = 2;
    m.title = c.title_string;
    m.x_label = "Particle Diameter (nm)";
    m.y_label = plain_text(vt_hist::get_ylabel_str(abs_units, vnorm, false));
    m.logx = c.logX;
    m.logy = c.logY;
    m.xlim = c.xlim;
    m.xticks = c.xticks;
    m.ylim = c.ylim;
    m.yticks = c.yticks;
    m.show_legend = c.show_legend;
    m.legend_position = c.legend_position_mode;
    return m;
}

std::optional<LiveCsdModel> build_live_csd(const std::vector<DataPtr>& data_list,
                                           const LiveCsdRequest& a) {
    if (data_list.empty()) return std::nullopt;
    const auto edges = vt_hist::get_bin_edges(2.0, std::nullopt, a.x_attr, a.mesf);
    CsdOptions co;
    co.bin_edges = edges;
    co.pk_key = std::string(keys::filteredPeaks);
    co.x_attr = a.x_attr;
    co.mesf = a.mesf;
    co.apply_fl_compensation = a.apply_fl_compensation;
    co.apply_elec_compensation = a.apply_elec_compensation;
    // Per record: all particles and the three FL-positive CSDs, the event
    // values of each record read once for its four CSDs.
    const std::array<std::optional<TempFilter>, 4> filters{
        std::nullopt, a.fl_filter_pars[0], a.fl_filter_pars[1], a.fl_filter_pars[2]};
    using Four = LiveCsdCache::Four;
    auto& cache = LiveCsdCache::instance();
    // One slot per record, so the threads can write without a lock.
    std::vector<std::optional<KeptRecord>> kept(data_list.size());
    const auto built = build_each<Four>(data_list.size(), [&](std::size_t i) {
        Four four;
        const auto& dd = data_list[i];
        if (!dd || !dd->contains(keys::pks)) return four;
        auto key = LiveCsdCache::key_of(*dd, co, filters);
        if (key) {
            std::uint64_t fingerprint = 0;
            // Takes whatever is kept for this record and request and notes the old fingerprint;
            // comparing it is left to the check started below.
            if (a.check_later)
                if (auto hit = cache.find(dd, *key, true, &fingerprint)) {
                    kept[i] = KeptRecord{dd, *key, fingerprint};
                    return *hit;
                }
            // Also needed when check_later found nothing, because put() stores it with the new
            // entry.
            key->fingerprint = LiveCsdCache::fingerprint(*key->list, key->read);
            if (!a.check_later)
                if (auto hit = cache.find(dd, *key)) return *hit;
        }
        auto hs = get_csd_general_filtered(*dd, co, filters);
        for (std::size_t c = 0; c < 4; ++c) {
            if (!hs[c]) continue;
            four.hists[c] = std::make_shared<VantorelHist>(std::move(*hs[c]));
            // Counts are taken over the histogram's own edges and let the sums skip the events
            // later.
            if (!four.hists[c]->subtracted_CSD)
                four.counts[c] = {
                    four.hists[c]->binEdges,
                    vt_hist::count_in_bins(four.hists[c]->vals, four.hists[c]->binEdges)};
        }
        if (key) cache.put(dd, *key, four);
        return four;
    });
    std::vector<Four> per;
    std::vector<const VantorelData*> recs;
    for (std::size_t i = 0; i < data_list.size(); ++i) {
        const Four& four = built[i].get();
        // A record without an unfiltered CSD is left out of sums, history and title. per and recs
        // grow together and share their indices.
        if (!four[0]) continue;
        per.push_back(four);
        recs.push_back(data_list[i].get());
    }
    if (per.empty()) return std::nullopt;

    LiveCsdModel live;
    if (a.check_later) {
        std::vector<KeptRecord> to_check;
        for (auto& k : kept)
            if (k) to_check.push_back(std::move(*k));
        // The check starts working here, while the rest of the model is being built.
        if (!to_check.empty()) live.check = std::make_shared<KeptCsdsCheck>(std::move(to_check));
    }
    // The sums from the records' counts per bin (the pooled values need no
    // counting again: the same counts). A record's counts over the first
    // record's edges are kept for the next redraw.
    const auto sums = build_each<HistPtr>(4, [&](std::size_t c) {
        // Three lists with the same index, holding only the records that have a CSD for this
        // channel.
        std::vector<const VantorelHist*> ptrs;
        std::vector<const vt_hist::BinCounts*> counts;
        std::vector<const Four*> of;
        for (const auto& f : per)
            if (f[c]) {
                ptrs.push_back(f[c].get());
                counts.push_back(&f.counts[c]);
                of.push_back(&f);
            }
        if (ptrs.empty()) return HistPtr();
        const std::vector<double>& edges = ptrs.front()->binEdges;
        // Starts at 1, as the first record sets the edges. Each step replaces just its own pointer
        // in counts.
        tbb::parallel_for(std::size_t{1}, ptrs.size(), [&](std::size_t k) {
            const vt_hist::BinCounts& own = of[k]->counts[c];
            // Nothing to convert when the edges already agree, and nothing to convert from when
            // the counts are absent or do not belong to this histogram; the pointer then stays on
            // the record's own counts.
            if (own.edges == edges || own.edges != ptrs[k]->binEdges ||
                own.edges.size() != edges.size() || own.counts.size() + 1 != edges.size())
                return;
            LiveCsdCache::OverFirst& over = *of[k]->over_first;
            std::lock_guard lock(over.mu);
            vt_hist::BinCounts& kept = over.counts[c];
            // True the first time and again when another record has become the first one;
            // otherwise the counts of an earlier redraw are used.
            if (kept.edges != edges)
                kept = {edges, vt_hist::counts_over_edges(edges, *ptrs[k], own.counts)};
            // Points into the shared part of the entry, which per keeps alive until the sums are
            // done.
            counts[k] = &kept;
        });
        return std::make_shared<VantorelHist>(vt_hist::addCSD(ptrs, counts));
    });
    for (std::size_t c = 0; c < 4; ++c)
        live.sums[c] = sums[c].get();
    const std::array<bool, 4> shown{true, a.fl[0], a.fl[1], a.fl[2]};
    for (std::size_t c = 0; c < 4; ++c)
        live.shown[c] = shown[c] && live.sums[c];

    CsdPlotModel& m = live.plot;
    m.form.logy = a.logy;
    static const std::array<std::array<const char*, 2>, 4> history_colors{
        {{"steelblue", "lightsteelblue"},
         {"darkolivegreen", "mediumseagreen"},
         {"gold", "khaki"},
         {"lightcoral", "lightcoral"}}};
    if (a.show_history)
        for (std::size_t r = 0; r < per.size(); ++r) {
            // The newest record stands out: stronger colour, double width and error bars. The
            // earlier ones are thin and pale.
            const bool last = r + 1 == per.size();
            for (std::size_t c = 0; c < 4; ++c) {
                if (!shown[c] || !per[r][c]) continue;
                CsdCurve curve;
                curve.csd = per[r][c];
                curve.color = spec(history_colors[c][last ? 0 : 1]);
                curve.linewidth = last ? 2 : 1;
                curve.err_bars = last;
                curve.markers = false;
                m.curves.push_back(std::move(curve));
            }
        }
    const auto colors = get_channel_plot_colors(recs.front(), {});
    for (std::size_t c = 0; c < 4; ++c)
        live.channel_colors[c] = colors[std::min(c, colors.size() - 1)];
    for (std::size_t c = 0; c < 4; ++c) {
        if (!live.shown[c]) continue;
        CsdCurve curve;
        curve.csd = live.sums[c];
        curve.color = live.channel_colors[c];
        m.curves.push_back(std::move(curve));
    }
    // There is at least one curve: per is not empty, each of its records has an unfiltered CSD,
    // and that channel is shown by default.
    m.result = m.curves.size() - 1;
    if (a.show_auto_lod) {
        const auto th = util_data::get_baseline_thresholds_from_data_list(recs.front(), data_list,
                                                                          2, 0, a.mesf);
        if (th) m.lod_lines.push_back({(*th)[0], "nm", spec("grey"), true, m.result});
    }

    // Title: the sample and the range of acquisition numbers.
    std::vector<long long> numbers;
    for (const VantorelData* r : recs) {
        const std::string name = statsfname_of(*r);
        std::vector<std::string> parts;
        std::size_t start = 0, k;
        // Splits the name at underscores; the part before the last is the acquisition number.
        // "20240105_0012_ss01.h5" gives "0012", read as 12. A name without an underscore has a
        // single part and is skipped.
        while ((k = name.find('_', start)) != std::string::npos) {
            parts.push_back(name.substr(start, k - start));
            start = k + 1;
        }
        parts.push_back(name.substr(start));
        if (parts.size() >= 2) {
            try {
                numbers.push_back(std::stoll(parts[parts.size() - 2]));
            } catch (...) {
                // a name without number is left out of the range
            }
        }
    }
    if (recs.front()->contains(keys::sampleDescription)) {
        std::string d = recs.front()->text(keys::sampleDescription);
        if (!d.empty()) {
            // Cut by bytes: a description of 80 becomes its first 75 and three dots.
            if (d.size() > 75) d = d.substr(0, 75) + "...";
            m.title = d + ": \n";
        }
    }
    // Without any readable number the title shows the range 0 - 0.
    const long long lo_n = numbers.empty() ? 0 : *std::min_element(numbers.begin(), numbers.end());
    const long long hi_n = numbers.empty() ? 0 : *std::max_element(numbers.begin(), numbers.end());
    // The total counts the records used and not the span: acquisitions 12, 13 and 15 read "12 -
    // 15, 3 total".
    m.title += fmt::format("Particle Size Distribution - (Acquisitions {:d} - {:d}, {:d} total)",
                           lo_n, hi_n, recs.size());
    m.x_label = a.x_label;
    m.y_label = "Concentration (Particles/mL/nm)";
    m.logy = a.logy;
    return live;
}

LiveCsdTable live_csd_table(const LiveCsdModel& model, std::pair<double, double> int_xrange) {
    // Zeroed at the start, so a missing sum counts as a concentration of 0.
    std::array<VantorelHist::Integral, 4> ints{};
    for (std::size_t c = 0; c < 4; ++c)
        if (model.sums[c]) ints[c] = model.sums[c]->integrateCSD(int_xrange);
    LiveCsdTable t;
    t.all = ints[0];
    t.rows.push_back({pyformat::format(".0f", int_xrange.first) + "-" +
                          pyformat::format(".0f", int_xrange.second) + " nm",
                      "%", "1/ml", "Uncertainty", "N"});
    // One colour per row, the header included, so both lists must grow together.
    t.row_colors.push_back(spec("k"));
    static const std::array<const char*, 4> headers{"All (VUZU)", "FL1+", "FL2+", "FL3+"};
    for (std::size_t c = 0; c < 4; ++c) {
        if (!model.shown[c]) continue;
        // The share of all events in the same interval, for example 250 of 1000 as 0.25. With a
        // total of 0 there is no share, and the cell reads N/A.
        const std::optional<double> frac =
            ints[0].value != 0 ? std::optional<double>(ints[c].value / ints[0].value)
                               : std::nullopt;
        t.rows.push_back(
            get_conc_table_row_list(headers[c], frac, ints[c].value, ints[c].err, ints[c].count));
        t.row_colors.push_back(model.channel_colors[c]);
    }
    return t;
}

}  // namespace vantorel::plot_routines
