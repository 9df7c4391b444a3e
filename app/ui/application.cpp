/*
 * Runs every event inside a try block so that an exception thrown by a handler becomes a message
 * box instead of ending the program.
 */
#include "application.h"

#include "ffmpegexception.h"

#include <QMessageBox>

TPlumoApplication::TPlumoApplication(int& argc, char** argv) : QApplication(argc, argv) {
}

std::string ExceptionMessage(const std::string& text) {
    // "Disk full" becomes "Disk full.", while "Done." and "Done!" stay as they are, because '.'
    // and '!' do not sort above '.'.
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.')
        return text + ".";
    return text;
}

void TPlumoApplication::ShowException(const std::exception& error) {
    const QString text = QString::fromStdString(ExceptionMessage(error.what()));
    const QString caption = QApplication::applicationDisplayName();
    if (dynamic_cast<const FFmpegException*>(&error))
        QMessageBox::warning(QApplication::activeWindow(), caption, text);
    else
        QMessageBox::critical(QApplication::activeWindow(), caption, text);
}

bool TPlumoApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        ShowException(error);
    } catch (...) {
        ShowException(std::runtime_error("Unknown error"));
    }
    // Reached only after an exception; the event counts as not handled.
    return false;
}
