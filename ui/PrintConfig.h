// Printing the configuration. The print source is a copy of the loaded
// template in which every parameter carries its present value, address,
// limits and value list; "print.xsl" of the program data folder makes an
// HTML page of it (one table whose header repeats on every printed page).
// The page goes into a file of its own in the program's per-user temporary
// folder and is shown in the HTML dialog "Print Preview", which prints it
// through the browser to the printer chosen in the page setup and removes
// the file when it closes (ui/web/HtmlDialog.h).
//
// Rules (docs/printing.md):
// - Data never becomes a query: a parameter's "printenum" names an
//   enumeration by integer id, looked up in a map of the copy's enums; an id
//   that is no integer or names no enumeration gives no value list.
// - A template par whose ipa is no integer or has no record is left as the
//   template has it (no values).
// - The page file has a name of its own per preview (never a fixed name in
//   a shared folder) and is written whole or not at all.
// - The page setup's font and point size are only kept in the profile: the
//   page is laid out by the browser in the style sheet's fonts.
// - Every failure (no template, missing or broken style sheet, failed
//   transformation, a page file that cannot be written) comes back with its
//   reason; the command shows it.
//
// GUI thread only (the document's records).
#pragma once

#include "platform/Xml.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>

class CQVNomiraDoc;

namespace printcfg {

// Entry 0 is the grid's margin column (ipa), 1 to 11 the grid's columns in
// their table order, 12 and 13 the two value-list columns.
constexpr int kColumnCount = 14;

struct Column {
    const char* name; // the column's name for the style sheet
    unsigned captionId; // translated caption
    const char* caption; // English caption
    const char* title; // the page setup's title
};
const Column& ColumnAt(int index);

// Caption of column `index` for the current menu: "Recipe value" for the
// default value column of a recipe (menu id 50000 and up).
using TextLookup = std::function<QString(unsigned id, const char* fallback)>;
QString ColumnCaption(int index, int currentMenuId, const TextLookup& text);

// The value list of a parameter as the page gets it: "value = text &#10;"
// per element, "&#10;" standing as five characters (the style sheet breaks
// lines there).
QString ValueListLine(const QString& value, const QString& text);

// Builds the print source of the document's template into `source`. False
// (reason in *why) without a loaded template.
bool BuildSource(CQVNomiraDoc& doc, CZelXml& source, QString* why);

// The print settings of the "PRINT" profile section.
struct Settings {
    int points = 100; // tenths of a point
    QString face = QStringLiteral("Arial");
    int height = -13; // the font's height as the profile keeps it (pixels, negative)
    std::array<bool, kColumnCount> printed {};

    Settings() { printed.fill(true); }
    // Reads the profile; a missing key keeps the default (every column
    // printed, Arial, height -13, 100 points).
    static Settings FromProfile();
    void ToProfile() const;
};

// The page: the print source transformed by the style sheet at `sheetPath`
// with the columns of `settings`, the shown recipe (menu id 50001 and up)
// and the current menu id. UTF-8 HTML in `html`; false with the reason.
bool MakePage(CQVNomiraDoc& doc, const Settings& settings, const QString& sheetPath, const TextLookup& text,
    QByteArray& html, QString* why);

// The folder of the preview pages: the compare report's per-user temporary
// folder (TEMP, else $XDG_RUNTIME_DIR/Ulvek_Nomira, else the per-user cache
// folder's Ulvek_Nomira).
QString PreviewFolder();

// Writes the page into a new file of its own in `folder` (made, owner only,
// when missing): a unique "Print-XXXXXX.html" name, the page written through
// a temporary file and a rename. The file's path in `path`; false with the
// reason, and no file left.
bool WritePreviewFile(const QByteArray& html, const QString& folder, QString& path, QString* why);

} // namespace printcfg
