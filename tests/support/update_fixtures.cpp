/*
 * Builds what the update tests run against: page markup, calibration tables, signed archives and a
 * temporary folder tree served over HTTPS. UpdateWorkspace creates its folders, starts the server
 * on them and hands out settings whose paths and key match what its put functions write. A test
 * fills the workspace first, then lets the updater read it, and finally looks at the folders for
 * what the updater left. The signing keys are shared by the whole process; everything else belongs
 * to one workspace.
 */
#include "tests/support/update_fixtures.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace vantorel::testing {

namespace fs = std::filesystem;

// Every id is built from the entry's name: "cal" gives "cal-version" around the version and
// "cal-file" around the links. The entry's own link comes before the mirror link in that
// paragraph. Values go in unescaped, so markup in an entry reaches the page as it is.
std::string downloads_page(const std::vector<PageEntry>& entries) {
    std::string body;
    for (const auto& e : entries) {
        body += fmt::format(
            "<div class=\"product\">\n  <h2>{0}</h2>\n  <p>Version: <span id=\"{0}-version\">"
            "{1}</span></p>\n  <p id=\"{0}-file\"><a href=\"{2}\">{3}</a> <a "
            "href=\"https://mirror.invalid/other\">mirror</a></p>\n</div>\n",
            e.name, e.version, e.href, e.text);
    }
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Downloads</title></head>"
           "<body>\n<h1>Downloads</h1>\n" +
           body + "</body></html>\n";
}

std::string mold_cal_table(const std::string& version, const std::string& min_software) {
    std::string text =
        read_text_file(fs::path(VANTOREL_SOURCE_DIR) / "resources/reffiles/MoldCal_2_5.csv");
    std::istringstream in(text);
    std::string line, out;
    while (std::getline(in, line)) {
        // Only a match at the very start of the line counts, so "min software version," is not
        // taken for "version,".
        if (line.rfind("version,", 0) == 0)
            line = "version," + version;
        else if (line.rfind("min software version,", 0) == 0)
            line = "min software version," + min_software;
        // getline drops the newline, so it is put back; the result ends in one even if the source
        // file does not.
        out += line + "\n";
    }
    return out;
}

namespace {
fs::path keys_dir() {
    const fs::path d = update_scratch_dir() / "keys";
    fs::create_directories(d);
    return d;
}
}  // namespace

// The key pair is made on the first call and reused until the process ends, so signatures and
// settings from different workspaces agree. If making it throws, the flag stays unset and the next
// call tries again.
const SigningKey& publisher_key() {
    static std::once_flag once;
    static SigningKey k;
    std::call_once(once, [] { k = make_signing_key(keys_dir(), "publisher"); });
    return k;
}

const SigningKey& other_key() {
    static std::once_flag once;
    static SigningKey k;
    std::call_once(once, [] { k = make_signing_key(keys_dir(), "other"); });
    return k;
}

std::string installer_script(const fs::path& marker) {
    return "#!/bin/sh\necho started > '" + marker.string() + "'\n";
}

// The served folder exists before the server is started on it. installer_dir() is not created
// here, only named in the settings.
UpdateWorkspace::UpdateWorkspace() : dir_("vt_update_ws") {
    fs::create_directories(srv());
    fs::create_directories(ref());
    server_ = std::make_unique<HttpsTestServer>(srv());
}

UpdateSettings UpdateWorkspace::settings() const {
    UpdateSettings s;
    s.page_url = server_->url("files/page.html");
    s.ca_file = server_->ca_file().string();
    s.connect_timeout = std::chrono::seconds(15);
    s.stall_timeout = std::chrono::seconds(30);
    s.publisher_key_file = publisher_key().public_pem.string();
    s.version_file = (root() / "version.toml").string();
    s.mold_cal_file = table_path().string();
    s.installer_dir = installer_dir().string();
    return s;
}

void UpdateWorkspace::set_installed(const std::string& version) const {
    write_text_file(root() / "version.toml",
                    "version = \"" + version + "\"\ndate = \"2026-01-01\"\n");
}

void UpdateWorkspace::set_local_table(const std::string& text) const {
    write_text_file(table_path(), text);
}

std::string UpdateWorkspace::local_table() const {
    return read_text_file(table_path());
}

void UpdateWorkspace::set_page(const std::vector<PageEntry>& entries) const {
    put("page.html", downloads_page(entries));
}

// The name may contain subfolders; they are created first. A file srv()/cal.csv is reached under
// the URL path "files/cal.csv".
void UpdateWorkspace::put(const std::string& name, const std::string& bytes) const {
    fs::create_directories((srv() / name).parent_path());
    write_text_file(srv() / name, bytes);
}

std::vector<std::string> UpdateWorkspace::temporary_files() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(ref()))
        if (e.path().filename().string().rfind('.', 0) == 0)
            out.push_back(e.path().filename().string());
    return out;
}

std::vector<std::string> UpdateWorkspace::files_outside() const {
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(root());
         it != fs::recursive_directory_iterator(); ++it) {
        const fs::path p = it->path();
        if (p == srv() || p == ref() || p == installer_dir()) {
            // Without this the iterator would still descend into the skipped folder on the next
            // step and list its contents.
            it.disable_recursion_pending();
            continue;
        }
        if (p == root() / "version.toml") continue;
        out.push_back(fs::relative(p, root()).string());
    }
    // Directory iteration has no defined order; sorting lets a test compare the whole list.
    std::sort(out.begin(), out.end());
    return out;
}

void UpdateWorkspace::put_suite_archive(const std::string& name, const std::string& stem,
                                        const SigningKey* key) const {
    const fs::path work = root() / ("build_" + name);
    fs::create_directories(work);
    const fs::path inst = work / stem;
    write_text_file(inst, installer_script(marker()));
    std::vector<ZipMember> members;
    members.push_back({stem, read_text_file(inst), {}, false});
    // The signature covers the same installer bytes that went into the archive above. A null key
    // gives an archive without a ".sig" member.
    if (key) {
        sign_file(*key, inst, work / (stem + ".sig"));
        members.push_back({stem + ".sig", read_text_file(work / (stem + ".sig")), {}, false});
    }
    members.push_back({"README.txt", "Suite installer\n", {}, false});
    write_zip(srv() / name, members);
    // The build folder lies directly below root(), so files_outside() would report it if it
    // stayed.
    fs::remove_all(work);
}

bool TestUpdateHost::pump_until(const std::function<bool()>& done,
                                std::chrono::milliseconds timeout,
                                const std::function<void()>& between) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        queue.drain();
        if (between) between();
        // The condition is tested before the deadline, so work finished by the last drain still
        // counts, and even a zero time-out gets one full pass.
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool wait_for_file(const fs::path& p, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        // The shell creates the marker empty before echo writes to it, so existence alone would be
        // too early.
        if (fs::exists(p, ec) && fs::file_size(p, ec) > 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace vantorel::testing
