/*
 * Checks that a program error reaches stderr, the trace file and the installed handler, and that
 * the call then returns. Trace and handler are set up first and undone before the results are
 * compared, so later tests do not inherit them.
 */
#include "platform/ProgramError.h"
#include "platform/Trace.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(ProgramError, ReportsToStderrTraceAndHandlerThenReturns)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TraceSettings t;
    t.enable = true;
    t.mask = TraceBase;
    t.filePath = dir.filePath("t.trace");
    ASSERT_TRUE(TraceStart(t));

    struct Seen {
        QString source;
        int line;
        QString text;
    };
    std::vector<Seen> seen;
    auto previous = SetProgramErrorHandler([&](const QString& source, int line, const QString& text) {
        seen.push_back({ source, line, text });
    });
    // The counter is shared by the whole process, so only the difference is checked.
    const int before = ProgramErrorCount();

    testing::internal::CaptureStderr();
    ProgramError("QV-NomiraDoc", 257);
    ProgramError("ParTask", 1167, QStringLiteral("no device"));
    const std::string err = testing::internal::GetCapturedStderr();
    SetProgramErrorHandler(previous);
    TraceStop();

    EXPECT_EQ(err, "QV-NomiraDoc(257)\nParTask(1167): no device\n");
    EXPECT_EQ(ProgramErrorCount() - before, 2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].source, "ParTask");
    EXPECT_EQ(seen[1].line, 1167);
    EXPECT_EQ(seen[1].text, "no device");
    EXPECT_TRUE(seen[0].text.isEmpty());

    // Read after TraceStop, when the trace is complete. The prefix 001 is TraceBase, the one area
    // in the mask.
    QFile f(t.filePath);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(),
        QByteArray("001 Program error QV-NomiraDoc(257)\n001 Program error ParTask(1167): no device\n"));
}
