// A test that loads the conversion libraries, resets a task of type `Task`
// and collects every log line (delivered in the logging thread).
#pragma once

#include "ffloader.h"
#include "fflog.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

template <typename Task> class TTaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FFLoader().LoadLibs(EngineLibraries)) << FFLoader().LastError();
        FFLogger().SetTriggerEventInMainThread(false);
        FFLogger().SetLogLevel(llVerbose);
        FFLogger().SetOnLog([this](TFFBaseComponent*, uint32_t, TLogLevel level,
                                   const std::string& msg) { log_.emplace_back(level, msg); });
        task_.Reset();
    }
    void TearDown() override { FFLogger().SetOnLog(nullptr); }

    Task task_;
    std::vector<std::pair<TLogLevel, std::string>> log_;
};
