// Frame-hook plug-ins: loading, configuring, running and releasing them, and
// every failure with its log text and result.
#include "ffapi.h"
#include "ffloader.h"
#include "fflog.h"
#include "framehook.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <dlfcn.h>
#include <mutex>
#include <string>
#include <vector>

namespace {

// A one-plane picture of width x height samples in rows of kStride bytes;
// the bytes past the width must never change.
class TestPicture {
public:
    // The padding value 7 differs from every sample value the tests use, so a write past the width
    // shows up in Holds.
    static constexpr int kWidth = 4, kHeight = 2, kStride = 8, kPadding = 7;
    // The buffer starts as all padding; then only the first kWidth bytes of each kStride-byte row
    // get `value`.
    explicit TestPicture(uint8_t value) : bytes_(kStride * kHeight, kPadding) {
        for (int y = 0; y < kHeight; ++y)
            std::fill_n(bytes_.begin() + y * kStride, kWidth, value);
        picture_.data[0] = bytes_.data();
        picture_.linesize[0] = kStride;
    }
    PlumoPicture* Get() { return &picture_; }
    // True when every sample is `value` and the padding is untouched.
    bool Holds(uint8_t value) const {
        // The whole stride is compared, so both the samples and the padding bytes are checked.
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kStride; ++x)
                if (bytes_[y * kStride + x] != (x < kWidth ? value : kPadding))
                    return false;
        return true;
    }

private:
    std::vector<uint8_t> bytes_;
    PlumoPicture picture_{};
};

// Runs a picture of `value` through the list and returns the first sample.
uint8_t RunThrough(TFrameHookList& list, uint8_t value) {
    // The picture is run with pixel format 0 and time stamp 0, and only its first sample is
    // returned.
    TestPicture picture(value);
    ProcessFrameHooks(&list, picture.Get(), 0, TestPicture::kWidth, TestPicture::kHeight, 0);
    return picture.Get()->data[0][0];
}

int ListLength(const TFrameHookList& list) {
    int n = 0;
    for (const HookEntry* e = list.first; e; e = e->next)
        ++n;
    return n;
}

// A variable of an already loaded plug-in.
template <typename T> T& PluginVariable(const char* path, const char* name) {
    // RTLD_NOLOAD never loads the file; it returns a handle only when the plug-in is already in
    // the process, so a test must add it to the list first.
    void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(handle, nullptr) << path;
    void* symbol = handle ? dlsym(handle, name) : nullptr;
    EXPECT_NE(symbol, nullptr) << name;
    if (handle)
        dlclose(handle); // drops only the reference taken here
    // The reference points into the plug-in itself, so it stays usable only while the hook list
    // keeps the module loaded.
    return *static_cast<T*>(symbol);
}

std::string Upper(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

class FrameHooks : public ::testing::Test {
protected:
    void SetUp() override {
        // Only avutil is loaded; the out-of-memory test below reaches the hook code's allocation
        // through av_max_alloc.
        ASSERT_TRUE(FFLoader().LoadLib(TLibraryId::avutil)) << FFLoader().LastError();
        FFLogger().SetTriggerEventInMainThread(false);
        FFLogger().SetOnLog(
            [this](TFFBaseComponent*, uint32_t, TLogLevel level, const std::string& msg) {
                // The handler locks because it may run on a thread other than the test's, and
                // Errors copies under the same lock.
                std::lock_guard lock(mutex_);
                // Only error-level messages are kept; other levels are ignored.
                if (level == llError)
                    errors_.push_back(msg);
            });
    }
    void TearDown() override {
        // Releasing here means a test may leave entries in the list and still have them
        // configured-down and freed.
        ReleaseFrameHooks(&list_);
        FFLogger().SetOnLog(nullptr);
    }

    // `words` is a copy owned by this call, so the char pointers stay valid until AddFrameHook
    // returns; argv ends with a null pointer that argc does not count.
    int Add(std::vector<std::string> words) {
        std::vector<char*> argv;
        for (std::string& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        return AddFrameHook(&list_, static_cast<int>(words.size()), argv.data());
    }

    std::vector<std::string> Errors() {
        std::lock_guard lock(mutex_);
        return errors_;
    }

    TFrameHookList list_;
    std::mutex mutex_; // guards errors_
    std::vector<std::string> errors_;
};

TEST_F(FrameHooks, SamePathInAnotherCaseIsLoadedOnceAndConfiguredTwice) {
    // A fresh start is needed: no plug-in module may be held from earlier.
    EXPECT_EQ(PluginModuleCount(), 0);
    ASSERT_EQ(Add({PLUMO_HOOK_ADD, "3"}), 0);
    // No file has the upper-cased path: it can only be the module loaded above.
    ASSERT_EQ(Add({Upper(PLUMO_HOOK_ADD), "5"}), 0);
    EXPECT_EQ(PluginModuleCount(), 1);
    EXPECT_TRUE(PluginModuleLoaded(Upper(PLUMO_HOOK_ADD)));

    ASSERT_EQ(ListLength(list_), 2);
    ASSERT_NE(list_.first->context, nullptr);
    // Two Configure calls give two separate contexts even though the module is shared.
    EXPECT_NE(list_.first->context, list_.first->next->context);
    TestPicture picture(100);
    ProcessFrameHooks(&list_, picture.Get(), 0, TestPicture::kWidth, TestPicture::kHeight, 0);
    // Both instances run on the same picture in order: 100 + 3 + 5 = 108, with padding untouched.
    EXPECT_TRUE(picture.Holds(108));

    // The counter lives in the one shared module, so both instances' Release calls add to it.
    int& released = PluginVariable<int>(PLUMO_HOOK_ADD, "ReleasedCount");
    EXPECT_EQ(released, 0);
    ReleaseFrameHooks(&list_);
    EXPECT_EQ(released, 2);
    EXPECT_EQ(list_.first, nullptr);
    EXPECT_TRUE(Errors().empty());
}

// hook_add needs a library that lies beside it and that no run path or
// search path names.
TEST_F(FrameHooks, PluginFindsTheLibrariesInItsOwnFolder) {
    // A plain dlopen fails because the helper library is on no search path, and the system's error
    // names it.
    ASSERT_EQ(dlopen(PLUMO_HOOK_ADD, RTLD_NOW), nullptr);
    EXPECT_NE(std::string(dlerror()).find("libplumo_hookutil.so"), std::string::npos);

    // 300 lies outside -255..255, so the plug-in loads but Configure returns -1 and AddFrameHook
    // gives -22.
    ASSERT_EQ(Add({PLUMO_HOOK_ADD, "300"}), -22); // loads, then refuses the amount
    ASSERT_EQ(Add({PLUMO_HOOK_ADD, "-30"}), 0);
    // 20 - 30 = -10, clamped to 0 by the helper library, which shows it was found and called.
    EXPECT_EQ(RunThrough(list_, 20), 0); // clamped by the helper library
    // Only the refused amount logged an error; the successful add logged nothing.
    EXPECT_EQ(Errors(), std::vector<std::string>{"Failed to Configure " PLUMO_HOOK_ADD});
}

TEST_F(FrameHooks, PluginWithoutConfigureRunsWithANullContext) {
    ASSERT_EQ(Add({PLUMO_HOOK_INVERT}), 0);
    ASSERT_EQ(ListLength(list_), 1);
    EXPECT_EQ(list_.first->Configure, nullptr);
    EXPECT_EQ(list_.first->Release, nullptr);

    TestPicture picture(40);
    // Pixel format 12 and a time stamp of 2^40 are passed straight through; a stamp above 32 bits
    // shows it is not narrowed.
    ProcessFrameHooks(&list_, picture.Get(), 12, TestPicture::kWidth, TestPicture::kHeight,
                      int64_t{1} << 40);
    // 255 - 40 = 215 in every sample.
    EXPECT_TRUE(picture.Holds(215));
    EXPECT_EQ(PluginVariable<void*>(PLUMO_HOOK_INVERT, "LastContext"), nullptr);
    EXPECT_EQ(PluginVariable<int>(PLUMO_HOOK_INVERT, "LastPixelFormat"), 12);
    EXPECT_EQ(PluginVariable<int>(PLUMO_HOOK_INVERT, "LastWidth"), TestPicture::kWidth);
    EXPECT_EQ(PluginVariable<int>(PLUMO_HOOK_INVERT, "LastHeight"), TestPicture::kHeight);
    EXPECT_EQ(PluginVariable<int64_t>(PLUMO_HOOK_INVERT, "LastPts"), int64_t{1} << 40);
    ReleaseFrameHooks(&list_); // no Release: only the entry is freed
    EXPECT_EQ(list_.first, nullptr);
}

TEST_F(FrameHooks, InstancesRunInTheOrderTheyWereAdded) {
    ASSERT_EQ(Add({PLUMO_HOOK_ADD, "10"}), 0);
    ASSERT_EQ(Add({PLUMO_HOOK_INVERT}), 0);
    // Add first: 20 + 10 = 30, then invert: 255 - 30 = 225.
    EXPECT_EQ(RunThrough(list_, 20), 255 - 30);
    ReleaseFrameHooks(&list_);

    ASSERT_EQ(Add({PLUMO_HOOK_INVERT}), 0);
    ASSERT_EQ(Add({PLUMO_HOOK_ADD, "10"}), 0);
    // Invert first: 255 - 20 = 235, then add: 245.
    EXPECT_EQ(RunThrough(list_, 20), 255 - 20 + 10);
}

TEST_F(FrameHooks, FailuresLogTheirTextAndAddNothing) {
    ASSERT_EQ(Add({PLUMO_HOOK_INVERT}), 0); // an entry already there stays alone

    const std::string missing = "/nonexistent/plumo-hook.so";
    // The system's own error text for the missing file is taken here, so the case below expects
    // exactly that message.
    ASSERT_EQ(dlopen(missing.c_str(), RTLD_NOW), nullptr);
    const std::string systemText = dlerror();
    const std::string add = PLUMO_HOOK_ADD, invert = PLUMO_HOOK_INVERT;
    struct Case {
        std::vector<std::string> words;
        int result;
        std::string log; // empty: nothing logged
    };
    // No words gives -2 silently; a missing file gives -1 with the system text; a library without
    // Process or a plug-in without Configure given an argument gives -2; a missing or non-numeric
    // amount gives -22, since strtol stops at "l" in "lots".
    const Case cases[] = {
        {{}, -2, ""},
        {{missing}, -1, systemText},
        {{"libm.so.6"}, -2, "Failed to find Process entrypoint in libm.so.6"},
        {{invert, "x"}, -2, "Failed to find Configure entrypoint in " + invert},
        {{add}, -22, "Failed to Configure " + add},
        {{add, "lots"}, -22, "Failed to Configure " + add},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words.empty() ? "no words" : c.words.back());
        // Errors pile up across cases, so each case compares against the count before it.
        const size_t before = Errors().size();
        EXPECT_EQ(Add(c.words), c.result);
        const std::vector<std::string> errors = Errors();
        if (c.log.empty()) {
            EXPECT_EQ(errors.size(), before);
        } else {
            ASSERT_EQ(errors.size(), before + 1);
            EXPECT_EQ(errors.back(), c.log);
        }
        // Each failure must leave the earlier invert entry as the only one in the list.
        EXPECT_EQ(ListLength(list_), 1);
    }
}

TEST_F(FrameHooks, AllocationFailureReturnsOutOfMemory) {
    // With the limit at one byte every larger av allocation fails; it is put back at once, before
    // any check, so later code allocates normally.
    av::av_max_alloc(1);
    const int result = Add({PLUMO_HOOK_INVERT});
    av::av_max_alloc(INT_MAX);
    // -12 comes back with no entry added and nothing logged.
    EXPECT_EQ(result, -12);
    EXPECT_EQ(list_.first, nullptr);
    EXPECT_TRUE(Errors().empty());
}

} // namespace
