// Runs another program from a test (ffprobe as the oracle for written files, reelsmith-render
// for the tool's own tests) and collects what it prints. Started with posix_spawn, not QProcess:
// QProcess's vfork-style start runs the child in the parent's memory where ThreadSanitizer
// counts it as the parent's threads, and every report after it is noise. Blocking; call from
// any one thread. An argument is a name kept as platform::sys::LocalPathFromBytes keeps it:
// its bytes reach the child as they are.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace testsupport {

struct ChildResult {
    int exitCode = -1;  // -1: not started, killed by a signal or timed out
    QByteArray out;     // standard output
    QByteArray errors;  // standard error
};

// `program` is looked up in PATH when it holds no "/". Standard input is /dev/null. A child
// still running after timeoutMs is killed.
ChildResult RunChild(const QString& program, const QStringList& arguments, int timeoutMs = 120000);

}  // namespace testsupport
