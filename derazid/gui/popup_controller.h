// The base of the programs' dialog controllers: one dialog window at a time,
// its content from the subclass (get_frame), the form kept between openings,
// optionally modal.
//
// - open_popup brings an open window forward (ignoring its arguments), or
//   builds a white, fixed-size dialog owned by `root` with the frame from
//   get_frame in its grid, fills the frame with the form kept at the last
//   close, and, when modal, blocks input elsewhere and returns once the
//   window is gone (a nested event loop: timers and the task-queue pump go
//   on).
// - The close box (and Escape) call cancel_button_callback: with
//   save_session_data the form is kept and the window closes, unless the form
//   is invalid (the frame has shown why): then the window stays open and the
//   kept form is dropped.
// - Subclasses end a successful action of their own with destroy_popup.
#pragma once

#include "vantorel/view/popup_frame_abc.h"

#include <QDialog>
#include <QPointer>
#include <QString>

#include <any>
#include <map>
#include <optional>
#include <string>

namespace vantorel::gui {
class MainWindowBase;
}

class QGridLayout;

namespace derazid {

// The arguments of open_popup, handed to get_frame as one dictionary; a
// "title" (std::string) among them retitles the window.
using KwDict = std::map<std::string, std::any>;

// The dialog window of a popup controller: its close box and Escape call the
// handler, which decides whether the window goes.
class PopupDialog : public QDialog {
    Q_OBJECT
  public:
    explicit PopupDialog(QWidget* parent);
    // A white, fixed-size dialog owned by `parent` whose close box and Escape
    // call `on_close`; its content goes in grid().
    static PopupDialog* make_white(QWidget* parent, const QString& title,
                                   std::function<void()> on_close);
    QGridLayout* grid() const;
    void set_close_handler(std::function<void()> handler) { close_handler_ = std::move(handler); }
    void reject() override;
    // Shown and raised, with the input focus.
    void present();
    // Hidden, its handler dropped, deleted once control returns to the event loop.
    void dismiss();

  private:
    std::function<void()> close_handler_;
};

class PopupController {
  public:
    using FormDict = vantorel::view::FormDict;

    PopupController(vantorel::gui::MainWindowBase* controller, QWidget* root, std::string title,
                    bool save_session_data = true, bool modal = false);
    virtual ~PopupController();
    PopupController(const PopupController&) = delete;
    PopupController& operator=(const PopupController&) = delete;

    vantorel::gui::MainWindowBase* controller;
    QPointer<QWidget> root;
    std::string title;
    bool save_session_data;
    bool modal;
    std::optional<FormDict> session_data;

    PopupDialog* popup() const { return popup_; }
    vantorel::view::PopupFrameABC* frame() const { return frame_; }

    virtual void open_popup(const KwDict& kw = {});
    // Builds the dialog's content inside popup() from the open_popup
    // arguments.
    virtual vantorel::view::PopupFrameABC* get_frame(const KwDict& kw_dict) = 0;
    void populate_gui_with_data(const FormDict& data_dict);
    // The frame's form, or nothing when it is invalid (or no window is open).
    std::optional<FormDict> get_and_verify_data_from_gui();
    virtual void cancel_button_callback();
    // Destroys the open window and forgets it and its frame.
    void destroy_popup();

  protected:
    // The open window raised, with the input focus.
    void bring_forward();

  private:
    QPointer<PopupDialog> popup_;
    QPointer<vantorel::view::PopupFrameABC> frame_;
};

}  // namespace derazid
