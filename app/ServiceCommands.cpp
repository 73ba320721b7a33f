/*
 * Turns the text of the service command file into menu items and starts the program behind a
 * chosen one. Loading reads the same bytes twice: line by line for the captions, which fix the
 * items and their order, and through the profile reader for the command of each key. Starting goes
 * from the id through Find to the stored line, then through Prepare, which checks it without
 * starting anything, and finally to a detached process or the caller's starter. The items must be
 * loaded before an id can be found.
 */
#include "app/ServiceCommands.h"

#include "app/ChildProcesses.h"
#include "platform/Path.h"
#include "platform/Profile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringDecoder>

namespace {

QString DecodeText(QByteArray data)
{
    // The Latin-1 fallback below would turn the mark into three characters in front of the first
    // line, and a section name there would no longer match.
    if (data.startsWith("\xEF\xBB\xBF"))
        data.remove(0, 3);
    // Stateless makes a sequence cut off at the end of the data an error instead of holding it
    // back for a next call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion to QString does the decoding, so hasError means something only after this
    // line. A lone byte FC is invalid UTF-8 and sends the whole text through Latin-1, where it
    // reads as ü.
    QString text = utf8(data);
    // An ANSI file of an older installation, as the profile reader takes it.
    if (utf8.hasError())
        text = QString::fromLatin1(data);
    return text;
}

} // namespace

bool CServiceCommands::Load(const QString& path)
{
    m_items.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = file.readAll();
    // readAll returns what it got before a read error, and a shortened file could hold a shortened
    // command.
    if (file.error() != QFileDevice::NoError)
        return false;
    LoadFromData(data);
    return true;
}

void CServiceCommands::LoadFromData(const QByteArray& data)
{
    m_items.clear();
    QStringList lines = DecodeText(data).split(u'\n');
    for (QString& line : lines) {
        if (line.endsWith(u'\r'))
            line.chop(1);
    }
    // The caption list: the lines up to "[COMMANDS]", "[CAPTIONS]" itself
    // excepted (its next line is read in its place). A blank line is no
    // item: files that set the sections apart with one would otherwise get
    // empty menu items.
    std::vector<std::pair<QString, QString>> captions;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        // If the file ends right after the heading, the empty string stands in and is skipped
        // below. The line read in its place may itself be [COMMANDS] and ends the list.
        if (line == u"[CAPTIONS]")
            line = ++i < lines.size() ? lines[i] : QString();
        if (line == u"[COMMANDS]")
            break;
        if (line.trimmed().isEmpty())
            continue;
        // run="Start test" gives the key run and the caption Start test. A line without "=" has an
        // empty caption, and text after a second "=" is dropped.
        const QStringList tokens = line.split(u'=', Qt::SkipEmptyParts);
        QString caption = tokens.value(1);
        caption.remove(u'"');
        captions.emplace_back(tokens.value(0).trimmed(), caption.trimmed());
    }

    CProfile profile;
    profile.loadFromData(data);
    for (const auto& [key, caption] : captions) {
        Item item;
        item.key = key;
        item.caption = caption;
        // The whole value: a line cut at some length would run another command.
        item.command = key.isEmpty() ? QString() : profile.getString(QStringLiteral("COMMANDS"), key);
        // The size before the push is the item's index: the first gets 55000, the 1000th 55999.
        // Later items stay in the list with id -1.
        if (m_items.size() < size_t(kMaxItems))
            item.id = kFirstId + int(m_items.size());
        m_items.push_back(std::move(item));
    }
}

// The pointer leads into m_items and holds until the next load. An id of -1 gives a negative index
// and finds nothing.
const CServiceCommands::Item* CServiceCommands::Find(int id) const
{
    const int index = id - kFirstId;
    if (index < 0 || index >= kMaxItems || size_t(index) >= m_items.size())
        return nullptr;
    return &m_items[size_t(index)];
}

// The checks run from the folder to the line to the file, and the first that fails sets the
// reason. why must not be null.
std::optional<CServiceCommands::Launch> CServiceCommands::Prepare(
    const QString& line, const QString& toolsRoot, QString* why)
{
    const QString variable = QString::fromLatin1(kToolsRootVariable);
    if (toolsRoot.isEmpty()) {
        *why = QStringLiteral("the tools folder %1 is not set").arg(variable);
        return std::nullopt;
    }
    const QFileInfo root(toolsRoot);
    if (!QDir::isAbsolutePath(toolsRoot) || !root.isDir()) {
        *why = QStringLiteral("the tools folder %1=\"%2\" is not an existing absolute folder")
                   .arg(variable, toolsRoot);
        return std::nullopt;
    }
    const QStringList argv = childproc::SplitCommandLine(line);
    const QString name = argv.value(0);
    if (name.isEmpty()) {
        *why = QStringLiteral("the line names no program");
        return std::nullopt;
    }
    // Works on a copy with both separators made equal, so ..\x is caught like ../x. Whole parts
    // are compared: a..b passes, while bin/../x is refused even though it would stay inside.
    const QStringList parts = QString(name).replace(u'\\', u'/').split(u'/');
    if (parts.contains(QStringLiteral(".."))) {
        *why = QStringLiteral("the program \"%1\" climbs out with \"..\"").arg(name);
        return std::nullopt;
    }
    // Tools were named with ".exe" on the system the files come from.
    const pathutil::Options options { .confineToBase = true, .mustExist = true };
    QString resolveWhy;
    std::optional<QString> program = pathutil::resolve(toolsRoot, name, options, &resolveWhy);
    // The name is tried as written first, then without its last four characters: bin/calc.exe,
    // then bin/calc. If both fail, the reason from the first try is reported, since it concerns
    // the name in the line.
    if (!program && name.endsWith(QStringLiteral(".exe"), Qt::CaseInsensitive)) {
        QString ignored;
        program = pathutil::resolve(toolsRoot, name.chopped(4), options, &ignored);
    }
    if (!program) {
        *why = resolveWhy;
        return std::nullopt;
    }
    const QFileInfo file(*program);
    if (!file.isFile() || !file.isExecutable()) {
        *why = QStringLiteral("%1 is not an executable file").arg(QDir::toNativeSeparators(*program));
        return std::nullopt;
    }
    Launch launch;
    launch.program = *program;
    launch.arguments = argv.mid(1);
    launch.folder = toolsRoot;
    return launch;
}

bool CServiceCommands::Execute(int id, QString* why) const
{
    // The variable is read at each call; when unset it gives an empty string, which Prepare
    // refuses.
    return Execute(id, qEnvironmentVariable(kToolsRootVariable), why);
}

bool CServiceCommands::Execute(int id, const QString& toolsRoot, QString* why, const Starter& start) const
{
    const Item* item = Find(id);
    if (!item) {
        *why = QStringLiteral("no service command %1").arg(id);
        return false;
    }
    const auto launch = Prepare(item->command, toolsRoot, why);
    if (!launch)
        return false;
    // A given starter replaces the real start but still receives nothing that Prepare has refused.
    if (start)
        return start(*launch, why);
    QProcess process;
    process.setProgram(launch->program);
    process.setArguments(launch->arguments);
    process.setWorkingDirectory(launch->folder);
    qint64 pid = 0;
    // Detached, the tool outlives this QProcess and the program. True says that it started, not
    // how it ended.
    if (!process.startDetached(&pid)) {
        *why = QStringLiteral("%1 did not start: %2")
                   .arg(QDir::toNativeSeparators(launch->program), process.errorString());
        return false;
    }
    return true;
}

QString CServiceCommands::ErrorText(const QString& line, const QString& why)
{
    return QStringLiteral("Error executing ") + line + u'\n' + why;
}
