// Shared helpers of the core tests: a private home and configuration folder
// per test, file helpers, and fakes of the message box, folder chooser and
// shell.
#pragma once

#include "dialogs.h"
#include "fakeshell.h"
#include "globalobject.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Every test gets a fresh temporary folder with HOME and XDG_CONFIG_HOME
// pointing into it, so the real user's files are never touched.
class TTempHomeTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string Path(const std::string& relative) const { return root_ + "/" + relative; }
    std::string Home() const { return root_ + "/home"; }
    std::string ConfigFolder() const { return root_ + "/config/plumo"; }

    std::string root_;
    TGlobalObject global_; // settings file in ConfigFolder(), format file in root_
private:
    std::optional<std::string> oldHome_, oldConfig_;
};

void WriteTextFile(const std::string& path, const std::string& text);
std::string ReadTextFile(const std::string& path);
bool PathExists(const std::string& path);
std::vector<std::string> FolderEntries(const std::string& folder);

struct TShownMessage {
    std::string text;
    std::string caption;
    TMsgButtons buttons;
    TMsgIcon icon;
};

class TFakeMessageBox : public TMessageBox {
public:
    TMsgResult Show(std::string_view text, std::string_view caption, TMsgButtons buttons,
                    TMsgIcon icon) override {
        shown.push_back({std::string(text), std::string(caption), buttons, icon});
        return answer;
    }
    std::vector<TShownMessage> shown;
    TMsgResult answer = TMsgResult::mrOk;
};

class TFakeFolderBrowser : public TFolderBrowser {
public:
    std::string ChooseFolder(const std::string& startFolder) override {
        started.push_back(startFolder);
        return answer;
    }
    std::string answer;
    std::vector<std::string> started;
};
