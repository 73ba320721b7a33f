// The Service menu's commands: any ServiceCommands.ini, and any single line,
// resolved against a tools folder that holds traps (links out of it, a
// sibling folder whose name begins like it, a file that is not executable).
// The first input byte picks how the tools folder is spelt (plain, with a
// trailing "/", through a link, with "/./"). Nothing is ever started: the
// starter records the launch. Rules: a launch is prepared only when the
// program's real path (links followed) lies inside the tools folder's real
// path and is an executable regular file, it runs in the tools folder, and a
// refusal gives a reason and starts nothing.
#include "FuzzSupport.h"

#include "app/ServiceCommands.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

struct Fixture {
    QTemporaryDir dir;
    QString root; // the tools folder's real path
    QString spellings[4];

    Fixture()
        : dir((fuzz::tempInMemory(), QDir::tempPath() + QStringLiteral("/fuzz-tools-XXXXXX")))
    {
        const QString base = QFileInfo(dir.path()).canonicalFilePath();
        root = base + QStringLiteral("/tools");
        QDir().mkpath(root + QStringLiteral("/sub/deeper"));
        QDir().mkpath(base + QStringLiteral("/outside"));
        QDir().mkpath(base + QStringLiteral("/toolsx"));
        Executable(root + QStringLiteral("/run.sh"));
        Executable(root + QStringLiteral("/sub/prog"));
        Executable(root + QStringLiteral("/sub/deeper/Tool"));
        Executable(base + QStringLiteral("/outside/evil"));
        Executable(base + QStringLiteral("/toolsx/evil"));
        Executable(base + QStringLiteral("/evil"));
        QFile plain(root + QStringLiteral("/data.txt"));
        FUZZ_CHECK(plain.open(QIODevice::WriteOnly));
        plain.close();
        // Links out of the tools folder, and one that stays in it.
        QFile::link(base + QStringLiteral("/outside"), root + QStringLiteral("/out"));
        QFile::link(base + QStringLiteral("/outside/evil"), root + QStringLiteral("/evil"));
        QFile::link(base + QStringLiteral("/toolsx"), root + QStringLiteral("/sub/x"));
        QFile::link(QStringLiteral("../../evil"), root + QStringLiteral("/sub/up"));
        QFile::link(QStringLiteral("run.sh"), root + QStringLiteral("/inside"));
        QFile::link(root, base + QStringLiteral("/toolslink"));
        spellings[0] = root;
        spellings[1] = root + u'/';
        spellings[2] = base + QStringLiteral("/toolslink");
        spellings[3] = base + QStringLiteral("/./tools");
    }

    static void Executable(const QString& path)
    {
        QFile f(path);
        FUZZ_CHECK(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n");
        f.close();
        FUZZ_CHECK(
            f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }
};

void CheckLaunch(const Fixture& fx, const QString& toolsRoot, const CServiceCommands::Launch& launch)
{
    const QFileInfo program(launch.program);
    const QString real = program.canonicalFilePath();
    FUZZ_CHECK(!real.isEmpty());
    FUZZ_CHECK(real.startsWith(fx.root + u'/'));
    FUZZ_CHECK(program.isFile() && program.isExecutable());
    FUZZ_CHECK(launch.folder == toolsRoot);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const Fixture fx;
    if (size < 1)
        return 0;
    const QString toolsRoot = fx.spellings[data[0] % 4];
    const QByteArray file = fuzz::bytes(data + 1, size - 1);

    // The input as one line.
    QString why;
    if (const auto launch = CServiceCommands::Prepare(fuzz::text(data + 1, size - 1), toolsRoot, &why))
        CheckLaunch(fx, toolsRoot, *launch);
    else
        FUZZ_CHECK(!why.isEmpty());

    // The input as the menu's file: every item, through Execute.
    CServiceCommands commands;
    commands.LoadFromData(file);
    for (const CServiceCommands::Item& item : commands.Items()) {
        if (item.id < 0)
            continue;
        FUZZ_CHECK(commands.Find(item.id) == &item);
        bool started = false;
        QString reason;
        const bool ok = commands.Execute(
            item.id, toolsRoot, &reason, [&](const CServiceCommands::Launch& launch, QString*) {
                CheckLaunch(fx, toolsRoot, launch);
                started = true;
                return true;
            });
        FUZZ_CHECK(ok == started);
        FUZZ_CHECK(ok || !reason.isEmpty());
    }
    return 0;
}
