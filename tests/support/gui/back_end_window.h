// A fixture for tests of the live back end: the analysis window in back-end
// mode, offscreen, in an empty Vantorel root of its own with the reference
// tree and the installation's mold table, the scripted prompts service, and
// the acquisition program's settings record pointing the back end at the
// folder `live`. make() starts the window, optionally with the test holding
// the other end of the pipe (`acquire`).
#pragma once

#include "derazid/controller/back_end/back_end_controller.h"
#include "derazid/gui/data_view_window.h"
#include "derazid/view/back_end/back_end_view.h"
#include "tests/support/fake_prompts.h"
#include "tests/support/test_support.h"
#include "vantorel/RefFiles.h"
#include "vantorel/gui/qt_prompts.h"
#include "vantorel/pipe_end.h"
#include "vantorel/util/console.h"
#include "vantorel/util/h5.h"
#include "vantorel/util_file_io.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace vantorel::testing {

// Runs the event loop until `done` holds; false after `ms`.
template <class P>
bool wait_for(P done, int ms = 10000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QTest::qWait(5);
    }
    return true;
}

class BackEndWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_env_ = std::make_unique<ScopedEnv>("VANTOREL_ROOT", root_.path().string());
        user_env_ = std::make_unique<ScopedEnv>("USER", "tester");
        RefFiles::reload_for_tests();
        std::filesystem::create_directories(RefFiles::REFS_DIR());
        {
            console::Capture quiet;
            RefFiles::setup_tree();
            RefFiles::copy_ref_file_from_install(RefFiles::DVFiles().at("CartridgeCalLocal"));
        }
        live = root_.path() / "live";
        std::filesystem::create_directories(live);
        auto tarn = util_file_io::default_log_dict();
        tarn["currentPath"] = live.string();
        util_file_io::save_log_dict_to_file(tarn, RefFiles::AcqFiles().at("TarnLog"));
        scoped_prompts_ = std::make_unique<gui::ScopedPrompts>(prompts);
    }
    void TearDown() override {
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        scoped_prompts_.reset();
        user_env_.reset();
        root_env_.reset();
        RefFiles::reload_for_tests();
    }

    // The back end with hardware version `h`, `c` channels and, with
    // `with_pipe`, the engine end of a new pipe whose other end is `acquire`.
    derazid::DataViewWindow& make(int h = 10, int c = 3, bool with_pipe = false,
                                  std::optional<std::pair<int, int>> corner = std::nullopt) {
        derazid::DataViewerArgs a;
        a.b = true;
        a.h = h;
        a.c = c;
        a.gmp_level = 0;
        a.corner_xy = corner;
        if (with_pipe) {
            auto [ours, theirs] = PipeEnd::make_pair();
            acquire = std::move(ours);
            a.derazid_conn = std::move(theirs);
        }
        derazid::DataViewServices s;
        SiteSettings site;
        site.set("update_page_url", std::string("https://127.0.0.1:9/"));
        s.site_settings = site;
        window = std::make_unique<derazid::DataViewWindow>(std::move(a), std::move(s));
        return *window;
    }
    derazid::BackEndController& back_end() { return *window->back_end_controller(); }
    derazid::BackEndView& view() { return *window->back_end_view(); }

    // The next message on the test's end of the pipe (none after `ms`).
    std::optional<PipeEnd::Message> next_message(int ms = 5000) {
        if (!wait_for([&] { return acquire.poll(); }, ms)) return std::nullopt;
        return acquire.recv();
    }

    // A raw-named file holding only the two processing attributes (each left
    // out when none): the scan reads it; it does not load as a record.
    static std::string attributes_only(const std::filesystem::path& path,
                                       std::optional<h5::Value> good,
                                       std::optional<h5::Value> state) {
        auto f = h5::File::create(path);
        if (good) f.set_attr("user_marked_good_data", *good);
        if (state) f.set_attr("autostatsgen_complete", *state);
        f.close();
        return path.string();
    }
    // The two attributes of every .h5 file of `folder` as h5py reads them:
    // name -> [good, state], "True", "False", "-1", "missing".
    static nlohmann::json states(const std::filesystem::path& folder) {
        std::string out;
        const int status =
            run_python(std::string(VANTOREL_SOURCE_DIR) + "/tests/python/raw_file_states.py '" +
                           folder.string() + "'",
                       &out);
        EXPECT_EQ(status, 0) << out;
        try {
            return nlohmann::json::parse(out);
        } catch (const std::exception&) {
            ADD_FAILURE() << "not JSON: " << out;
            return nlohmann::json::object();
        }
    }

    TempDir root_{"vt_back_end"};
    std::unique_ptr<ScopedEnv> root_env_, user_env_;
    FakePrompts prompts;
    std::unique_ptr<gui::ScopedPrompts> scoped_prompts_;
    std::filesystem::path live;
    PipeEnd acquire;
    std::unique_ptr<derazid::DataViewWindow> window;
};

}  // namespace vantorel::testing
