// Test media of the project-file tests, made once by a CTest fixture step so that the tests
// themselves start no process but the tool under test: MakeProjectMedia FOLDER.
#include <QDir>
#include <cstdio>

#include "tests/support/MediaInputMedia.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: MakeProjectMedia FOLDER\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    // Odd characters in every path, as users' folders have them.
    const QString media = dir + "/media ä'$x";
    QDir(dir).removeRecursively();
    if (!QDir().mkpath(media)) return 1;
    const bool made =
        testmedia::SaveJpeg(testmedia::TwoColour(960, 400, Qt::red, Qt::blue), media + "/a.jpg") &&
        testmedia::TwoColour(300, 300, Qt::cyan, Qt::magenta).save(media + "/b.png") &&
        // 0.3 s yellow, 0.3 s green, with a tone (from the media fixture: this step needs it).
        testmedia::FromFixture("yellow-green-sound.mp4", media + "/c.mp4") &&
        testmedia::WriteBytes(media + "/notes.txt", "not a picture\n");
    if (!made) {
        std::fprintf(stderr, "MakeProjectMedia: the media could not be made\n");
        return 1;
    }
    return 0;
}
