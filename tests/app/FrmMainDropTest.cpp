// The window as drags from other applications and the keyboard reach it: each drop imports the
// file its own drag carries, the slots take the files people have, any file name opens, and the
// arrow keys move the frame count the way they point.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>
#include <QXmlStreamReader>

#include "platform/system/LocalPath.h"
#include "tests/app/FrmMainFixture.h"
#include "tests/e2e/ExportMedia.h"
#include "tests/support/RawName.h"

using namespace frmmaintest;

namespace {

TEST_F(FrmMainTest, EachDropFromAnotherApplicationImportsTheFileItsOwnDragCarries) {
    const QString notes = media_->filePath(QStringLiteral("notes.txt"));

    // Refused, released where it was refused (a leave, no drop), then a drop that is accepted.
    Offer({notes});
    EXPECT_FALSE(Over(Slot(3)->imgSourceClip));
    Leave(Slot(3)->imgSourceClip);
    Offer({Media(0)});
    ASSERT_TRUE(Over(Slot(4)->imgSourceClip));
    EXPECT_TRUE(Drop(Slot(4)->imgSourceClip));
    EXPECT_EQ(Slot(4)->MediaFile(), Media(0));
    EXPECT_EQ(Slot(3)->MediaFile(), QString());

    // Abandoned after crossing slot 0, then dropped on slot 1.
    Offer({Media(1)});
    ASSERT_TRUE(Over(Slot(0)->lblClipName));
    Leave(Slot(0)->lblClipName);
    Offer({Media(2)});
    ASSERT_TRUE(Over(Slot(1)->lblClipName));
    EXPECT_TRUE(Drop(Slot(1)->lblClipName));
    EXPECT_EQ(Slot(1)->MediaFile(), Media(2));
    EXPECT_EQ(Slot(0)->MediaFile(), QString());

    // Several files: the first acceptable one, narrowed at slot 7, is not what slot 8 reads once
    // the drag moves on to it with a list of its own.
    Offer({notes, Media(1), Media(0)});
    ASSERT_TRUE(Over(Slot(7)));
    Leave(Slot(7));
    Offer({notes, Media(2), Media(1)});
    ASSERT_TRUE(Over(Slot(8)));
    EXPECT_TRUE(Drop(Slot(8)));
    EXPECT_EQ(Slot(8)->MediaFile(), Media(2));
    EXPECT_EQ(Slot(7)->MediaFile(), QString());
}

TEST_F(FrmMainTest, ADropRefusedDuringAPreviewLeavesTheNextDropItsOwnFile) {
    Slot(0)->SetMediaFile(Media(0));  // one second of preview
    bool ranDuringPreview = false;
    QTimer::singleShot(150, form_.get(), [&] {
        ranDuringPreview = !form_->ImportAllowed;
        Offer({Media(1)});
        Over(Slot(5)->imgSourceClip);
        Drop(Slot(5)->imgSourceClip);  // the window refuses imports while it previews
        // Across slot 6 onto the preview's video window, which refuses it: a leave here.
        Offer({Media(1)});
        Over(Slot(6)->imgSourceClip);
        Leave(Slot(6)->imgSourceClip);
    });
    QTest::mouseClick(form_->cmdPlay, Qt::LeftButton);
    ASSERT_TRUE(ranDuringPreview);
    EXPECT_EQ(Slot(5)->MediaFile(), QString());
    ExpectCommands(true, true, true);

    Offer({Media(2)});
    ASSERT_TRUE(Over(Slot(5)->imgSourceClip));
    EXPECT_TRUE(Drop(Slot(5)->imgSourceClip));
    EXPECT_EQ(Slot(5)->MediaFile(), Media(2));
}

TEST_F(FrmMainTest, TheSlotsTakeThePhotoAndVideoKindsBesideTheControlsOwnList) {
    for (int i = 0; i < 25; ++i) {
        EXPECT_EQ(Slot(i)->Filter(), QString::fromLatin1(frmMain::kSlotFilter)) << i;
    }
    const QStringList accepted = {"a.avi",  "a.mov",  "a.mpg", "a.mpeg",    "a.bmp",
                                  "a.jpg",  "a.jpeg", "a.gif", "a.png",     "a.tif",
                                  "a.tiff", "a.webp", "a.mp4", "a.m4v",     "a.mkv",
                                  "a.webm", "a.wmv",  "a.3gp", "a.mts",     "a.m2ts",
                                  "a.ts",   "a.ogv",  "a.flv", "PHONE.MP4", "clips.png/notes.txt"};
    for (const QString& name : accepted) {
        Offer({QStringLiteral("/media/") + name});
        EXPECT_TRUE(Over(Slot(12))) << name.toStdString();
        Leave(Slot(12));
    }
    for (const char* name : {"a.txt", "a.pdf", "a.doc", "a.wav"}) {
        Offer({QStringLiteral("/media/") + QLatin1String(name)});
        EXPECT_FALSE(Over(Slot(12))) << name;
        Leave(Slot(12));
    }
}

// The file name patterns shared-mime-info's database gives each picture and video kind the
// desktop entry offers the program; empty (with a message) when either file cannot be read.
QStringList EntryKindPatterns() {
    QFile entry(QStringLiteral(REELSMITH_DESKTOP_ENTRY));
    QFile database(QStringLiteral("/usr/share/mime/packages/freedesktop.org.xml"));
    if (!entry.open(QIODevice::ReadOnly) || !database.open(QIODevice::ReadOnly)) return {};
    QStringList kinds;
    for (const QByteArray& line : entry.readAll().split('\n')) {
        if (line.startsWith("MimeType="))
            kinds = QString::fromUtf8(line.mid(9)).split(';', Qt::SkipEmptyParts);
    }
    kinds.removeIf([](const QString& kind) {
        return !kind.startsWith(QLatin1String("image/")) &&
               !kind.startsWith(QLatin1String("video/"));
    });
    QStringList patterns;
    QXmlStreamReader xml(&database);
    bool inKind = false;
    while (!xml.atEnd()) {
        if (!xml.readNextStartElement()) continue;
        if (xml.name() == QLatin1String("mime-type")) {
            inKind = kinds.contains(xml.attributes().value(QLatin1String("type")).toString());
        } else if (xml.name() == QLatin1String("alias")) {
            // An alias that the entry names (video/x-m4v) makes its kind offered too.
            if (kinds.contains(xml.attributes().value(QLatin1String("type")).toString()))
                inKind = true;
        } else if (inKind && xml.name() == QLatin1String("glob")) {
            patterns << xml.attributes().value(QLatin1String("pattern")).toString();
        }
    }
    return patterns;
}

TEST_F(FrmMainTest, TheSlotsTakeEveryStandardNameOfTheKindsTheDesktopEntryOffers) {
    const QStringList patterns = EntryKindPatterns();
    if (patterns.isEmpty()) GTEST_SKIP() << "no desktop entry or no shared-mime-info database";
    EXPECT_GE(patterns.size(), 40);  // the entry's twenty kinds, most with several names
    for (QString name : patterns) {
        // "*.jpe" names a.jpe; "[0-9][0-9][0-9].vdr" names 001.vdr.
        name.replace(QLatin1String("[0-9]"), QLatin1String("0")).replace('*', 'a');
        for (const QString& cased : {name, name.toUpper()}) {
            Offer({QStringLiteral("/media/") + cased});
            EXPECT_TRUE(Over(Slot(6))) << cased.toStdString();
            Leave(Slot(6));
        }
    }
}

TEST_F(FrmMainTest, AFileWithoutExtensionIsTakenWhenItHoldsAPictureOrAClip) {
    const QDir folder(media_->filePath(QStringLiteral("unnamed")));
    ASSERT_TRUE(folder.mkpath(QStringLiteral(".")));
    const QString clip = folder.filePath(QStringLiteral("phone clip"));
    ASSERT_TRUE(QFile::copy(QString::fromLocal8Bit(qgetenv("REELSMITH_TEST_MEDIA")) +
                                QStringLiteral("/testsrc-640x480-5s.mp4"),
                            clip));
    ASSERT_TRUE(QFile::copy(Media(0), folder.filePath(QStringLiteral("photo"))));
    ASSERT_TRUE(QFile::copy(Media(1), folder.filePath(QStringLiteral(".screenshot"))));
    QFile text(folder.filePath(QStringLiteral("README")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("Photos from the trip, in the order they were taken.\n");
    text.close();
    ASSERT_TRUE(QFile::copy(Media(0), folder.filePath(QStringLiteral("photo.txt"))));
    ASSERT_TRUE(folder.mkpath(QStringLiteral("Holiday")));
    const QByteArray fifo = QFile::encodeName(folder.filePath(QStringLiteral("pipe")));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);

    struct Case {
        const char* name;
        bool taken;
    } cases[] = {
        {"photo", true},    {"phone clip", true}, {".screenshot", true},
        {"README", false},  {"Holiday", false},   {"pipe", false},
        {"missing", false}, {"photo.txt", false},  // an extension of another kind
    };
    int slot = 0;
    for (const Case& c : cases) {
        const QString path = folder.filePath(QLatin1String(c.name));
        Offer({path});
        EXPECT_EQ(Over(Slot(slot)->imgSourceClip), c.taken) << c.name;
        if (!c.taken) {
            Leave(Slot(slot)->imgSourceClip);
            continue;
        }
        EXPECT_TRUE(Drop(Slot(slot)->imgSourceClip)) << c.name;
        EXPECT_EQ(Slot(slot)->MediaFile(), path);
        ++slot;
    }
    // Among other files the first one taken is the one the drop reads.
    Offer({folder.filePath(QStringLiteral("README")), folder.filePath(QStringLiteral("photo"))});
    ASSERT_TRUE(Over(Slot(10)));
    EXPECT_TRUE(Drop(Slot(10)));
    EXPECT_EQ(Slot(10)->MediaFile(), folder.filePath(QStringLiteral("photo")));
}

// Writes a grey picture under a name given as the bytes it has on disk.
void WriteGreyPicture(const QByteArray& path, int grey) {
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor(grey, grey, grey));
    QByteArray png;
    QBuffer buffer(&png);
    ASSERT_TRUE(image.save(&buffer, "PNG"));
    ASSERT_TRUE(testsupport::WriteRawName(path, png)) << path.toStdString();
}

TEST_F(FrmMainTest, AnyFileNameFillsItsSlotShowsItsNameAndExports) {
    struct Case {
        QByteArray name;  // on disk
        QString text;     // the slot's name text
        int grey;
        QByteArray host = {};  // of the file URL
    } cases[] = {
        {"Caf\xe9 Latin-1.png", QString::fromUtf8("caf\uFFFD latin-1.png"), 40},
        {"two words 'single' \"double\".png", "two words 'single' \"double\".png", 90},
        {"50%25 #1 100%.png", "50%25 #1 100%.png", 140},
        {"line\nbreak.png", "line\nbreak.png", 190},
        {"\xd1\x84\xd0\xbe\xd1\x82\xd0\xbe \xe5\x86\x99\xe7\x9c\x9f "
         "\xd8\xb5\xd9\x88\xd8\xb1\xd8\xa9.PNG",
         QString::fromUtf8("фото 写真 صورة.png"), 240},
        // RFC 8089: "localhost" is this machine, and the path is the file.
        {"via localhost.png", "via localhost.png", 115, "localhost"},
    };
    const QByteArray folder = QFile::encodeName(media_->path()) + "/names";
    ASSERT_EQ(::mkdir(folder.constData(), 0755) == 0 || errno == EEXIST, true);
    int slot = 0;
    for (const Case& c : cases) {
        const QByteArray path = folder + "/" + c.name;
        WriteGreyPicture(path, c.grey);
        // What a file manager offers: the name's bytes, percent-escaped.
        x11Mime_.setData(QStringLiteral("text/uri-list"),
                         "file://" + c.host + path.toPercentEncoding("/") + "\r\n");
        ASSERT_TRUE(Over(Slot(slot)->imgSourceClip)) << c.text.toStdString();
        EXPECT_TRUE(Drop(Slot(slot)->imgSourceClip));
        EXPECT_EQ(platform::sys::LocalPathBytes(Slot(slot)->MediaFile()), path);
        EXPECT_EQ(Slot(slot)->lblClipName->Caption(), c.text);
        const QImage thumbnail = Slot(slot)->imgSourceClip->Picture().toImage();
        ASSERT_FALSE(thumbnail.isNull()) << c.text.toStdString();
        EXPECT_NEAR(qGray(thumbnail.pixel(thumbnail.width() / 2, thumbnail.height() / 2)), c.grey,
                    3);
        ++slot;
    }

    // One second a slot: the middle frame of each span shows that slot's picture.
    QTemporaryDir out;
    ScriptedDialog::answer = out.filePath(QStringLiteral("names.avi"));
    QTest::mouseClick(form_->cmdWriteAVI, Qt::LeftButton);
    const std::vector<QByteArray> frames =
        exportcheck::DecodeFrames(ScriptedDialog::answer, {7, 22, 37, 52, 67, 82});
    ASSERT_EQ(frames.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        const int centre = 360 * 1280 + 640;  // the Y plane comes first
        EXPECT_NEAR(static_cast<unsigned char>(frames[i].at(centre)), cases[i].grey, 6) << i;
    }
}

TEST_F(FrmMainTest, RightAndUpRaiseTheFrameCountLeftAndDownLowerIt) {
    form_->HScroll->SetValue(2);
    const struct {
        Qt::Key key;
        int times, value;
    } presses[] = {{Qt::Key_Right, 5, 7},
                   {Qt::Key_Left, 3, 4},
                   {Qt::Key_Up, 2, 6},
                   {Qt::Key_Down, 1, 5},
                   {Qt::Key_Left, 9, 1}};
    for (const auto& p : presses) {
        for (int i = 0; i < p.times; ++i) QTest::keyClick(form_->HScroll, p.key);
        EXPECT_EQ(form_->HScroll->Value(), p.value) << p.key;
        EXPECT_EQ(form_->txtMaxMediaLength->Text(), QString::number(p.value));
    }

    // Every other key and the wheel do what a scroll bar of Qt's with the same settings does.
    QScrollBar reference(Qt::Horizontal);
    reference.setRange(1, 125);
    reference.setSingleStep(1);
    reference.setPageStep(1);
    const auto wheel = [](QWidget* w, int delta) {
        QWheelEvent event(QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(w, &event);
    };
    for (int start : {1, 60, 125}) {
        for (Qt::Key key : {Qt::Key_Home, Qt::Key_End, Qt::Key_PageUp, Qt::Key_PageDown}) {
            form_->HScroll->SetValue(start);
            reference.setValue(start);
            QTest::keyClick(form_->HScroll, key);
            QTest::keyClick(&reference, key);
            EXPECT_EQ(form_->HScroll->Value(), reference.value()) << start << " " << key;
        }
        for (int delta : {120, -120}) {
            form_->HScroll->SetValue(start);
            reference.setValue(start);
            wheel(form_->HScroll, delta);
            wheel(&reference, delta);
            EXPECT_EQ(form_->HScroll->Value(), reference.value()) << start << " " << delta;
        }
    }
    EXPECT_EQ(form_->txtMaxMediaLength->Text(), QString::number(form_->HScroll->Value()));
}

}  // namespace
