/*
 * Checks snapshot saving. The snap* settings read by ReadSnapshotChoice decide which of the full
 * and small pictures are written as BMP and JPEG. The written files decode back to the pictures'
 * sizes and colours. A failed write leaves no temporary file behind. TimeText's hour format is
 * checked as well. Picture draws a red-and-blue test image and Bytes reads a file back.
 */
#include "snapshot.h"
#include "testenv.h"

#include <fstream>
#include <iterator>

namespace {

class SnapshotTest : public TTempHomeTest {
protected:
    // A picture with a bright red left half and a blue right half.
    static TBitmap Picture(int width, int height) {
        TBitmap bitmap(width, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // The last three SetPixel values are blue, green, red, so (0, 0, 250) is red.
                if (x < width / 2)
                    bitmap.SetPixel(x, y, 0, 0, 250);
                else
                    bitmap.SetPixel(x, y, 250, 0, 0);
            }
        return bitmap;
    }
    static std::vector<uint8_t> Bytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

TEST_F(SnapshotTest, SettingsDecideWhichFilesAreWritten) {
    struct TCase {
        int full, small, bmp, jpg;
        std::vector<std::string> files;
    };
    // A file needs both its size and its format on, so sizes without formats write nothing.
    const TCase cases[] = {
        {1,
         1,
         1,
         1,
         {"Snapshot_full.bmp", "Snapshot_full.jpg", "Snapshot_small.bmp", "Snapshot_small.jpg"}},
        {1, 0, 0, 1, {"Snapshot_full.jpg"}},
        {0, 1, 1, 0, {"Snapshot_small.bmp"}},
        {1, 1, 0, 0, {}},
    };
    const TBitmap full = Picture(64, 48), small = Picture(37, 24);
    int n = 0;
    for (const TCase& c : cases) {
        TIniFile settings = global_.Settings();
        settings.WriteInteger("settings", "snapFullSize", c.full);
        settings.WriteInteger("settings", "snapSmallSize", c.small);
        settings.WriteInteger("settings", "snapBmp", c.bmp);
        settings.WriteInteger("settings", "snapJpg", c.jpg);
        // Each case gets its own folder so that files from earlier cases are not counted.
        const std::string folder = Path("snap" + std::to_string(n++));
        std::filesystem::create_directories(folder);
        SaveSnapshots(full, small, folder, ReadSnapshotChoice(settings));
        EXPECT_EQ(FolderEntries(folder), c.files) << c.full << c.small << c.bmp << c.jpg;
    }
}

TEST_F(SnapshotTest, DefaultsAreAllFilesAtQuality30) {
    const TSnapshotChoice choice = ReadSnapshotChoice(global_.Settings());
    EXPECT_TRUE(choice.FullSize && choice.SmallSize && choice.Bmp && choice.Jpg);
    EXPECT_EQ(choice.JpegQuality, 30);
}

TEST_F(SnapshotTest, FilesDecodeToThePicturesSizesAndColours) {
    const std::string folder = Path("snap");
    std::filesystem::create_directories(folder);
    TSnapshotChoice choice;
    choice.JpegQuality = 90;
    SaveSnapshots(Picture(70, 30), Picture(37, 24), folder, choice); // no trailing "/"

    TBitmap decoded;
    ASSERT_TRUE(DecodeJpeg(Bytes(folder + "/Snapshot_full.jpg"), decoded));
    EXPECT_EQ(decoded.Width(), 70);
    EXPECT_EQ(decoded.Height(), 30);
    // Pixels 5 and 60 of row 15, at 3 bytes each; byte 2 is red and byte 0 blue.
    const uint8_t* left = decoded.ScanLine(15) + 5 * 3;
    const uint8_t* right = decoded.ScanLine(15) + 60 * 3;
    EXPECT_GT(left[2], 200); // red stays red: the byte order is right
    EXPECT_LT(left[0], 60);
    EXPECT_GT(right[0], 200);
    EXPECT_LT(right[2], 60);
    ASSERT_TRUE(DecodeJpeg(Bytes(folder + "/Snapshot_small.jpg"), decoded));
    EXPECT_EQ(decoded.Width(), 37);

    // BMP: 24 bits, rows bottom-up and padded to 4 bytes (37 * 3 = 111 -> 112).
    const std::vector<uint8_t> bmp = Bytes(folder + "/Snapshot_small.bmp");
    ASSERT_EQ(bmp.size(), 54u + 112u * 24u);
    EXPECT_EQ(bmp[0], 'B');
    // The header holds the width at offset 18, the height at 22 and the bit depth at 28.
    EXPECT_EQ(bmp[28], 24);
    EXPECT_EQ(bmp[18], 37);
    EXPECT_EQ(bmp[22], 24);
    // The first stored row is the picture's bottom row. Pixel 36 is the last of 37, whose first
    // byte is blue.
    EXPECT_EQ(bmp[54 + 2], 250);      // first stored row, first pixel: red
    EXPECT_EQ(bmp[54 + 36 * 3], 250); // last pixel: blue
    EXPECT_FALSE(DecodeJpeg(bmp, decoded));
}

TEST_F(SnapshotTest, AFailedWriteLeavesNoTemporaryFile) {
    // The target name is taken by a folder: the rename fails, the temporary
    // file is removed, and nothing else in the folder changes.
    const std::string folder = Path("snap");
    std::filesystem::create_directories(folder + "/Snapshot_full.jpg");
    TSnapshotChoice choice;
    choice.Bmp = false;
    choice.SmallSize = false;
    // Only the full JPEG is chosen, and its failure surfaces as a runtime_error.
    EXPECT_THROW(SaveSnapshots(Picture(8, 8), Picture(4, 4), folder, choice), std::runtime_error);
    EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"Snapshot_full.jpg"});
}

// Hours are neither padded nor wrapped (36000 gives 10:00:00), and negative seconds show as
// 0:00:00.
TEST(TimeTextTest, HoursMinutesSeconds) {
    const std::pair<int64_t, const char*> cases[] = {
        {3725, "1:02:05"}, {59, "0:00:59"}, {0, "0:00:00"}, {-4, "0:00:00"}, {36000, "10:00:00"}};
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(TimeText(seconds), text) << seconds;
}

} // namespace
