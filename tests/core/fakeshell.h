// A desktop shell that records what it was asked to open instead of
// opening it; fails with `fail` when that is set.
#pragma once

#include "dialogs.h"

#include <string>
#include <vector>

class TFakeShell : public TShellOpener {
public:
    bool Open(const std::string& target, std::string& error) override {
        opened.push_back(target);
        if (!fail.empty())
            error = fail;
        return fail.empty();
    }
    std::vector<std::string> opened;
    std::string fail; // when set, Open fails with this text
};
