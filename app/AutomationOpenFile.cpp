/*
 * Splits the argument of OpenFile into a file name and its options, then resolves the name against
 * the catalog folder. A quoted name ends at its closing quote; for an unquoted one, options are
 * peeled off from the end until a token is none. Both ways then share one check of the options. On
 * failure, error is set and path stays empty.
 */
#include "app/AutomationOpenFile.h"

#include "platform/Path.h"

#include <QRegularExpression>

namespace {

bool isOption(const QString& token)
{
    return token == QLatin1String("-nc") || (token.contains(u'=') && !token.startsWith(u'='));
}

} // namespace

OpenFileArgument ParseOpenFileArgument(const QString& argument, const QString& catalogFolder)
{
    OpenFileArgument out;
    const QString text = argument.trimmed();
    QString name;
    QString rest;
    if (text.startsWith(u'"')) {
        const qsizetype close = text.indexOf(u'"', 1);
        if (close < 0) {
            out.error = QStringLiteral("the file name's quote is not closed");
            return out;
        }
        name = text.mid(1, close - 1);
        rest = text.mid(close + 1);
        if (!rest.isEmpty() && !rest.front().isSpace()) {
            out.error = QStringLiteral("text follows the quoted file name without a blank");
            return out;
        }
    } else {
        // Options are the whole tokens at the end; the name is what is
        // before the first of them.
        qsizetype end = text.size();
        // For "my cfg.uln -nc a=1" this takes off "a=1", then "-nc", and stops at "cfg.uln",
        // leaving "my cfg.uln" as the name. The first token is never taken, so "-nc" alone is a
        // file name.
        while (end > 0) {
            qsizetype start = end;
            while (start > 0 && !text[start - 1].isSpace())
                --start;
            if (start == 0 || !isOption(text.mid(start, end - start)))
                break;
            end = start;
            while (end > 0 && text[end - 1].isSpace())
                --end;
        }
        name = text.left(end);
        rest = text.mid(end);
    }
    for (const QString& token : rest.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
        if (token == QLatin1String("-nc"))
            out.noConnect = true;
        else if (isOption(token))
            out.options << token;
        else {
            // Reached by a plain word after a quoted name.
            out.error = QStringLiteral("\"%1\" is no option").arg(token);
            return out;
        }
    }
    if (name.isEmpty()) {
        out.error = QStringLiteral("no file name");
        return out;
    }
    QString why;
    const std::optional<QString> path = pathutil::resolve(catalogFolder, name, { false, false }, &why);
    if (!path) {
        out.error = why;
        return out;
    }
    out.path = *path;
    return out;
}
