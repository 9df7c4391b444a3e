// Driving the application's windows the way a user does. A control is found
// by its object name in a window, must be visible, enabled and inside the
// window's area, and is then clicked or typed into with QTest's mouse and
// key events; a menu item is clicked in its open menu. Nothing here calls
// a handler of the application.
//
// Every action returns false when the control cannot be used and keeps the
// reason, so a test writes JOURNEY(journey::Click(window, "btnStart")).
// A window that opens modally (exec) is driven from a timer set up before
// the click that opens it (journey::TModal).
#pragma once

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QtTest>

#include <functional>

namespace journey {

// Why the last action failed.
inline QString& Failure() {
    static QString failure;
    return failure;
}

inline bool Fail(const QString& why) {
    Failure() = why;
    return false;
}

#define JOURNEY(action) QVERIFY2((action), qPrintable(journey::Failure()))

// Whether a user can reach `widget`: shown, enabled, and inside its window.
inline bool Reachable(QWidget* widget, const QString& name) {
    if (!widget)
        return Fail(QString("no control named %1").arg(name));
    if (!widget->isVisible())
        return Fail(QString("%1 is hidden").arg(name));
    if (!widget->isEnabled())
        return Fail(QString("%1 is disabled").arg(name));
    QWidget* window = widget->window();
    const QRect area(widget->mapTo(window, QPoint(0, 0)), widget->size());
    if (!window->rect().contains(area))
        return Fail(QString("%1 lies outside its window (%2,%3 %4x%5 in %6x%7)")
                        .arg(name)
                        .arg(area.x())
                        .arg(area.y())
                        .arg(area.width())
                        .arg(area.height())
                        .arg(window->width())
                        .arg(window->height()));
    return true;
}

// The visible control named `name` in `window` (the window itself when it
// has that name); null when there is none.
template <class T = QWidget> T* Find(QWidget* window, const QString& name) {
    if (!window)
        return nullptr;
    if (window->objectName() == name)
        if (T* self = qobject_cast<T*>(window))
            return self;
    T* hidden = nullptr;
    for (T* child : window->findChildren<T*>(name)) {
        if (child->isVisible())
            return child;
        hidden = child;
    }
    return hidden;
}

// The control named `name` in `window` when a user can use it, else null.
template <class T = QWidget> T* Usable(QWidget* window, const QString& name) {
    T* widget = Find<T>(window, name);
    return Reachable(widget, name) ? widget : nullptr;
}

// A click at the centre of the control (or at `at` in its coordinates).
inline bool Click(QWidget* window, const QString& name, QPoint at = QPoint()) {
    QWidget* widget = Usable(window, name);
    if (!widget)
        return false;
    QTest::mouseClick(widget, Qt::LeftButton, {}, at.isNull() ? widget->rect().center() : at);
    return true;
}

// Types `text` into the control (after a click that gives it the focus,
// and with what it held selected, so the text replaces it).
inline bool Type(QWidget* window, const QString& name, const QString& text) {
    QWidget* widget = Usable(window, name);
    if (!widget)
        return false;
    // An editable list is typed into through its text box.
    if (auto* list = qobject_cast<QComboBox*>(widget); list && list->lineEdit())
        widget = list->lineEdit();
    widget->setFocus(Qt::MouseFocusReason);
    QTest::mouseClick(widget, Qt::LeftButton);
    QTest::keyClick(widget, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(widget, text);
    return true;
}

// A key press on the control that has the focus in `window` (the window
// itself when none has), as a user presses it: shortcuts and mnemonics
// of the active window take it. A button's mnemonic clicks it a moment
// later (the button shows itself pressed first), so the events of the
// next 200 ms run before this returns.
inline bool Key(QWidget* window, Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
    if (!window || !window->isVisible())
        return Fail("the window for the key is not shown");
    // After a window closed, the focus comes back to this one first.
    if (!QTest::qWaitFor([window] { return QApplication::activeWindow() == window; }, 2000))
        return Fail(QString("%1 is not the active window").arg(window->objectName()));
    QWidget* target = window->focusWidget();
    if (!target || !target->isVisible())
        target = window;
    QTest::keyClick(target, key, modifiers);
    QTest::qWait(200);
    return true;
}

// Clicks item `text` of an open menu.
inline bool ChooseMenuItem(QMenu* menu, const QString& text) {
    if (!menu || !menu->isVisible())
        return Fail(QString("the menu for %1 is not open").arg(text));
    for (QAction* action : menu->actions()) {
        if (action->text() != text)
            continue;
        if (!action->isEnabled())
            return Fail(QString("menu item %1 is disabled").arg(text));
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
        return true;
    }
    return Fail(QString("no menu item %1").arg(text));
}

// The menu that is open now, if any.
inline QMenu* OpenMenu() {
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

// Whether menu item `text` of `menu` can be chosen.
inline bool MenuItemEnabled(QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions())
        if (action->text() == text)
            return action->isEnabled();
    return false;
}

// A click (or double click) on row `row` of a list, in column `column`.
inline bool ClickRow(QWidget* window, const QString& name, int row, int column = 0,
                     bool twice = false) {
    auto* list = Usable<QTreeWidget>(window, name);
    if (!list)
        return false;
    QTreeWidgetItem* item = list->topLevelItem(row);
    if (!item)
        return Fail(QString("%1 has no row %2").arg(name).arg(row));
    // The middle of the cell, clear of the check box at its left.
    const QPoint at(list->columnViewportPosition(column) + list->columnWidth(column) / 2,
                    list->visualItemRect(item).center().y());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    if (twice) {
        // The second press of a double click comes as a press and a
        // double-click event, as the window system delivers it.
        QTest::mousePress(list->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, at);
    }
    return true;
}

// Drops local files on a control, as a file manager does.
inline bool Drop(QWidget* window, const QString& name, const QStringList& paths) {
    QWidget* widget = Usable(window, name);
    if (!widget)
        return false;
    if (auto* view = qobject_cast<QAbstractItemView*>(widget))
        widget = view->viewport();
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(path);
    data.setUrls(urls);
    const QPointF at = widget->rect().center();
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(widget, &enter);
    if (!enter.isAccepted())
        return Fail(QString("%1 refuses the files").arg(name));
    QDragMoveEvent move(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(widget, &move);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(widget, &drop);
    return true;
}

// Drives the next modal window of type T that shows: `drive` runs once the
// window is up (from a timer, while the click that opened it is still
// running). Whatever `drive` leaves open is closed, so a failed check never
// hangs the test.
template <class T> class TModal {
public:
    explicit TModal(std::function<void(T&)> drive) : drive_(std::move(drive)) {
        poll_.setInterval(10);
        QObject::connect(&poll_, &QTimer::timeout, [this] { Poll(); });
        poll_.start();
    }
    ~TModal() { poll_.stop(); }
    // The window showed and `drive` ran.
    bool Driven() const { return driven_; }

private:
    void Poll() {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible() || !qobject_cast<T*>(dialog))
            return;
        poll_.stop();
        driven_ = true;
        // Keys go to the window that has the focus: wait until it is this one.
        (void)QTest::qWaitFor([dialog] { return QApplication::activeWindow() == dialog; }, 2000);
        drive_(*qobject_cast<T*>(dialog));
        if (dialog->isVisible())
            dialog->reject();
    }

    std::function<void(T&)> drive_;
    QTimer poll_;
    bool driven_ = false;
};

} // namespace journey
