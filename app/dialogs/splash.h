// The splash window shown at start-up until the main window is up.
#pragma once

#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class TfrmCover : public QWidget {
    Q_OBJECT
public:
    // `mainWindow`: the window whose showing ends the splash. The picture is
    // "skin/splash.jpg" in the program folder when it exists, otherwise one
    // drawn here.
    explicit TfrmCover(QWidget* mainWindow, const QString& title);

    static constexpr int kCheckIntervalMs = 2000;
    // The timer's tick: closes the splash once the main window shows.
    void CheckTimerTick();
    const QPixmap& Picture() const { return picture_; }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<QWidget> mainWindow_;
    QPixmap picture_;
    QTimer checkTimer_;
};

// Whether the platform shows windows to a user (the splash is left out on
// the offscreen and minimal platforms used by tests and scripts).
bool SplashWanted();
