// The picture viewer: how a picture is fitted, and each lossless transform run
// by jpegtran on a real JPEG (pixels compared, not bytes).

#include "GuiTest.h"
#include "app/AppLocale.h"
#include "media/ChildProcess.h"
#include "media/PictureTools.h"
#include "mediawindows/ShowPicture.h"

#include <gtest/gtest.h>
#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/statbmp.h>

#include <cstdlib>
#include <fstream>

using namespace phonora;

namespace {

// The expected sizes follow the smaller of the two scale factors. For 640x480 in 240x320,
// min(240/640, 320/480) = 0.375 gives 240x180. For 100x50 the factor is min(2.4, 6.4) = 2.4,
// giving 240x120.
TEST(PictureFit, Table) {
    struct Case {
        PictureSize picture, room;
        std::optional<PictureSize> fitted;
    } cases[] = {
        {{640, 480}, {240, 320}, PictureSize{240, 180}},
        {{100, 50}, {240, 320}, PictureSize{240, 120}},  // enlarged
        {{480, 640}, {240, 320}, PictureSize{240, 320}},
        {{0, 0}, {240, 320}, std::nullopt},      // an unreadable picture
        {{640, 480}, {0, 320}, std::nullopt},    // a window with no room
        {{10000, 1}, {240, 320}, std::nullopt},  // less than a pixel high
    };
    // A zero dimension on either side, or a fitted side that would come out below one pixel
    // (10000x1 scaled by 0.024), yields nullopt instead of a size.
    for (const Case &c : cases)
        EXPECT_EQ(FitPictureSize(c.picture, c.room), c.fitted) << c.picture.width << "x" << c.picture.height;
}

// The transform string is split at blanks into separate arguments. Each path stays one element
// even with blanks, quotes or a leading dash, and the input path comes last after "-outfile".
TEST(PictureFit, JpegtranArgumentsKeepPathsWhole) {
    EXPECT_EQ(
        JpegtranArguments("/usr/bin/jpegtran", "-flip horizontal", "/tmp/a b/out.jpg", "/p/-x \"y\".jpg"),
        (std::vector<std::string>{"/usr/bin/jpegtran", "-copy", "all", "-flip", "horizontal", "-outfile",
                                  "/tmp/a b/out.jpg", "/p/-x \"y\".jpg"}));
}

// A 64 x 32 picture, four colour blocks, saved as a JPEG.
wxImage MakePicture() {
    wxImage image(64, 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) {
            const bool left = x < 32, top = y < 16;
            // Each 32x16 quarter gets its own colour. That makes any turn or mirror change the
            // pixels at a given place.
            image.SetRGB(x, y, left ? 220 : 20, top ? 200 : 30, left == top ? 40 : 210);
        }
    return image;
}

// Largest difference of any channel between two pictures of the same size.
int Difference(const wxImage &a, const wxImage &b) {
    // Any size mismatch returns 1000, above the largest possible channel difference of 255, so a
    // wrongly shaped result always fails the `<= 12` checks.
    if (a.GetSize() != b.GetSize())
        return 1000;
    int worst = 0;
    const unsigned char *p = a.GetData(), *q = b.GetData();
    for (int i = 0; i < a.GetWidth() * a.GetHeight() * 3; ++i)
        worst = std::max(worst, std::abs(p[i] - q[i]));
    return worst;
}

class PictureViewer : public ::testing::Test {
protected:
    void SetUp() override {
        wxInitAllImageHandlers();
        path = folder.path() + "/-Photo \"1\" 'x'.jpg";  // a leading dash, quotes and blanks
        ASSERT_TRUE(MakePicture().SaveFile(path, wxBITMAP_TYPE_JPEG));
        ASSERT_TRUE(original.LoadFile(path, wxBITMAP_TYPE_JPEG));
        // The tool search path is set through a static call, so it is shared by every viewer.
        // TearDown sets it back to PATH, so a test that points it at "/nonexistent" cannot affect
        // the tests after it.
        ShowPicture::SetToolSearchPath(std::getenv("PATH") ? std::getenv("PATH") : "");
    }
    void TearDown() override {
        ShowPicture::SetToolSearchPath(std::getenv("PATH") ? std::getenv("PATH") : "");
    }

    // Reads the file again from disk, so the checks see what the transform wrote and not what the
    // viewer holds in memory.
    wxImage Shown() const {
        wxImage image;
        image.LoadFile(path, wxBITMAP_TYPE_JPEG);
        return image;
    }

    TempFolder folder;
    wxString path;
    wxImage original;
};

TEST_F(PictureViewer, EachTransformIsLossless) {
    if (!FindOnPath("jpegtran", std::getenv("PATH") ? std::getenv("PATH") : ""))
        GTEST_SKIP() << "jpegtran is not installed";
    struct Case {
        int button;
        wxImage expected;
    } cases[] = {
        {ShowPicture::ID_ROT90, original.Rotate90(true)},
        {ShowPicture::ID_ROT270, original.Rotate90(false)},
        {ShowPicture::ID_FLIP_H, original.Mirror(true)},
        {ShowPicture::ID_FLIP_V, original.Mirror(false)},
        {ShowPicture::ID_GREYSCALE, original.ConvertToGreyscale(0.299, 0.587, 0.114)},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.button);
        // Each transform rewrites the file in place, so the picture is saved afresh to give every
        // case the same untransformed starting point.
        ASSERT_TRUE(MakePicture().SaveFile(path, wxBITMAP_TYPE_JPEG));
        ShowPicture viewer("%dx%d", path, nullptr);
        EXPECT_EQ(viewer.GetTitle(), "64x32");
        viewer.Show();
        ClickButton(&viewer, c.button);
        ProcessEvents();
        const wxImage turned = Shown();
        // The tolerance of 12 allows for small differences between decoding the transformed file
        // and transforming the decoded original.
        EXPECT_LE(Difference(turned, c.expected), 12);
        EXPECT_EQ(viewer.image().GetSize(), c.expected.GetSize());  // the view follows the file
        // The title is filled from the size found when the viewer opened. After the 90-degree turn
        // it still reads 64x32, not 32x64.
        EXPECT_EQ(viewer.GetTitle(), "64x32");                      // the title keeps the first size
        if (c.button == ShowPicture::ID_ROT90)
            SaveScreenshot("picture_viewer_turned");
    }
    // Two quarter turns: upside down.
    ASSERT_TRUE(MakePicture().SaveFile(path, wxBITMAP_TYPE_JPEG));
    ShowPicture viewer("%dx%d", path, nullptr);
    // The two calls act on the same file one after the other, so the second turn starts from the
    // result of the first.
    EXPECT_TRUE(viewer.ApplyTransform("-rotate 90"));
    EXPECT_TRUE(viewer.ApplyTransform("-rotate 90"));
    EXPECT_LE(Difference(Shown(), original.Rotate180()), 12);
    // Nothing was left beside the picture.
    wxArrayString files;
    // Exactly one file means the picture alone: no temporary output of the transforms is left in
    // the folder.
    wxDir::GetAllFiles(folder.path(), &files, "", wxDIR_FILES | wxDIR_HIDDEN);
    EXPECT_EQ(files.size(), 1u);
}

TEST_F(PictureViewer, TheTurnKeepsThePicturesMarkers) {
    if (!FindOnPath("jpegtran", std::getenv("PATH") ? std::getenv("PATH") : ""))
        GTEST_SKIP() << "jpegtran is not installed";
    // A comment marker right after the start of the picture.
    std::ifstream in(path.utf8_string(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    in.close();
    const std::string note = "taken with the phone";
    // The two length bytes count themselves plus the text: 20 + 2 = 22. The marker is inserted at
    // offset 2, right after the two-byte start-of-image marker.
    const std::string marker = std::string("\xFF\xFE") + char(0) + char(note.size() + 2) + note;
    bytes.insert(2, marker);
    std::ofstream(path.utf8_string(), std::ios::binary) << bytes;
    ShowPicture viewer("%dx%d", path, nullptr);
    ASSERT_TRUE(viewer.ApplyTransform("-rotate 90"));
    std::ifstream turned(path.utf8_string(), std::ios::binary);
    const std::string after((std::istreambuf_iterator<char>(turned)), {});
    EXPECT_NE(after.find(note), std::string::npos);
    // The note survives, yet the file differs from before, so the turn really rewrote the picture
    // and kept the marker.
    EXPECT_NE(after, bytes);
}

// Each button says what it does; without jpegtran they are disabled and say why.
TEST_F(PictureViewer, ButtonsSayWhatTheyDoOrWhyTheyCannot) {
    const int ids[] = {ShowPicture::ID_FLIP_H, ShowPicture::ID_ROT270, ShowPicture::ID_GREYSCALE,
                       ShowPicture::ID_ROT90, ShowPicture::ID_FLIP_V};
    const char *tips[] = {"Mirror left to right", "Turn a quarter turn anticlockwise",
                          "Make the picture grey", "Turn a quarter turn clockwise", "Mirror top to bottom"};
    TempFolder tools;
    const wxString jpegtran = tools.path() + "/jpegtran";
    std::ofstream(jpegtran.utf8_string()) << "#!/bin/sh\nexit 1\n";
    ASSERT_TRUE(
        wxFileName(jpegtran).SetPermissions(wxPOSIX_USER_READ | wxPOSIX_USER_WRITE | wxPOSIX_USER_EXECUTE));
    for (const bool installed : {true, false}) {
        SCOPED_TRACE(installed ? "with jpegtran" : "without");
        ShowPicture::SetToolSearchPath(installed ? tools.path() : wxString("/nonexistent"));
        ShowPicture viewer("%dx%d", path, nullptr);
        for (size_t i = 0; i < std::size(ids); ++i) {
            wxWindow *button = viewer.FindWindow(ids[i]);
            ASSERT_NE(button, nullptr);
            EXPECT_EQ(button->IsEnabled(), installed);
            const wxString tip = button->GetToolTipText();
            EXPECT_TRUE(tip.StartsWith(tips[i])) << tip;
            // Only a missing tool adds the package name to each tooltip.
            EXPECT_EQ(tip.Contains("libjpeg-turbo-progs"), !installed) << tip;
        }
        if (!installed) {
            viewer.Show();
            SaveScreenshot("picture_viewer_without_jpegtran_en");
        }
    }
    // In French: the tooltips in the catalog's words.
    AppLocale french(PHONORA_TEST_DATA_DIR);
    french.SelectLanguage(78);
    ShowPicture viewer(wxString::FromUTF8("Photo (%d × %d)"), path, nullptr);
    const wxString tip = viewer.FindWindow(ShowPicture::ID_ROT90)->GetToolTipText();
    // The French tooltip is checked while the search path still points at "/nonexistent" from the
    // last loop pass, which is why the package name is expected here too.
    EXPECT_TRUE(tip.StartsWith(wxString::FromUTF8("Tourner d'un quart de tour vers la droite"))) << tip;
    EXPECT_TRUE(tip.Contains("libjpeg-turbo-progs")) << tip;
    viewer.Show();
    SaveScreenshot("picture_viewer_without_jpegtran_fr");
}

TEST_F(PictureViewer, WithoutTheToolNothingChanges) {
    std::ifstream before(path.utf8_string(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(before)), {});
    ShowPicture::SetToolSearchPath("/nonexistent");
    ShowPicture viewer("%dx%d", path, nullptr);
    // With no tool the call returns false, and both the file bytes and the shown size stay as they
    // were.
    EXPECT_FALSE(viewer.ApplyTransform("-rotate 90"));
    std::ifstream after(path.utf8_string(), std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), {}), bytes);
    EXPECT_EQ(viewer.image().GetSize(), wxSize(64, 32));
}

TEST_F(PictureViewer, AnUnreadablePictureShowsNothing) {
    const wxString broken = folder.path() + "/broken.jpg";
    std::ofstream(broken.utf8_string()) << "not a picture";
    ShowPicture viewer("%dx%d", broken, nullptr);
    // An unreadable picture has a size of 0x0, which the title shows as it is.
    EXPECT_EQ(viewer.GetTitle(), "0x0");
    EXPECT_FALSE(viewer.pictureControl()->GetBitmap().IsOk());
    viewer.SetSize(1, 1);  // no room at all: no division by zero
    viewer.FitPicture();
}

TEST_F(PictureViewer, PictureFitsTheControl) {
    ShowPicture viewer("%dx%d", path, nullptr);
    viewer.Show();
    viewer.SetSize(600, 500);
    ProcessEvents();
    viewer.FitPicture();
    const wxSize room = viewer.pictureControl()->GetSize();
    const wxBitmap shown = viewer.pictureControl()->GetBitmap();
    ASSERT_TRUE(shown.IsOk());
    // The expected size comes from FitPictureSize with the saved 64x32 picture and the control's
    // size after layout, so the viewer must fit with that same rule.
    const auto expected = FitPictureSize({64, 32}, {room.x, room.y});
    ASSERT_TRUE(expected);
    EXPECT_EQ(shown.GetWidth(), expected->width);
    EXPECT_EQ(shown.GetHeight(), expected->height);
}

}  // namespace
