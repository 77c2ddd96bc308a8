#include "derazid/controller/peak_filter_library.h"

#include "vantorel/util/atomic_write.h"
#include "vantorel/util/console.h"
#include "vantorel/util_file_io.h"

#include <filesystem>
#include <stdexcept>
#include <unordered_set>
#include <utility>

namespace derazid {

namespace py_json = vantorel::py_json;
using vantorel::FilterList;
using vantorel::PeakFilter;
using vantorel::Vertex;

namespace {

const std::string& text_of(const py_json::Value& entry, const char* key) {
    const auto it = entry.find(key);
    if (it == entry.end() || !it->is_string())
        throw std::invalid_argument(std::string("no text \"") + key + "\"");
    return it->get_ref<const std::string&>();
}

std::string name_for_line(const py_json::Value& entry) {
    if (!entry.is_object()) return "unknown filter";
    const auto it = entry.find("name");
    if (it == entry.end()) return "unknown filter";
    return it->is_string() ? it->get<std::string>() : py_json::dumps(*it);
}

PeakFilter filter_from_entry(const py_json::Value& entry) {
    if (!entry.is_object()) throw std::invalid_argument("not an object");
    const std::string& name = text_of(entry, "name");
    const std::string& type = text_of(entry, "type");
    const std::string& par_1 = text_of(entry, "par_1");
    const std::string& par_2 = text_of(entry, "par_2");
    const auto vit = entry.contains("verticies") ? entry.find("verticies") : entry.find("vertices");
    if (vit == entry.end() || !vit->is_array()) throw std::invalid_argument("no vertices");
    std::vector<Vertex> vertices;
    for (const auto& pair : *vit) {
        Vertex v = vantorel::vertex_from_json(pair);
        bool repeated = false;
        for (const Vertex& seen : vertices)
            if (seen == v) repeated = true;
        if (!repeated) vertices.push_back(v);
    }
    const auto [log_p1, log_p2] = vantorel::get_logxy_from_legacy_peak_filter_dict(entry);
    // A range needs its two bounds; equal bounds leave one vertex, which no
    // record could be filtered with.
    if (type == "Linear" && vertices.size() < 2)
        throw std::invalid_argument("a range needs two different bounds");
    return PeakFilter(name, par_1, par_2, std::move(vertices), type, log_p1, log_p2);
}

}  // namespace

py_json::Value peak_filter_to_library_json(const PeakFilter& f) {
    py_json::Value o = py_json::Value::object();
    o["name"] = f.name;
    o["type"] = f.type ? py_json::Value(*f.type) : py_json::Value(nullptr);
    o["par_1"] = f.par_1;
    o["par_2"] = f.par_2;
    py_json::Value vertices = py_json::Value::array();
    if (f.vertices)
        for (const Vertex& v : *f.vertices)
            vertices.push_back(py_json::Value(vantorel::vertex_to_json(v)));
    o["vertices"] = f.vertices ? std::move(vertices) : py_json::Value(nullptr);
    o["log_p1"] = f.log_p1;
    o["log_p2"] = f.log_p2;
    return o;
}

std::string peak_filter_library_text(const FilterList& filters) {
    py_json::Value all = py_json::Value::array();
    for (const PeakFilter& f : filters)
        all.push_back(peak_filter_to_library_json(f));
    return py_json::dumps(all);
}

namespace {

PeakFilterLibraryRead filters_of_document(const py_json::Value& doc) {
    PeakFilterLibraryRead out;
    if (!doc.is_array()) {
        out.readable = false;
        out.error = "the library is not a JSON list";
        return out;
    }
    std::unordered_set<PeakFilter> seen;
    for (const auto& entry : doc) {
        try {
            PeakFilter f = filter_from_entry(entry);
            if (!seen.insert(f).second) continue;
            out.filters.push_back(std::move(f));
        } catch (const std::exception&) {
            vantorel::console::print(std::string(kFilterSkippedLine) + " " + name_for_line(entry));
        }
    }
    return out;
}

PeakFilterLibraryRead unreadable(const std::exception& e) {
    PeakFilterLibraryRead out;
    out.readable = false;
    out.error = e.what();
    return out;
}

}  // namespace

PeakFilterLibraryRead parse_peak_filter_library(std::string_view text) {
    py_json::Value doc;
    try {
        doc = py_json::loads(text);
    } catch (const std::exception& e) {
        return unreadable(e);
    }
    return filters_of_document(doc);
}

PeakFilterLibraryRead read_peak_filter_library(const std::string& path) {
    py_json::Value doc;
    try {
        doc = py_json::load_file(path);
    } catch (const std::exception& e) {
        return unreadable(e);
    }
    return filters_of_document(doc);
}

// ---- the library ---------------------------------------------------------------

PeakFilterLibrary::PeakFilterLibrary(std::string path) : path_(std::move(path)) {
    PeakFilterLibraryRead read = read_peak_filter_library(path_);
    if (!read.readable) {
        failed_to_load_ = true;
        std::error_code ec;
        unreadable_file_present_ = std::filesystem::exists(path_, ec);
    }
    filters_ = std::move(read.filters);
    publish();
}

PeakFilterLibrary::PeakFilterLibrary(FilterList filters) : filters_(std::move(filters)) {
    publish();
}

void PeakFilterLibrary::add(PeakFilter filter) {
    filters_.push_back(std::move(filter));
    publish();
    write();
}

void PeakFilterLibrary::append_without_writing(PeakFilter filter) {
    filters_.push_back(std::move(filter));
    publish();
}

void PeakFilterLibrary::remove(std::size_t index) {
    if (index >= filters_.size()) return;
    filters_.erase(filters_.begin() + static_cast<std::ptrdiff_t>(index));
    publish();
    write();
}

void PeakFilterLibrary::write() {
    namespace ufio = vantorel::util_file_io;
    if (path_.empty()) return;
    if (unreadable_file_present_) {
        if (!ufio::set_aside_unreadable_file(path_))
            throw ufio::FileWriteError(path_, "the unreadable library could not be kept aside");
        unreadable_file_present_ = false;
    }
    const py_json::Value all = [&] {
        py_json::Value a = py_json::Value::array();
        for (const PeakFilter& f : filters_)
            a.push_back(peak_filter_to_library_json(f));
        return a;
    }();
    ufio::write_file_replacing(path_,
                               [&](const std::string& tmp) { py_json::dump_file(all, tmp); });
}

std::shared_ptr<const FilterList> PeakFilterLibrary::snapshot() const {
    const std::lock_guard lock(snapshot_mutex_);
    return snapshot_;
}

void PeakFilterLibrary::publish() {
    auto copy = std::make_shared<const FilterList>(filters_);
    const std::lock_guard lock(snapshot_mutex_);
    snapshot_ = std::move(copy);
}

}  // namespace derazid
