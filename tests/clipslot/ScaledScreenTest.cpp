// A clip slot on a screen scaled to 200 % (QT_SCALE_FACTOR=2, as ctest sets it up): the
// thumbnail is made in device pixels, so it is as sharp as the screen.
#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>

#include "clipslot/SourceClip.h"
#include "platform/toolkit/Form.h"
#include "tests/platform/toolkit/ToolkitTestApplication.h"

using namespace platform::toolkit;

namespace {

TEST(ScaledScreen, AThumbnailHasTheScreensDevicePixels) {
    QTemporaryDir media;
    qputenv("TMPDIR", QFile::encodeName(media.path()));
    QImage stripes(640, 480, QImage::Format_RGB32);
    for (int x = 0; x < stripes.width(); ++x)
        for (int y = 0; y < stripes.height(); ++y)
            stripes.setPixel(x, y, x % 2 ? 0xFFFFFFu : 0xFF000000u);
    const QString photo = media.filePath(QStringLiteral("stripes.png"));
    ASSERT_TRUE(stripes.save(photo));

    Form host;
    Load(host);
    host.SetClientSize(3000, 3000);
    host.show();
    ASSERT_EQ(host.devicePixelRatioF(), 2.0) << "run through ctest";
    auto* slot = new SourceClip(&host);
    slot->Move(0, 0, 2070, 1965);
    slot->Import = [](QString&, bool&) {};
    PropertyBag saved;
    saved.WriteProperty(QStringLiteral("bordersize"), 3.0f, 5.0f);
    slot->Load(saved);
    slot->SetMediaFile(photo);

    // 2070 x 1473.75 twips: 138 x 98 pixels of the layout, twice that on the screen.
    const QPixmap thumbnail = slot->imgSourceClip->Picture();
    EXPECT_EQ(thumbnail.size(), QSize(276, 196));
    EXPECT_EQ(thumbnail.devicePixelRatio(), 2.0);
    EXPECT_EQ(thumbnail.deviceIndependentSize(), QSizeF(138, 98));
    Unload(host);
}

}  // namespace
