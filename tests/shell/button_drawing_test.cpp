// The on-screen bitmap buttons' pictures drawn from a RESOURCE.BIN built by
// the test: the picture one pixel in (two while pressed), an edge around it,
// and a missing picture drawing nothing at all.
#include "platform/dib_image.h"
#include "platform/pe_resources.h"
#include "shell/app/screen_button_drawing.h"
#include "support/resource_dll.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

namespace {

using namespace test_support;

class ButtonDrawingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "button_drawing_test";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) new QApplication(argc, argv);
    }
    void SetUp() override { ASSERT_TRUE(build_resource_dll(dir_.path())); }
    DibImage picture(const char16_t* name) {
        std::vector<std::uint8_t> bytes;
        std::string error;
        DibImage image;
        EXPECT_TRUE(FindPeResource(dir_.file("RESOURCE.BIN"), u"#2", name, &bytes, &error));
        EXPECT_TRUE(DecodeDib(bytes.data(), bytes.size(), &image, &error));
        return image;
    }
    TempDir dir_;
    std::vector<QRgb> edges_;
};

TEST_F(ButtonDrawingTest, PictureOnePixelInAndTwoWhilePressed) {
    const DibImage expected = picture(u"PALETTE");
    for (const bool pressed : {false, true}) {
        SCOPED_TRACE(pressed);
        QImage target(20, 20, QImage::Format_ARGB32);
        target.fill(0xFF123456u);
        {
            QPainter painter(&target);
            ASSERT_TRUE(DrawButtonPicture(painter, QRect(0, 0, 20, 20), pressed, expected.width, expected.height,
                                          dir_.file("RESOURCE.BIN"), u"PALETTE"));
        }
        const int offset = pressed ? 2 : 1;
        // The two-pixel edge is drawn last, over the picture's first row and column when not pressed.
        for (int y = 2 - offset; y < expected.height; ++y)
            for (int x = 2 - offset; x < expected.width; ++x)
                ASSERT_EQ(target.pixel(x + offset, y + offset), expected.pixels[static_cast<std::size_t>(y * expected.width + x)])
                    << x << "," << y;
        // The rest of the button is the window background, the old fill is
        // gone, and the edge is there.
        EXPECT_NE(target.pixel(15, 15), 0xFF123456u);
        EXPECT_NE(target.pixel(0, 0), target.pixel(15, 15));
        // Pressed and not pressed differ in the edge's shading.
        edges_.push_back(target.pixel(0, 0));
    }
    ASSERT_EQ(edges_.size(), 2u);
    EXPECT_NE(edges_[0], edges_[1]);
}

TEST_F(ButtonDrawingTest, AMissingPictureDrawsNothing) {
    struct Case {
        const char* name;
        std::string path;
        const char16_t* picture;
    } const cases[] = {
        {"name not in the file", dir_.file("RESOURCE.BIN"), u"ABSENT"},
        {"no file", dir_.file("NONE.BIN"), u"MONO"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QImage target(20, 20, QImage::Format_ARGB32);
        target.fill(0xFF123456u);
        const QImage before = target;
        {
            QPainter painter(&target);
            EXPECT_FALSE(DrawButtonPicture(painter, QRect(0, 0, 20, 20), false, 5, 5, c.path, c.picture));
        }
        EXPECT_EQ(target, before);
    }
}

}  // namespace
