/*
 * Checks TIniFile against real files in a temporary folder: case-blind lookup, defaults for
 * anything missing, strict integer and boolean parsing, value trimming, and writes that keep
 * comments, order, line endings, permissions and links. Each read parses the file as it stands on
 * disk, and each write rewrites it. A failed write (read-only file, size limit, unsafe input, a
 * folder in the way) returns false, fills LastError and leaves the old file and folder untouched.
 */
#include "inifile.h"
#include "testenv.h"

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Every test uses the single file "test.ini" at the fixture's root, beside the fixture's home
// folder.
class IniFileTest : public TTempHomeTest {
protected:
    std::string file() const { return Path("test.ini"); }
};

// Lookups ignore case, but a write keeps the spelling already in the file. A new key keeps the
// spelling passed in.
TEST_F(IniFileTest, NamesCompareWithoutRegardToCase) {
    WriteTextFile(file(), "[Settings]\nPriority=3\nparaZoom=lbox\n");
    TIniFile ini(file());
    EXPECT_EQ(ini.ReadInteger("settings", "priority", 1), 3);
    EXPECT_EQ(ini.ReadInteger("SETTINGS", "PRIORITY", 1), 3);
    EXPECT_EQ(ini.ReadString("settings", "parazoom", "full"), "lbox");

    // Writing under another spelling changes the existing key, not a new one.
    ASSERT_TRUE(ini.WriteString("settings", "snapOutPutDir", "/a"));
    ASSERT_TRUE(ini.WriteString("SETTINGS", "SnapOutPutDir", "/b"));
    ASSERT_TRUE(ini.WriteInteger("settings", "PARAZOOM", 5));
    // "snapOutPutDir" was created by the first write, so the later "SnapOutPutDir" write only
    // changes its value to "/b".
    EXPECT_EQ(ReadTextFile(file()), "[Settings]\nPriority=3\nparaZoom=5\nsnapOutPutDir=/b\n");
}

// A file that does not exist reads as empty, so every call gives its default and no section
// exists.
TEST_F(IniFileTest, MissingFileSectionOrKeyGivesTheDefault) {
    TIniFile missing(Path("nothing/there.ini"));
    EXPECT_EQ(missing.ReadString("settings", "OutPutDir", "dflt"), "dflt");
    EXPECT_EQ(missing.ReadInteger("settings", "volume", 0), 0);
    EXPECT_TRUE(missing.ReadBool("lstformat", "0", true));
    EXPECT_FALSE(missing.SectionExists("settings"));

    WriteTextFile(file(), "[settings]\nvolume=5\nempty=\n");
    TIniFile ini(file());
    EXPECT_EQ(ini.ReadString("other", "volume", "d"), "d");
    EXPECT_EQ(ini.ReadString("settings", "mute", "d"), "d");
    // A key that is present with an empty value is not missing.
    EXPECT_EQ(ini.ReadString("settings", "empty", "d"), "");
    // An empty value still falls back to the default when read as an integer, since it is not a
    // number.
    EXPECT_EQ(ini.ReadInteger("settings", "empty", 9), 9);
}

// Only decimal text with an optional sign and surrounding spaces is accepted, and it must fit in
// an int. "2147483647" is the largest that fits, while "99999999999" overflows. Hex, fractions,
// trailing text, a double sign and an inner space all give the default.
TEST_F(IniFileTest, IntegerTexts) {
    struct Case {
        const char* text;
        int expected; // with the default 77
    };
    const Case cases[] = {
        {"7", 7},
        {"-3", -3},
        {"+4", 4},
        {"  42  ", 42},
        {"0", 0},
        {"2147483647", 2147483647},
        {"abc", 77},
        {"12abc", 77},
        {"3.5", 77},
        {"", 77},
        {"99999999999", 77},
        {"+-1", 77},
        {"0x10", 77},
        {"1 2", 77},
    };
    for (const Case& c : cases) {
        WriteTextFile(file(), std::string("[s]\nk=") + c.text + "\n");
        EXPECT_EQ(TIniFile(file()).ReadInteger("s", "k", 77), c.expected) << c.text;
    }
}

// ReadBool treats any non-zero integer as true. Text that is not a number gives the default, as
// the two "word" reads with opposite defaults show.
TEST_F(IniFileTest, BooleansAreWrittenAsOneAndZero) {
    TIniFile ini(file());
    ASSERT_TRUE(ini.WriteBool("lstformat", "0", true));
    ASSERT_TRUE(ini.WriteBool("lstformat", "1", false));
    EXPECT_EQ(ReadTextFile(file()), "[lstformat]\n0=1\n1=0\n");
    EXPECT_TRUE(ini.ReadBool("lstformat", "0", false));
    EXPECT_FALSE(ini.ReadBool("lstformat", "1", true));

    // The file is replaced behind the existing object, which works because each read parses the
    // file again.
    WriteTextFile(file(), "[s]\ntwo=2\nneg=-1\nword=yes\n");
    EXPECT_TRUE(ini.ReadBool("s", "two", false));
    EXPECT_TRUE(ini.ReadBool("s", "neg", false));
    EXPECT_FALSE(ini.ReadBool("s", "word", false));
    EXPECT_TRUE(ini.ReadBool("s", "word", true));
}

// Spaces and tabs are trimmed from key and value. The value starts after the first "=", so later
// "=" signs stay in it.
TEST_F(IniFileTest, ValueIsTheTrimmedTextAfterTheFirstEquals) {
    WriteTextFile(file(), "[s]\n  key \t=  a = b \t\nother=x=y\n");
    TIniFile ini(file());
    EXPECT_EQ(ini.ReadString("s", "key", ""), "a = b");
    EXPECT_EQ(ini.ReadString("s", "other", ""), "x=y");
}

// A changed key keeps its line, including its spacing around "=". A new key goes after the last
// key line of its section, ahead of the blank line and comment that lead into the next section. A
// new section is appended after one blank line.
TEST_F(IniFileTest, WritesKeepCommentsBlankLinesAndOrder) {
    const std::string before = "; the user's settings\n"
                               "[settings]\n"
                               "# chosen folder\n"
                               "OutPutDir = /old\n"
                               "volume=10\n"
                               "\n"
                               "; formats follow\n"
                               "[formatInfo7]\n"
                               "paraZoom=full\n";
    WriteTextFile(file(), before);
    TIniFile ini(file());
    ASSERT_TRUE(ini.WriteString("settings", "outputdir", "/new"));
    ASSERT_TRUE(ini.WriteInteger("settings", "mute", 1));
    ASSERT_TRUE(ini.WriteString("formatInfo7", "paraVolume", "256"));
    ASSERT_TRUE(ini.WriteString("lstformat", "0", "1"));
    EXPECT_EQ(ReadTextFile(file()), "; the user's settings\n"
                                    "[settings]\n"
                                    "# chosen folder\n"
                                    "OutPutDir = /new\n"
                                    "volume=10\n"
                                    "mute=1\n"
                                    "\n"
                                    "; formats follow\n"
                                    "[formatInfo7]\n"
                                    "paraZoom=full\n"
                                    "paraVolume=256\n"
                                    "\n"
                                    "[lstformat]\n"
                                    "0=1\n");
}

// CRLF endings seen in the file are used for written lines. The missing final line end is added
// before "c=3" is appended.
TEST_F(IniFileTest, WindowsLineEndsAndAMissingLastLineEndAreKept) {
    WriteTextFile(file(), "[s]\r\na=1\r\nb=2");
    TIniFile ini(file());
    EXPECT_EQ(ini.ReadString("s", "b", ""), "2");
    ASSERT_TRUE(ini.WriteString("s", "a", "5"));
    ASSERT_TRUE(ini.WriteString("s", "c", "3"));
    EXPECT_EQ(ReadTextFile(file()), "[s]\r\na=5\r\nb=2\r\nc=3\r\n");
}

// A file that ends in a lone carriage return: what is written after it
// starts on a line of its own, and the old last line keeps its value.
TEST_F(IniFileTest, ALoneCarriageReturnAtTheEndStillEndsTheLine) {
    struct Case {
        const char* before;
        const char* section;
        const char* key;
        const char* after;
    };
    // In the first case the trailing "\r" stays, "\n" ends it, and a blank line comes before
    // [Main]. In the second case File1's lone "\r" gains "\n" and is not part of its value. In the
    // third case "x\r" is ended the same way before the new section.
    const Case cases[] = {
        {"[Recent]\nFile1=/home/a.avi\n\r", "Main", "Volume", "\n\r\n[Main]\nVolume=80\n"},
        {"[Recent]\nFile1=/home/a.avi\r", "Recent", "File2",
         "[Recent]\nFile1=/home/a.avi\r\nFile2=80\n"},
        {"x\r", "Main", "Volume", "x\r\n\n[Main]\nVolume=80\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        WriteTextFile(file(), c.before);
        TIniFile ini(file());
        ASSERT_TRUE(ini.WriteString(c.section, c.key, "80")) << ini.LastError();
        EXPECT_EQ(ini.ReadString(c.section, c.key, "lost"), "80");
        // Only the cases holding File1 can check that its value survived.
        if (std::string(c.before).find("File1") != std::string::npos) {
            EXPECT_EQ(ini.ReadString("Recent", "File1", "lost"), "/home/a.avi");
        }
        const std::string text = ReadTextFile(file());
        // Only the tail is compared, since the earlier text is checked through the reads above.
        EXPECT_EQ(text.substr(text.size() - std::string(c.after).size()), c.after);
    }
}

// Only the first section matching without regard to case, and the first key in it, count. The
// write changes just that first "k", and [S] is neither listed nor read.
TEST_F(IniFileTest, FirstOfDuplicateSectionsAndKeysCounts) {
    WriteTextFile(file(), "[s]\nk=first\nk=second\n[S]\nk=third\nj=4\n");
    TIniFile ini(file());
    EXPECT_EQ(ini.ReadString("s", "k", ""), "first");
    EXPECT_EQ(ini.ReadString("s", "j", "none"), "none");
    ASSERT_TRUE(ini.WriteString("s", "k", "new"));
    EXPECT_EQ(ReadTextFile(file()), "[s]\nk=new\nk=second\n[S]\nk=third\nj=4\n");
    EXPECT_EQ(ini.ReadSections(), std::vector<std::string>{"s"});
    EXPECT_EQ(ini.ReadSection("S"), (TIniValues{{"k", "new"}}));
}

// Missing parent folders are created on the first write.
TEST_F(IniFileTest, FirstWriteCreatesFoldersAndFile) {
    const std::string nested = Path("a/b/c/settings.ini");
    TIniFile ini(nested);
    ASSERT_TRUE(ini.WriteString("settings", "FormatCode", "7")) << ini.LastError();
    EXPECT_EQ(ReadTextFile(nested), "[settings]\nFormatCode=7\n");
    EXPECT_EQ(ini.ReadInteger("settings", "FormatCode", 1), 7);
    // Nothing but the file itself is left in the folder.
    EXPECT_EQ(FolderEntries(Path("a/b/c")), std::vector<std::string>{"settings.ini"});
}

// The two objects share nothing; the reader sees the writer's change and the outside edit because
// it rereads the file.
TEST_F(IniFileTest, EveryReadSeesTheFileAsItIsNow) {
    TIniFile reader(file());
    TIniFile writer(file());
    ASSERT_TRUE(writer.WriteInteger("settings", "volume", 10));
    EXPECT_EQ(reader.ReadInteger("settings", "volume", 0), 10);
    WriteTextFile(file(), "[settings]\nvolume=20\n");
    EXPECT_EQ(reader.ReadInteger("settings", "volume", 0), 20);
}

// The root listing shows that the refused write left no extra file behind.
TEST_F(IniFileTest, ReadOnlyFileIsRefusedAndKept) {
    const std::string before = "[settings]\nvolume=10\n";
    WriteTextFile(file(), before);
    ASSERT_EQ(chmod(file().c_str(), 0444), 0);
    TIniFile ini(file());
    EXPECT_FALSE(ini.WriteInteger("settings", "volume", 20));
    EXPECT_NE(ini.LastError().find(file()), std::string::npos) << ini.LastError();
    EXPECT_NE(ini.LastError().find("read-only"), std::string::npos) << ini.LastError();
    EXPECT_EQ(ReadTextFile(file()), before);
    EXPECT_EQ(FolderEntries(root_), std::vector<std::string>({"home", "test.ini"}));
}

// The 8-byte limit is smaller than the new contents. Ignoring SIGXFSZ makes the write fail with an
// error instead of killing the child. The parent then checks that the old text is unchanged and
// that no extra file remains.
TEST_F(IniFileTest, FullDiskLeavesTheOldFileIntact) {
    // A file-size limit makes the write of the new contents fail the way a
    // full disk does; the child process carries the limit.
    const std::string before = "[settings]\nOutPutDir=/videos\n";
    WriteTextFile(file(), before);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{8, 8};
        setrlimit(RLIMIT_FSIZE, &limit);
        TIniFile ini(file());
        bool written = ini.WriteString("settings", "OutPutDir", std::string(200, 'x'));
        bool named = ini.LastError().find(file()) != std::string::npos &&
                     ini.LastError().find("File too large") != std::string::npos;
        // _exit skips atexit handlers and static destructors, so the forked child runs none of the
        // parent's test-framework cleanup. Its exit code 0 means the write was refused and the
        // error named the file and "File too large".
        _exit(!written && named ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadTextFile(file()), before);
    EXPECT_EQ(FolderEntries(root_), std::vector<std::string>({"home", "test.ini"}));
}

// Masking with 07777 drops the file-type bits, so only the permission bits are compared.
TEST_F(IniFileTest, ThePermissionsOfAnExistingFileAreKept) {
    WriteTextFile(file(), "[s]\na=1\n");
    ASSERT_EQ(chmod(file().c_str(), 0640), 0);
    ASSERT_TRUE(TIniFile(file()).WriteString("s", "a", "2"));
    struct stat st;
    ASSERT_EQ(stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// lstat checks the link itself, which stays a link while its target gets the new value.
TEST_F(IniFileTest, WritingThroughALinkKeepsTheLink) {
    WriteTextFile(Path("real.ini"), "[s]\na=1\n");
    ASSERT_EQ(symlink(Path("real.ini").c_str(), file().c_str()), 0);
    ASSERT_TRUE(TIniFile(file()).WriteString("s", "a", "2"));
    struct stat st;
    ASSERT_EQ(lstat(file().c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadTextFile(Path("real.ini")), "[s]\na=2\n");
}

TEST_F(IniFileTest, UnsafeNamesAndValuesAreRefused) {
    const std::string before = "[s]\na=1\n";
    WriteTextFile(file(), before);
    TIniFile ini(file());
    struct Case {
        const char* section;
        const char* key;
        const char* value;
    };
    // Values with line breaks, or with leading or trailing blanks that reads would trim, are
    // refused. So are keys that are empty, hold "=" or start with ";", and sections that are empty
    // or hold "]" or a line break. Each refusal sets LastError and leaves the file unchanged.
    const Case cases[] = {
        {"s", "a", "1\n[settings]\nOutPutDir=/evil"},
        {"s", "a", "x\ry"},
        {"s", "a", "/videos/trailing "},
        {"s", "a", "\tlead"},
        {"s", "b=c", "1"},
        {"s", "", "1"},
        {"s", ";b", "1"},
        {"s]", "a", "1"},
        {"", "a", "1"},
        {"s\nt", "a", "1"},
        // A leading byte order mark is dropped when a key line is read.
        {"s", "\xEF\xBB\xBFvolume", "80"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(ini.WriteString(c.section, c.key, c.value)) << c.section << "/" << c.key;
        EXPECT_FALSE(ini.LastError().empty());
    }
    EXPECT_EQ(ReadTextFile(file()), before);
}

// The write fails because the path cannot be read as a file. The error names the path, and the
// folder is still there afterwards.
TEST_F(IniFileTest, AnUnreadableFileIsNotReplaced) {
    // A folder where the file should be cannot be read, so nothing is written.
    ASSERT_EQ(mkdir(file().c_str(), 0755), 0);
    TIniFile ini(file());
    EXPECT_FALSE(ini.WriteString("s", "a", "1"));
    EXPECT_NE(ini.LastError().find(file()), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(file().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

} // namespace
