// Real user events for the GUI tests: acting on the next modal window while
// its exec() runs, and choosing an item of a combo box through its popup list
// as a user does (so the box reports `activated`).
#pragma once

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace vantorel::testing {

// Acts once on the next modal window that appears.
inline void on_next_modal(std::function<void(QWidget*)> act) {
    auto* timer = new QTimer(qApp);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || !w->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        act(w);
    });
    timer->start();
}

// Opens the box's list and clicks the item `text`; false when it is not
// listed or the list did not open.
inline bool user_choose(QComboBox* box, const QString& text) {
    const int row = box->findText(text, Qt::MatchExactly);
    if (row < 0) return false;
    box->showPopup();
    QAbstractItemView* list = box->view();
    if (!QTest::qWaitForWindowExposed(list->window())) return false;
    const QModelIndex index = list->model()->index(row, box->modelColumn(), box->rootModelIndex());
    list->scrollTo(index);
    const QPoint at = list->visualRect(index).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::qWait(0);
    return !list->window()->isVisible() || box->currentIndex() == row;
}

}  // namespace vantorel::testing
