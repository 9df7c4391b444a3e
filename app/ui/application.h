// The application object: shows every exception that reaches the event loop
// in a message box and keeps the program running.
#pragma once

#include <QApplication>

#include <exception>
#include <string>

class TPlumoApplication : public QApplication {
    Q_OBJECT
public:
    TPlumoApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // Shows `error` to the user: engine errors with the exclamation icon,
    // others with the error icon, the application title as caption.
    static void ShowException(const std::exception& error);
};

// The message shown for an exception: a full stop is appended when the last
// character sorts above ".".
std::string ExceptionMessage(const std::string& text);
