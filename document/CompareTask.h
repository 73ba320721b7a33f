// CCompareTask: the comparison of the parameter task (kind 4). It compares
// the configuration's values with the drive's, with another configuration
// file's, or with the default values (the shown recipe's values when a
// recipe is shown), and writes the differences as the XML report
// "ReportCompare.xml" that names an XSL style sheet (the program's
// Compare.xsl, or the template's own).
//
// Rules:
// - The selection: parameters that are not read-only, not hidden and whose
//   menu list is not "-1"; with shown-only, those of the shown menu or
//   recipe (a page: none). A compare with the drive reads exactly these.
// - The configuration is unchanged afterwards: the selected records' values
//   and texts are saved before anything is read and put back on every exit
//   (Finish, Restore, the destructor). In-sync marks then tell whether the
//   configuration's value equals the value read.
// - A parameter that could not be read, a password text that does not
//   decode, or a parameter the other file does not hold is "not comparable":
//   listed with both texts empty and the flag set, never taken as equal. A
//   password-string parameter at its default has no line in a configuration
//   file (the writer leaves it out): it compares as its default.
// - The other file is read once into a map from ipa to text; its password
//   texts are decoded with the key that file holds.
// - The report goes to the given path (a bare file name: into the program
//   data folder) or to DefaultReportPath; it is written whole or not at all.
//
// GUI thread only (the parameter task hands these steps over).
#pragma once

#include "document/ParTask.h"

#include <QHash>
#include <QString>

#include <string>
#include <vector>

class CCompareTask {
public:
    static constexpr unsigned IDS_INVALID_FILE = 202;
    static constexpr unsigned IDS_OTHER_DEVICE = 203;
    static constexpr int kRecipeFirstId = 50000;

    // One difference of the report.
    struct Entry {
        int ipa = -1;
        QString name;
        QString shortDescr;
        QString unit;
        QString descr;
        QString configText;
        QString otherText;
        bool notComparable = false;
    };

    CCompareTask(const ParTaskContext& context, const CompareOptions& options);
    ~CCompareTask();
    CCompareTask(const CCompareTask&) = delete;
    CCompareTask& operator=(const CCompareTask&) = delete;

    enum class Begun {
        ReadDrive, // read Selection() from the drive, then Finish
        Done, // finished (report written or refused: see ReportWritten)
        Failed,
    };
    Begun Begin();
    // After the drive reads: `read[i]` tells whether Selection()[i] was read.
    bool Finish(const std::vector<char>& read);
    // Puts the saved values back (once; later calls do nothing).
    void Restore();

    const std::vector<DBPARS*>& Selection() const { return m_selection; }
    // The report's entries, made from the kept texts at the first call (a
    // compare keeps them in one buffer: the report is written from that).
    const std::vector<Entry>& Entries() const;
    size_t EntryCount() const { return m_rows.size(); }
    bool ReportWritten() const { return m_reportWritten; }
    const QString& ReportPath() const { return m_reportPath; }
    const QString& Error() const { return m_error; }

    // ---- paths (pure)
    // The folder of the default report: TEMP when set (and not empty), else
    // the program's per-user runtime folder ($XDG_RUNTIME_DIR/Ulvek_Nomira),
    // else its per-user cache folder; never a shared fixed folder.
    static QString DefaultReportFolder();
    // The report file for a given path: empty -> the default folder's
    // "ReportCompare.xml"; a bare file name -> in the program data folder;
    // anything else as it is.
    static QString ReportPathFor(const QString& given, const QString& programDataPath);
    // The style sheet as a file URL for the xml-stylesheet instruction
    // (spaces and apostrophes escaped, so the quoted href stays whole).
    static QString StyleSheetHref(const QString& path);

    // The report's bytes: UTF-8 XML, indented by four spaces, with the
    // xml-stylesheet instruction `styleSheet`, the root CompareParameters
    // with `rootAttributes` and one Parameter per entry. `fast`: written
    // straight into UTF-8, the same bytes as QXmlStreamWriter makes, but
    // empty for a text it does not write plainly (a control character
    // other than tab, line feed and return, a lone surrogate, U+FFFE or U+FFFF)
    // and for a report without entries; otherwise QXmlStreamWriter writes
    // it (false when it finds such a character).
    static bool ReportBytes(const QString& styleSheet, const QList<std::pair<QString, QString>>& rootAttributes,
        const std::vector<Entry>& entries, bool fast, QByteArray& bytes);

    // An entry's texts as views, for the direct writer.
    struct EntryView {
        int ipa = -1;
        QStringView name;
        QStringView shortDescr;
        QStringView unit;
        QStringView descr;
        QStringView configText;
        QStringView otherText;
        bool notComparable = false;
    };

    // The other file's values: the text of each ipa's first parval, all in
    // one buffer (10,000 values are not 10,000 strings to make and free).
    class OtherValues {
    public:
        void clear();
        void reserve(qsizetype count) { m_at.reserve(count); }
        bool contains(int ipa) const { return m_at.contains(ipa); }
        void insert(int ipa, QStringView text);
        // False when the file has no value of ipa.
        bool find(int ipa, QStringView& text) const;
        qsizetype size() const { return m_at.size(); }

    private:
        QHash<int, std::pair<size_t, qsizetype>> m_at; // start and length in m_texts
        std::u16string m_texts;
    };

    // The other file's values by ipa (its parval elements); false with
    // *error for a file that does not load as XML. *templateText gets the
    // file's template reference (empty when it names none).
    static bool ReadOtherFile(const QString& path, OtherValues& values, QString* templateText, QString* error);

private:
    void select();
    void save();
    // The other side's text of a record in the file mode (a view into the
    // other file's values, the record or `decoded`); false: not comparable.
    bool otherText(DBPARS* par, QStringView& text, QString& decoded);
    // The other file's side of Selection()[i]. Differs: its text in `out`
    // (a view into the other file's values, `decoded`, or `formatted`: a
    // number through the record's own format).
    enum class FileSide { NotComparable, Same, Differs };
    FileSide fileSide(size_t i, QStringView& out, QString& formatted, QString& decoded);
    // The differences of a drive or file compare without script events, in
    // one pass over the records that also puts the values back.
    void onePassDifferences(const std::vector<char>& read, std::vector<signed char>& mark);
    // The differences of every other compare: the other side's texts, the
    // values put back, then the entries.
    void differences(const std::vector<char>& read, std::vector<signed char>& mark);
    struct RowScratch {
        QString config;
        QString unit;
        std::vector<size_t> laterUnits; // rows whose unit shows another parameter's value
    };
    // Adds the entry of Selection()[i] with the configuration's text (from
    // the record) and `other`; false, and no entry, when the texts agree.
    // unitNow: a unit "$P<ipa>$" is resolved now, else the row is listed
    // in scratch.laterUnits for resolveLaterUnits.
    bool addRow(size_t i, bool notComparable, QStringView other, bool unitNow, RowScratch& scratch);
    void resolveLaterUnits(const std::vector<size_t>& rows);
    bool writeReport();
    // Entry i's texts in m_texts.
    EntryView rowView(size_t i) const;

    ParTaskContext m_ctx;
    CompareOptions m_options;
    std::vector<DBPARS*> m_selection;
    struct Saved {
        double val = 0;
        QString valStr;
        bool inSync = false;
        bool changedHere = false;
        int ipa = -1; // the marks' key without a look into the record
    };
    std::vector<Saved> m_saved;
    bool m_restorePending = false;
    // The drive's read left the selection's twins as they were (see
    // CParValuePath::KeepSecondaryValues); m_selectedRows marks the
    // selection's rows of the primary table.
    bool m_secondaryKept = false;
    std::vector<char> m_selectedRows;
    // Without script events a drive or file compare takes each record once
    // (decided in Begin); a file compare then leaves the twins alone.
    bool m_onePass = false;
    // The records' values were put back by the one pass; m_changed: the
    // selection's places whose value the read had changed.
    bool m_valuesRestored = false;
    std::vector<size_t> m_changed;
    OtherValues m_other;
    // The entries: their six texts one after the other in m_texts (10,000
    // entries are one buffer, not 60,000 strings); Entries() makes the
    // Entry objects when asked.
    struct Row {
        int ipa = -1;
        bool notComparable = false;
        qsizetype at = 0; // the first text's start in m_texts
        int length[6] = {}; // name, shortDescr, unit, descr, configText, otherText
    };
    std::vector<Row> m_rows;
    std::u16string m_texts;
    mutable std::vector<Entry> m_entries;
    mutable bool m_entriesMade = false;
    QString m_reportPath;
    bool m_reportWritten = false;
    QString m_error;
};
