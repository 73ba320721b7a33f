// ulvek-manualpdf: turns the user manual's Markdown source into the PDF that
// Help > User Manual opens. It runs while the program is built, on Qt's
// offscreen platform (no display is needed; fonts come from fontconfig).
//
//   ulvek-manualpdf INPUT.md OUTPUT.pdf TITLE
//
// The PDF is written through QSaveFile: a failed run leaves no half file.
#include <QFile>
#include <QGuiApplication>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextDocument>

#include <cstdio>

namespace {

int fail(const QString& what)
{
    std::fprintf(stderr, "ulvek-manualpdf: %s\n", qPrintable(what));
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 4)
        return fail(QStringLiteral("usage: ulvek-manualpdf INPUT.md OUTPUT.pdf TITLE"));

    QFile in(args[1]);
    if (!in.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("%1: %2").arg(args[1], in.errorString()));
    const QString markdown = QString::fromUtf8(in.readAll());
    if (markdown.trimmed().isEmpty())
        return fail(QStringLiteral("%1: the manual is empty").arg(args[1]));

    QTextDocument document;
    document.setMarkdown(markdown);
    QFont font = document.defaultFont();
    font.setPointSizeF(10.5);
    document.setDefaultFont(font);

    QSaveFile out(args[2]);
    if (!out.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("%1: %2").arg(args[2], out.errorString()));
    {
        QPdfWriter pdf(&out);
        pdf.setTitle(args[3]);
        pdf.setCreator(QStringLiteral("ulvek-manualpdf"));
        pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
            QMarginsF(20, 20, 20, 20), QPageLayout::Millimeter));
        document.print(&pdf);
    }
    if (!out.commit())
        return fail(QStringLiteral("%1: %2").arg(args[2], out.errorString()));
    return 0;
}
