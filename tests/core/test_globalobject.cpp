/*
 * Checks the global settings object and the free helpers around it: setters that ignore values
 * that are too short, version labels, the folder write probe, the login name, special folders,
 * home expansion, preview volume limits, initial paths and product strings, the data folder search
 * and the merging of shipped default sections into the settings file. Most tests run in the
 * temp-home fixture, which supplies Home(), Path(), ConfigFolder() and a ready global_ whose
 * settings file lives in that temporary tree.
 */
#include "globalobject.h"
#include "testenv.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using GlobalObjectTest = TTempHomeTest;

// Each setter keeps its last accepted value when handed one too short. Three-character values such
// as "/a/" and "abc" are dropped, while the four-character "/a/b" at the end is taken.
TEST(GlobalObject, SettersIgnoreTooShortValues) {
    TGlobalObject global;
    global.SetSettingsFile("/home/u/.config/plumo/a.ini");
    global.SetFormatFile("/usr/share/plumo/f.ini");
    global.SetProductTitle("Title");
    global.SetVersionLabel(" ver 1.10 ");
    global.SetProductUrl("https://x/");
    global.SetHelpUrl("https://x/help");

    global.SetSettingsFile("/a/");
    global.SetFormatFile("abc");
    global.SetProductTitle("");
    global.SetVersionLabel("");
    global.SetProductUrl("");
    global.SetHelpUrl("");
    EXPECT_EQ(global.SettingsFile(), "/home/u/.config/plumo/a.ini");
    EXPECT_EQ(global.FormatFile(), "/usr/share/plumo/f.ini");
    EXPECT_EQ(global.ProductTitle(), "Title");
    EXPECT_EQ(global.VersionLabel(), " ver 1.10 ");
    EXPECT_EQ(global.ProductUrl(), "https://x/");
    EXPECT_EQ(global.HelpUrl(), "https://x/help");

    global.SetSettingsFile("/a/b");
    EXPECT_EQ(global.SettingsFile(), "/a/b");
}

// RightStr returns the last n characters. It returns the whole string when n exceeds the length,
// and an empty string when n is zero or the input is empty.
TEST(GlobalObject, RightStr) {
    EXPECT_EQ(TGlobalObject::RightStr("/videos/", 1), "/");
    EXPECT_EQ(TGlobalObject::RightStr("abcdef", 3), "def");
    EXPECT_EQ(TGlobalObject::RightStr("ab", 5), "ab");
    EXPECT_EQ(TGlobalObject::RightStr("ab", 0), "");
    EXPECT_EQ(TGlobalObject::RightStr("", 1), "");
}

TEST(GlobalObject, VersionLabels) {
    const std::pair<const char*, const char*> cases[] = {
        {"1.2.3.45", " 1.2345 "},
        {"2.5.0.7", " 2.507 "},
        {"0.1.0", " 0.10 "},
        {"3", " 3 "},
        {"", ""},
        {"beta", ""},
    };
    for (const auto& [version, label] : cases)
        EXPECT_EQ(VersionLabelFromText(version), label) << version;
    // The built-in version must parse to a non-empty label, so PLUMO_VERSION has to be numeric
    // dotted text.
    EXPECT_EQ(TGlobalObject::GetVersionLabel(), VersionLabelFromText(PLUMO_VERSION));
    EXPECT_FALSE(TGlobalObject::GetVersionLabel().empty());
}

// The folder path is accepted with or without a trailing slash. A missing path, a regular file and
// an empty string all report that the folder cannot be written.
TEST_F(GlobalObjectTest, CanWriteToFolder) {
    EXPECT_TRUE(TGlobalObject::CanWriteToFolder(Home()));
    EXPECT_TRUE(TGlobalObject::CanWriteToFolder(Home() + "/"));
    // The probe file is removed again.
    EXPECT_TRUE(FolderEntries(Home()).empty());
    EXPECT_FALSE(TGlobalObject::CanWriteToFolder(Path("missing")));
    WriteTextFile(Path("plain"), "x");
    EXPECT_FALSE(TGlobalObject::CanWriteToFolder(Path("plain")));
    EXPECT_FALSE(TGlobalObject::CanWriteToFolder(""));
}

// The expected name comes from the password entry of the real user id, not from environment
// variables.
TEST(GlobalObject, LoginNameIsTheUsersName) {
    const passwd* pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(TGlobalObject::GetLoginName(), pw->pw_name);
}

// Every folder returned ends in a slash, and the common application data folder is the fixture's
// config folder.
TEST_F(GlobalObjectTest, SpecialFolders) {
    EXPECT_EQ(TGlobalObject::GetSpecialFolder(TSpecialFolder::sfCommonAppData),
              ConfigFolder() + "/");
    EXPECT_EQ(TGlobalObject::GetSpecialFolder(TSpecialFolder::sfProfile), Home() + "/");
    EXPECT_EQ(TGlobalObject::GetSpecialFolder(TSpecialFolder::sfMyVideo), Home() + "/Videos/");
    // Without a usable XDG_CONFIG_HOME the folder is ~/.config.
    for (const char* value : {"", "relative/config"}) {
        // The third argument 1 overwrites any value already set. Unsetting the variable afterwards
        // shows the same fallback when it is absent entirely.
        setenv("XDG_CONFIG_HOME", value, 1);
        EXPECT_EQ(TGlobalObject::GetSpecialFolder(TSpecialFolder::sfCommonAppData),
                  Home() + "/.config/plumo/")
            << value;
    }
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(TGlobalObject::GetSpecialFolder(TSpecialFolder::sfCommonAppData),
              Home() + "/.config/plumo/");
}

// Only a leading "~", alone or followed by "/", is replaced. A tilde inside a path, or the "~name"
// form, is returned unchanged.
TEST_F(GlobalObjectTest, HomeExpansion) {
    EXPECT_EQ(ExpandHome("~"), Home());
    EXPECT_EQ(ExpandHome("~/Videos/x"), Home() + "/Videos/x");
    EXPECT_EQ(ExpandHome("/srv/~/x"), "/srv/~/x");
    EXPECT_EQ(ExpandHome("~other/x"), "~other/x");
}

TEST_F(GlobalObjectTest, PreviewVolume) {
    TIniFile settings = global_.Settings();
    EXPECT_EQ(ReadPreviewVolume(settings), kDefaultPreviewVolume); // a first run hears it
    // Values from 0 to 128 are kept. Anything above 128 or below 0 becomes 64 rather than the
    // default. Text that is not a number gives kDefaultPreviewVolume.
    const std::pair<const char*, int> cases[] = {
        {"200", 64},
        {"129", 64},
        {"-1", 64},
        {"128", 128},
        {"0", 0},
        {"37", 37},
        {"loud", kDefaultPreviewVolume},
    };
    for (const auto& [text, volume] : cases) {
        ASSERT_TRUE(settings.WriteString("settings", "Volume", text));
        EXPECT_EQ(ReadPreviewVolume(settings), volume) << text;
    }
}

TEST_F(GlobalObjectTest, InitSetsPathsAndProductStrings) {
    TGlobalObject global;
    InitGlobalObject(global, Path("data"));
    EXPECT_EQ(global.SettingsFile(), ConfigFolder() + "/plumozivuv4irazudize.ini");
    EXPECT_EQ(global.FormatFile(), Path("data") + "/plumowmvmp4format.ini");
    EXPECT_EQ(global.ProductTitle(), "Plumo WMV MP4 Converter");
    EXPECT_EQ(global.VersionLabel(), " ver 1.10 ");
    // Help is the manual shipped in the data folder, not a web page.
    EXPECT_EQ(global.HelpUrl(), "file://" + Path("data") + "/help/index.html");
    EXPECT_NE(global.ProductUrl().find("wmv-mp4-converter.htm"), std::string::npos);
}

// The folder counts as found only when it holds the format ini. From the program's folder the
// search tries a sibling "data" folder and then "../share/plumo". A folder with neither gives an
// empty string.
TEST_F(GlobalObjectTest, DataFolderIsFoundBesideTheProgram) {
    // Build tree: <build>/app/plumo and <build>/data; installed:
    // <prefix>/bin/plumo and <prefix>/share/plumo.
    WriteTextFile(Path("build/data/plumowmvmp4format.ini"), "");
    std::filesystem::create_directories(Path("build/app"));
    EXPECT_EQ(FindDataFolder(Path("build/app")), Path("build/data"));
    WriteTextFile(Path("prefix/share/plumo/plumowmvmp4format.ini"), "");
    std::filesystem::create_directories(Path("prefix/bin"));
    EXPECT_EQ(FindDataFolder(Path("prefix/bin")), Path("prefix/share/plumo"));
    EXPECT_EQ(FindDataFolder(Home()), "");
}

// The comment line of the defaults file is not copied, only sections and keys.
TEST_F(GlobalObjectTest, DefaultSectionsAreInstalledOnlyWhereMissing) {
    WriteTextFile(Path("data/plumodefaultsettings.ini"), "; defaults\n"
                                                         "[formatInfo1]\n"
                                                         "paraVideoEncoder=mpeg4\n"
                                                         "paraVolume=256\n"
                                                         "[formatInfo300]\n"
                                                         "paraAudioEncoder=libmp3lame\n");
    // First start: no settings file at all.
    std::string error;
    ASSERT_TRUE(InstallShippedDefaults(global_, Path("data"), error)) << error;
    TIniFile settings = global_.Settings();
    EXPECT_EQ(settings.ReadString("formatInfo1", "paraVideoEncoder", ""), "mpeg4");
    EXPECT_EQ(settings.ReadString("formatInfo300", "paraAudioEncoder", ""), "libmp3lame");

    // The user's own choices are never replaced; a section that went missing
    // comes back.
    WriteTextFile(global_.SettingsFile(), "[settings]\nFormatCode=1\n"
                                          "[FORMATINFO1]\nparaVideoEncoder=libx264\n");
    ASSERT_TRUE(InstallShippedDefaults(global_, Path("data"), error)) << error;
    EXPECT_EQ(ReadTextFile(global_.SettingsFile()), "[settings]\nFormatCode=1\n"
                                                    "[FORMATINFO1]\nparaVideoEncoder=libx264\n"
                                                    "\n"
                                                    "[formatInfo300]\n"
                                                    "paraAudioEncoder=libmp3lame\n");
}

// A missing data folder fails, with its path in the error. A read-only settings file fails with
// "read-only" in the error, and its contents stay as they were.
TEST_F(GlobalObjectTest, InstallReportsWhatWentWrong) {
    std::string error;
    EXPECT_FALSE(InstallShippedDefaults(global_, Path("nodata"), error));
    EXPECT_NE(error.find(Path("nodata")), std::string::npos) << error;

    WriteTextFile(Path("data/plumodefaultsettings.ini"), "[formatInfo1]\na=1\n");
    WriteTextFile(global_.SettingsFile(), "[settings]\n");
    ASSERT_EQ(chmod(global_.SettingsFile().c_str(), 0444), 0);
    error.clear();
    EXPECT_FALSE(InstallShippedDefaults(global_, Path("data"), error));
    EXPECT_NE(error.find("read-only"), std::string::npos) << error;
    EXPECT_EQ(ReadTextFile(global_.SettingsFile()), "[settings]\n");
}

} // namespace
