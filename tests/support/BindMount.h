// A FUSE view of a folder (bindfs), for tests of file systems that lack what ext4 and tmpfs
// have: no O_TMPFILE, and with "--xattr-ro", attributes and access lists that can be read but
// not set, as on many network shares and USB sticks. Needs the bindfs program and /dev/fuse
// (root, here); WhyNot() says what is missing, for the test's skip message.
#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace testsupport {

class BindMount {
  public:
    // Mounts `source` at a fresh folder, with bindfs's own options.
    explicit BindMount(const QString& source, const QStringList& options = {});
    ~BindMount();  // unmounts
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;

    bool Mounted() const { return mounted_; }
    const QString& WhyNot() const { return whyNot_; }
    QString Path() const { return point_.path(); }

  private:
    QTemporaryDir point_;
    bool mounted_ = false;
    QString whyNot_;
};

}  // namespace testsupport
