// Shared set-up of the window tests: a private home and configuration
// folder per test, and fakes of the message box and of the desktop opener
// that record what they were asked.
#pragma once

#include "dialogs.h"
#include "fakeshell.h"
#include "globalobject.h"
#include "testutil.h"

#include <QByteArray>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// Points HOME and XDG_CONFIG_HOME into a fresh temporary folder and makes
// `global` with its format profiles from `dataFolder`. Returns the folder
// (ending with "/"); remove it with std::filesystem::remove_all.
inline std::string UseTestHome(std::unique_ptr<TGlobalObject>& global,
                               const std::string& dataFolder) {
    const std::string root = MakeTempFolder();
    qputenv("HOME", QByteArray::fromStdString(root + "home"));
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(root + "config"));
    std::filesystem::create_directories(root + "home");
    global = std::make_unique<TGlobalObject>();
    InitGlobalObject(*global, dataFolder);
    return root;
}

// Records every message as "caption: text" and gives `answer`.
class TRecordingBox : public TMessageBox {
public:
    TMsgResult Show(std::string_view text, std::string_view caption, TMsgButtons,
                    TMsgIcon) override {
        shown.push_back(std::string(caption) + ": " + std::string(text));
        return answer;
    }
    std::vector<std::string> shown;
    TMsgResult answer = TMsgResult::mrOk;
};

using TRecordingShell = TFakeShell;
