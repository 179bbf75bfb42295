// reelsmith-drag-source X Y FILE...: a small window at X, Y that, when pressed, drags FILE...
// as a text/uri-list, the way a file manager offers files to another application. The names
// are taken as the bytes they are on the command line and percent-escaped, so a name that is
// not UTF-8 travels as it is on disk.
//
// It tells the session test what happens, one line each on stdout: "ready" once the window is
// on screen, "action copy" / "action ignore" whenever the target's answer changes, and
// "result copy" / "result ignore" when the drag is over; then it exits.
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>
#include <cstdio>

namespace {

const char* ActionName(Qt::DropAction action) {
    return action == Qt::CopyAction ? "copy" : action == Qt::IgnoreAction ? "ignore" : "other";
}

void Say(const char* line, const char* value = nullptr) {
    if (value) {
        std::printf("%s %s\n", line, value);
    } else {
        std::printf("%s\n", line);
    }
    std::fflush(stdout);
}

class DragSource : public QWidget {
  public:
    explicit DragSource(QByteArray uriList) : uriList_(std::move(uriList)) {
        setWindowTitle(QStringLiteral("reelsmith drag source"));
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), QColor(0x80, 0x40, 0x80));
        if (!announced_) {
            announced_ = true;
            Say("ready");
        }
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton || dragging_) return;
        dragging_ = true;
        auto* drag = new QDrag(this);
        auto* mime = new QMimeData;
        mime->setData(QStringLiteral("text/uri-list"), uriList_);
        drag->setMimeData(mime);
        QObject::connect(drag, &QDrag::actionChanged, this,
                         [](Qt::DropAction action) { Say("action", ActionName(action)); });
        const Qt::DropAction result = drag->exec(Qt::CopyAction, Qt::CopyAction);
        Say("result", ActionName(result));
        QCoreApplication::exit(0);
    }

  private:
    QByteArray uriList_;
    bool announced_ = false;
    bool dragging_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: reelsmith-drag-source X Y FILE...\n");
        return 2;
    }
    QByteArray uriList;
    for (int i = 3; i < argc; ++i) {
        uriList += "file://" + QByteArray(argv[i]).toPercentEncoding("/") + "\r\n";
    }
    QApplication app(argc, argv);
    DragSource window(uriList);
    window.setGeometry(std::atoi(argv[1]), std::atoi(argv[2]), 160, 160);
    window.show();
    return app.exec();
}
