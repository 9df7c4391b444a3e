// Widgets are made with an object name, by which tests and style sheets
// find them.
#pragma once

#include <utility>

// A new `W` made from `args`, named `name`.
template <typename W, typename... Args> W* NewNamed(const char* name, Args&&... args) {
    auto* widget = new W(std::forward<Args>(args)...);
    widget->setObjectName(name);
    return widget;
}
