/*
 * Compares the configuration's values with a drive, another file or the defaults and writes the
 * differences as an XML report. Begin selects records and saves their values, because reading and
 * formatting use the live records; for a drive the caller then reads and passes Finish one flag
 * per selected record, otherwise Begin calls Finish itself. Finish collects rows in one pass or in
 * separate passes, has Restore put the saved values back, then sets a drive's in-sync marks and
 * writes the file. Selection, saved values, read flags and marks share one index.
 */
#include "document/CompareTask.h"

#include "database/ParDatabase.h"
#include "document/DocComm.h"
#include "document/DocMenus.h"
#include "document/ValuePath.h"
#include "platform/SafeFile.h"
#include "platform/Trace.h"
#include "platform/Xml.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>
#include <QXmlStreamWriter>

#include <algorithm>
#include <charconv>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

constexpr const char* kReportName = "ReportCompare.xml";
constexpr const char* kStyleSheetName = "Compare.xsl";

// Parameters whose value is their text.
bool isTextPar(const DBPARS* p)
{
    return p->typePar == PT_STRINGEX || p->typePar == PT_STRING4 || p->passwordIpa != -1;
}

// Looks for an id in a comma-separated menu list: in "3, 12,40" the id 12 is found and 4 is not,
// as each part is read as a whole number. A part that is no number reads as 0, so ok is needed to
// keep it from matching id 0.
bool menuListHolds(const DBPARS* par, int id)
{
    const QString menus = RecText(par->menus);
    for (const QStringView part : QStringView(menus).split(u',')) {
        bool ok = false;
        if (part.trimmed().toInt(&ok) == id && ok)
            return true;
    }
    return false;
}

} // namespace

CCompareTask::CCompareTask(const ParTaskContext& context, const CompareOptions& options)
    : m_ctx(context)
    , m_options(options)
{ }

CCompareTask::~CCompareTask()
{
    // Covers a task dropped between Begin and Finish, so the comm object must still be alive here
    // while a restore is pending.
    Restore();
}

// ---------------------------------------------------------------- paths

QString CCompareTask::DefaultReportFolder()
{
    const QString temp = qEnvironmentVariable("TEMP");
    if (!temp.isEmpty())
        return temp;
    // Per user, never a fixed name in a folder every user can write to.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return QDir(runtime).filePath(QStringLiteral("Ulvek_Nomira"));
    QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty())
        cache = QDir::home().filePath(QStringLiteral(".cache"));
    return QDir(cache).filePath(QStringLiteral("Ulvek_Nomira"));
}

// An empty path means the default folder and name, a bare name such as "cmp.xml" goes into the
// program data folder, and a path with either kind of slash, such as "out/cmp.xml", is used as
// given.
QString CCompareTask::ReportPathFor(const QString& given, const QString& programDataPath)
{
    if (given.isEmpty())
        return QDir(DefaultReportFolder()).filePath(QString::fromLatin1(kReportName));
    if (!given.contains(u'/') && !given.contains(u'\\'))
        return QDir(programDataPath).filePath(given);
    return given;
}

// Gives the sheet's absolute path as an encoded file URL: a space becomes %20 and an apostrophe
// %27, so it's.xsl ends as it%27s.xsl.
QString CCompareTask::StyleSheetHref(const QString& path)
{
    QString url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded);
    // The href sits between apostrophes in the instruction.
    url.replace(u'\'', QStringLiteral("%27"));
    return url;
}

void CCompareTask::OtherValues::clear()
{
    m_at.clear();
    m_texts.clear();
}

// Appends the text to one shared buffer and keeps only its offset and length by ipa, as offsets
// outlive a growth of the buffer and pointers would not.
void CCompareTask::OtherValues::insert(int ipa, QStringView text)
{
    m_at.insert(ipa, { m_texts.size(), text.size() });
    m_texts.append(reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size()));
}

// The view points into the shared buffer, so it holds only until the next insert or clear;
// ReadOtherFile has finished before the comparison asks for a text.
bool CCompareTask::OtherValues::find(int ipa, QStringView& text) const
{
    const auto it = m_at.constFind(ipa);
    if (it == m_at.constEnd())
        return false;
    text = QStringView(m_texts.data() + it->first, it->second);
    return true;
}

// Streams a configuration file into values and leaves them empty on failure, so a file broken
// halfway gives no partial comparison. templateText and error may be null; templateText is written
// only on success.
bool CCompareTask::ReadOtherFile(const QString& path, OtherValues& values, QString* templateText, QString* error)
{
    values.clear();
    // About one value in 40 bytes of a configuration file: the map is made
    // big enough once instead of growing through its sizes.
    values.reserve(qsizetype(std::min<qint64>(QFileInfo(path).size() / 40, 1 << 20)));
    // One pass over the file, straight into a map by ipa: no tree of
    // 10,000 elements built and walked.
    class Reader final : public IXmlStreamHandler {
    public:
        explicit Reader(OtherValues& v)
            : values(v)
        { }
        // Answers true only for the elements whose text is wanted, the first template and a parval
        // inside variables. ElementText relies on this: it files any text that is not at depth 2
        // under the ipa read here.
        bool StartElement(
            int depth, const char* name, const std::function<QString(const char*)>& attribute) override
        {
            if (depth == 1) {
                root = std::strcmp(name, "configuration") == 0;
                return false;
            }
            if (!root)
                return false;
            if (depth == 2) {
                inVariables = std::strcmp(name, "variables") == 0;
                return std::strcmp(name, "template") == 0 && !templateSeen;
            }
            if (depth != 3 || !inVariables || std::strcmp(name, "parval") != 0)
                return false;
            bool ok = false;
            ipa = attribute("ipa").trimmed().toInt(&ok);
            // The first line of an ipa counts.
            return ok && !values.contains(ipa);
        }
        void ElementText(int depth, const char* name, const QString& text) override
        {
            (void)name;
            if (depth == 2) {
                templateSeen = true;
                templateText = text.trimmed();
            } else {
                values.insert(ipa, text);
            }
        }

        OtherValues& values;
        QString templateText;
        bool root = false;
        bool inVariables = false;
        bool templateSeen = false;
        int ipa = -1;
    } reader(values);
    QString why;
    if (!StreamXmlFile(path, reader, &why)) {
        values.clear();
        if (error)
            *error = why;
        return false;
    }
    // A well-formed file with another root element parses without error and shows only here, since
    // the handler took nothing from it.
    if (!reader.root) {
        values.clear();
        if (error)
            *error = QStringLiteral("no configuration");
        return false;
    }
    if (templateText)
        *templateText = reader.templateText;
    return true;
}

// ---------------------------------------------------------------- steps

void CCompareTask::select()
{
    // Fills three lists in one pass: entry i of m_selection and m_saved is the same record, while
    // m_selectedRows has one flag per table row. The selection holds pointers into the table, so
    // the table must not be resized until the comparison is over.
    CParDatabase& db = *m_ctx.db;
    m_selection.clear();
    m_saved.clear();
    const int menuId = db.GetCurrentMenuId();
    const bool narrow = m_options.shownOnly && menuId > 0;
    const DBRECIPE* recipe = nullptr;
    if (narrow && menuId >= kRecipeFirstId)
        recipe = db.FindRecipe(menuId);
    // Menus lie below the first page (all ids, when there are no pages).
    const int firstPage = db.GetFirstPageId() < 0 ? CDocMenus::kNoPagesFirstId : db.GetFirstPageId();
    CZelRecordset_DBPARS& table = db.GetParTable(true);
    m_selection.reserve(table.size());
    m_saved.reserve(table.size());
    m_selectedRows.assign(size_t(table.size()), 0);
    for (DBPARS& p : table) {
        // A menu list of "-1" (a look at three characters, not a length).
        if (p.var || p.hidden || (p.menus[0] == u'-' && p.menus[1] == u'1' && p.menus[2] == 0))
            continue;
        if (narrow) {
            if (menuId >= kRecipeFirstId) {
                // An unknown recipe selects nothing rather than everything, and so does a page id
                // below; the report then has no entries.
                if (!recipe || !db.FindRecipeItem(menuId, p.ipa))
                    continue;
            } else if (menuId < firstPage) {
                if (!menuListHolds(&p, menuId))
                    continue;
            } else {
                continue; // a page: nothing
            }
        }
        m_selection.push_back(&p);
        m_selectedRows[size_t(&p - table.data())] = 1;
        // Saved in the same pass over the records (save() adds the marks).
        m_saved.push_back({ p.val, isTextPar(&p) ? RecText(p.valStr) : QString(), false, false, p.ipa });
    }
}

void CCompareTask::save()
{
    CDocComm& comm = *m_ctx.comm;
    // The values were saved by select(). Every mark in one hold of the data mutex.
    comm.WithInSyncMarks([this](CInSyncMarks& marks) {
        for (Saved& s : m_saved) {
            s.inSync = marks.Get(s.ipa);
            s.changedHere = marks.IsChangedHere(s.ipa);
        }
    });
    // From here on Restore has work to do, so this must come before the first read or formatting
    // that changes a record.
    m_restorePending = true;
    m_valuesRestored = false;
    m_changed.clear();
}

// Puts the records back to their saved values and undoes what Begin set up. A second call returns
// at once, so both comparison paths and the destructor may call it.
void CCompareTask::Restore()
{
    if (!m_restorePending)
        return;
    m_restorePending = false;
    CDocComm& comm = *m_ctx.comm;
    comm.SetWritesRefused(QString());
    // The one pass changed no twin: a drive compare's read reached the
    // primary records only (the secondary table kept), a file compare reads
    // nothing.
    const bool twins = !m_onePass;
    if (m_secondaryKept)
        comm.KeepSecondaryValues(nullptr);
    m_secondaryKept = false;
    const size_t n = std::min(m_selection.size(), m_saved.size());
    std::vector<size_t> changed;
    // When the one pass has already put the values back, comparing them again would find no
    // change, so its own list of changed indexes is used.
    if (m_valuesRestored) {
        changed = std::move(m_changed);
    } else {
        for (size_t i = 0; i < n; ++i) {
            DBPARS* p = m_selection[i];
            const Saved& s = m_saved[i];
            if (p->val != s.val)
                changed.push_back(i);
            p->val = s.val;
            if (isTextPar(p))
                CopyRecText(p->valStr, 200, s.valStr);
        }
    }
    if (twins) {
        // The twins in one hold of the data mutex.
        std::lock_guard<std::mutex> g(comm.DataMutex());
        for (size_t i = 0; i < n; ++i)
            if (DBPARS* twin = m_selection[i]->twin)
                twin->val = m_saved[i].val;
    }
    // Runs once all values are back and the data mutex is released. Only records whose number had
    // moved are in the list; a change of text alone puts none there.
    for (size_t i : changed)
        comm.SetDynMinMax(m_selection[i]->ipa, m_saved[i].val, false);
}

// Begun::ReadDrive asks the caller to read the selection and then call Finish; Done and Failed end
// the comparison here. An unreadable other file ends as Done, with an empty last report and no
// record touched.
CCompareTask::Begun CCompareTask::Begin()
{
    CParDatabase& db = *m_ctx.db;
    m_error.clear();
    if (m_options.mode == partask::CompareFile) {
        QString templateText;
        QString why;
        if (!ReadOtherFile(m_options.otherFile, m_other, &templateText, &why)) {
            TraceF(TraceParDb, QStringLiteral("Compare: %1 not read: %2"), m_options.otherFile, why);
            if (m_ctx.message)
                m_ctx.message(m_ctx.Text(IDS_INVALID_FILE, "Invalid file for comparison specified")
                    + QStringLiteral("\n") + m_options.otherFile + QStringLiteral("\n") + why);
            if (m_ctx.setLastReport)
                m_ctx.setLastReport(QString());
            return Begun::Done;
        }
        // Made relative to the catalog folder to match the form of the file's template text;
        // letter case is ignored, and a file without a template gives no warning.
        const QString ours
            = QDir(m_ctx.catalogPath).relativeFilePath(QFileInfo(db.GetTemplatePath()).absoluteFilePath());
        if (!templateText.isEmpty()
            && QDir::fromNativeSeparators(templateText).compare(ours, Qt::CaseInsensitive) != 0
            && m_ctx.message)
            m_ctx.message(m_ctx.Text(IDS_OTHER_DEVICE,
                "Warning: comparing with a file of a different device.\nComparison will be done by IPA"));
    }
    select();
    save();
    // Comes after the values are saved and is taken back in Restore, so each path from here on has
    // to reach Restore.
    m_ctx.comm->SetWritesRefused(QStringLiteral("A comparison is running"));
    if (m_options.mode == partask::CompareDrive) {
        // Passes the address of m_selectedRows, which must stay unchanged while the read runs. If
        // the secondary values are not kept, the separate passes are used and Restore puts the
        // twins back too.
        m_secondaryKept = m_ctx.comm->KeepSecondaryValues(&m_selectedRows);
        m_onePass = m_secondaryKept;
        return Begun::ReadDrive;
    }
    // The defaults never take the one pass, whose code handles only a drive and a file.
    m_onePass = m_options.mode == partask::CompareFile && m_ctx.comm->WithoutScriptEvents();
    return Finish(std::vector<char>(m_selection.size(), 1)) ? Begun::Done : Begun::Failed;
}

// Finds the other file's plain text for a record; false when there is nothing to compare with. out
// is a view into the record, the file's buffer or decoded, so decoded has to live as long as out
// is used.
bool CCompareTask::otherText(DBPARS* par, QStringView& out, QString& decoded)
{
    CParDatabase& db = *m_ctx.db;
    QStringView text;
    const bool inFile = m_other.find(par->ipa, text);
    if (par->passwordIpa != -1) {
        // A password at its default has no line in a configuration file.
        if (!inFile) {
            out = RecTextView(par->defValStr);
            return true;
        }
        // The other file's own key: its value of the key parameter.
        PasswordKey key = PasswordKey::DefaultKey();
        const DBPARS* keyPar = db.GetParByIpa(par->passwordIpa, CParDatabase::PrimaryTable);
        QStringView keyText;
        if (keyPar && m_other.find(par->passwordIpa, keyText)) {
            bool ok = false;
            const qint64 v = keyText.trimmed().toLongLong(&ok);
            // A missing, unreadable or default key value leaves the default key. With a default of
            // 0, a key text of 1234 gives the key of 1234, while a text of 0 keeps the default
            // key.
            if (ok && double(v) != keyPar->defVal)
                key = PasswordKey::OfValue(v);
        }
        decoded = text.toString();
        if (!db.DecodePasswordText(par, decoded, key))
            return false;
        out = decoded;
        return true;
    }
    if (!inFile)
        return false;
    out = text;
    return true;
}

// Compares one record with the other file and, if they differ, gives the text to show in out.
// Numbers are compared by value, so two spellings that ValueOfText reads as the same number are
// the same.
CCompareTask::FileSide CCompareTask::fileSide(size_t i, QStringView& out, QString& formatted, QString& decoded)
{
    DBPARS* p = m_selection[i];
    const Saved& s = m_saved[i];
    if (!otherText(p, out, decoded))
        return FileSide::NotComparable;
    // A PT_STRING4 that is not saved as text falls through to the numeric comparison, though
    // isTextPar counts it as text.
    if (isTextPar(p) && (p->typePar != PT_STRING4 || CParDatabase::IsSavedAsText(*p)))
        return out != s.valStr ? FileSide::Differs : FileSide::Same;
    const double v = CParDatabase::ValueOfText(*p, out);
    if (v == s.val)
        return FileSide::Same;
    // Shown as this program shows the value, through the parameter's own
    // format, as the configuration's text is.
    p->val = v;
    m_ctx.comm->FormatParValue(p, formatted, valuekind::Value, false);
    // Put back at once, so the record holds the other file's value only during the formatting and
    // a file comparison leaves it unchanged.
    p->val = s.val;
    out = formatted;
    return FileSide::Differs;
}

// read counts for a drive only, and an index past its end is taken as not read. False means the
// report could not be written, with the reason in m_error; the record values are back by then
// either way.
bool CCompareTask::Finish(const std::vector<char>& read)
{
    CDocComm& comm = *m_ctx.comm;
    const size_t n = m_selection.size();
    m_rows.clear();
    m_texts.clear();
    m_entries.clear();
    m_entriesMade = false;
    // The marks tell whether the configuration's value is the drive's; they
    // are set in one hold at the end. -1: left as it is.
    std::vector<signed char> mark(m_options.mode == partask::CompareDrive ? n : 0, -1);
    if (m_onePass)
        onePassDifferences(read, mark);
    else
        differences(read, mark);
    // mark is empty for a file or the defaults, whose comparison says nothing about the drive, so
    // their in-sync marks are not touched.
    if (!mark.empty())
        comm.WithInSyncMarks([&](CInSyncMarks& marks) {
            for (size_t i = 0; i < n; ++i)
                if (mark[i] >= 0)
                    marks.Set(m_saved[i].ipa, mark[i] != 0);
        });
    if (!writeReport()) {
        if (m_ctx.setLastReport)
            m_ctx.setLastReport(QString());
        return false;
    }
    if (m_ctx.setLastReport)
        m_ctx.setLastReport(m_reportPath);
    return true;
}

// Adds one report row, or none when the configuration's text turns out equal to other; the result
// tells which. The record must already hold its saved value, since the configuration's text is
// formatted here.
bool CCompareTask::addRow(size_t i, bool notComparable, QStringView other, bool unitNow, RowScratch& scratch)
{
    CDocComm& comm = *m_ctx.comm;
    DBPARS* p = m_selection[i];
    Row row;
    row.ipa = p->ipa;
    // Start of this row's texts, which follow each other in the order rowView reads them; also the
    // point to cut back to when the row is dropped.
    row.at = qsizetype(m_texts.size());
    const auto put = [&](int k, QStringView t) {
        m_texts.append(reinterpret_cast<const char16_t*>(t.utf16()), size_t(t.size()));
        row.length[k] = int(t.size());
    };
    put(0, RecTextView(p->name));
    put(1, RecTextView(p->shortDescr));
    // A unit "$P<ipa>$" is shown as that parameter's value (the
    // configuration's: the values are put back by then).
    const QStringView um = RecTextView(p->um);
    const bool reference = um.startsWith(u"$P");
    if (reference && unitNow) {
        scratch.unit = um.toString();
        CDocGridData::ResolveParReferenceIn(*m_ctx.db, &comm, scratch.unit);
        put(2, scratch.unit);
    } else {
        put(2, um);
    }
    put(3, RecTextView(p->descr));
    if (notComparable) {
        row.notComparable = true;
    } else {
        comm.FormatParValue(p, scratch.config, valuekind::Value, false);
        const QString& config = scratch.config;
        // Different numbers can look alike: 1.001 and 1.002 shown with two decimals are both 1.00
        // and give no row. A text parameter must also match in its saved text, so an equal display
        // alone does not drop its row.
        if (isTextPar(p) ? m_saved[i].valStr == other && config == other : config == other) {
            m_texts.resize(size_t(row.at));
            return false;
        }
        put(4, config);
        put(5, other);
    }
    // The size before the push is the index the new row gets; a dropped row has returned above and
    // leaves no index behind.
    if (reference && !unitNow)
        scratch.laterUnits.push_back(m_rows.size());
    m_rows.push_back(row);
    return true;
}

// Fills in the unit references that the one pass left open. A unit of another length would shift
// the texts after it, so the whole row is written again at the end and its old copy stays in the
// buffer, unused.
void CCompareTask::resolveLaterUnits(const std::vector<size_t>& rows)
{
    QString unit;
    std::u16string texts;
    for (size_t r : rows) {
        Row& row = m_rows[r];
        const EntryView v = rowView(r);
        unit = v.unit.toString();
        CDocGridData::ResolveParReferenceIn(*m_ctx.db, m_ctx.comm, unit);
        // The row's texts again at the buffer's end, with the unit's value.
        texts.clear();
        // Collected in a separate string, as the views point into m_texts and growing it could
        // move the texts away from under them.
        for (const QStringView t : { v.name, v.shortDescr, QStringView(unit), v.descr, v.configText, v.otherText })
            texts.append(reinterpret_cast<const char16_t*>(t.utf16()), size_t(t.size()));
        row.at = qsizetype(m_texts.size());
        row.length[2] = int(unit.size());
        m_texts += texts;
    }
}

void CCompareTask::onePassDifferences(const std::vector<char>& read, std::vector<signed char>& mark)
{
    CDocComm& comm = *m_ctx.comm;
    const bool drive = m_options.mode == partask::CompareDrive;
    const size_t n = m_selection.size();
    m_rows.reserve(n);
    m_texts.reserve(n * 64);
    // One pass: each record is compared, given its value back and, when it
    // differs, written into the report while it is at hand. Without script
    // events a text depends on its own record only, so this gives the texts
    // the separate passes give; a unit showing another parameter's value
    // waits until every value is back.
    RowScratch scratch;
    QString other; // the drive's value, or the other file's through the record's format
    QString decoded; // a password text of the other file
    m_changed.clear();
    for (size_t i = 0; i < n; ++i) {
        DBPARS* p = m_selection[i];
        const Saved& s = m_saved[i];
        const bool text = isTextPar(p);
        if (!drive) {
            QStringView t;
            // t may point into other, decoded or the file's values, which all stay unchanged until
            // addRow has copied the text.
            const FileSide side = fileSide(i, t, other, decoded);
            if (side != FileSide::Same)
                addRow(i, side == FileSide::NotComparable, t, false, scratch);
            continue;
        }
        const bool wasRead = i < read.size() && read[i];
        // A record that was not read counts as same here only to skip the formatting; the branch
        // below still reports it as not comparable.
        const bool same = !wasRead || (text ? RecTextView(p->valStr) == s.valStr : p->val == s.val);
        // The record holds what was read: its text now.
        if (!same)
            comm.FormatParValue(p, other, valuekind::Value, false);
        // Putting the value back must stand between the formatting above, which needs the drive's
        // value, and addRow, which needs the configuration's.
        if (p->val != s.val)
            m_changed.push_back(i);
        p->val = s.val;
        if (text)
            CopyRecText(p->valStr, 200, s.valStr);
        if (!wasRead) {
            // Without a read the old claim of agreement cannot be kept; a mark that was not set
            // stays as it is.
            if (s.inSync)
                mark[i] = 0;
            addRow(i, true, {}, false, scratch);
        } else if (same) {
            mark[i] = 1;
        } else {
            // When addRow finds no difference in the texts, the record is marked in sync although
            // the raw values differ.
            mark[i] = addRow(i, false, other, false, scratch) ? 0 : 1;
        }
    }
    // Tells Restore that the loop has put the values back, which leaves it the follow-up for
    // m_changed and the undoing of what Begin set.
    m_valuesRestored = true;
    Restore();
    resolveLaterUnits(scratch.laterUnits);
}

// All texts of the other side are formatted first, then Restore puts every value back, and only
// then are the configuration's texts formatted. With script events a text may depend on other
// records, so alternating record by record could mix values of both sides.
void CCompareTask::differences(const std::vector<char>& read, std::vector<signed char>& mark)
{
    CParDatabase& db = *m_ctx.db;
    CDocComm& comm = *m_ctx.comm;
    const int mode = m_options.mode;
    // A shown recipe brings its own values: its item, where it has one, replaces the parameter's
    // default in the comparison.
    const bool recipeDefaults
        = mode == partask::CompareDefaults && m_options.shownOnly && db.GetCurrentMenuId() >= kRecipeFirstId;
    const size_t n = m_selection.size();
    // Per record: 0 the same value (no entry), 1 a candidate (the texts
    // decide), 2 not comparable. Equal values give equal texts, so only the
    // candidates are formatted.
    enum : char { Same = 0, Candidate = 1, NotComparable = 2 };
    std::vector<char> state(n, Same);
    // The candidates' other texts, one after the other in one buffer.
    std::u16string otherTexts;
    std::vector<std::pair<size_t, qsizetype>> otherAt(n);
    const auto keepOther = [&](size_t i, QStringView t) {
        // Kept as offset and length, since a growing otherTexts would leave earlier views
        // dangling.
        otherAt[i] = { otherTexts.size(), t.size() };
        otherTexts.append(reinterpret_cast<const char16_t*>(t.utf16()), size_t(t.size()));
    };
    QString formatted;
    QString decoded; // a password text of the other file
    for (size_t i = 0; i < n; ++i) {
        DBPARS* p = m_selection[i];
        const Saved& s = m_saved[i];
        const bool text = isTextPar(p);
        if (mode == partask::CompareDrive) {
            // Tested first, since a record that was not read may still hold its saved value and
            // would then pass for equal to the drive.
            if (i >= read.size() || !read[i]) {
                state[i] = NotComparable;
                continue;
            }
            const bool same = text ? RecTextView(p->valStr) == s.valStr : p->val == s.val;
            if (!same) {
                // The record holds what was read: its text now.
                state[i] = Candidate;
                comm.FormatParValue(p, formatted, valuekind::Value, false);
                keepOther(i, formatted);
            }
        } else if (mode == partask::CompareFile) {
            QStringView t;
            const FileSide side = fileSide(i, t, formatted, decoded);
            if (side == FileSide::NotComparable) {
                state[i] = NotComparable;
                continue;
            }
            if (side == FileSide::Differs) {
                state[i] = Candidate;
                keepOther(i, t);
            }
        } else {
            const DBRECIPEITEM* item
                = recipeDefaults ? db.FindRecipeItem(db.GetCurrentMenuId(), p->ipa) : nullptr;
            const bool same = text ? (item ? item->text : RecText(p->defValStr)) == s.valStr
                                   : (item ? item->value : p->defVal) == s.val;
            if (!same) {
                state[i] = Candidate;
                comm.FormatParValue(p, formatted, valuekind::Default, recipeDefaults);
                keepOther(i, formatted);
            }
        }
    }
    // The dividing line of the method: above it the records may hold the other side, below it they
    // hold the configuration's values that addRow formats.
    Restore();
    const size_t candidates = size_t(n - size_t(std::count(state.begin(), state.end(), char(Same))));
    m_rows.reserve(candidates);
    m_texts.reserve(candidates * 64);
    RowScratch scratch;
    for (size_t i = 0; i < n; ++i) {
        if (mode == partask::CompareDrive) {
            if (state[i] == NotComparable) {
                if (m_saved[i].inSync)
                    mark[i] = 0;
            } else {
                // A candidate is marked as differing for now; the end of the loop turns that to 1
                // when addRow finds equal texts.
                mark[i] = state[i] == Same ? 1 : 0;
            }
        }
        if (state[i] == Same)
            continue;
        if (state[i] == NotComparable) {
            addRow(i, true, {}, true, scratch);
            continue;
        }
        const QStringView other(otherTexts.data() + otherAt[i].first, otherAt[i].second);
        if (!addRow(i, false, other, true, scratch) && mode == partask::CompareDrive)
            mark[i] = 1;
    }
}

namespace {

// The report's bytes straight into UTF-8, with QXmlStreamWriter's layout and
// escaping. Written through a pointer into a buffer sized for the worst case
// (six bytes a UTF-16 unit: "&quot;"), cut to what was written at the end.
class DirectWriter {
public:
    // Writes go through m_w and nothing checks the remaining room, so worstCase must be a true
    // upper bound. The array must not be resized elsewhere before finish, as m_w points into its
    // storage.
    DirectWriter(QByteArray& out, qsizetype worstCase)
        : m_out(out)
    {
        m_out.resize(worstCase);
        m_w = m_out.data();
    }
    // Cuts the buffer to what was written.
    void finish() { m_out.resize(m_w - m_out.constData()); }

    void put(const char* text, size_t n)
    {
        std::memcpy(m_w, text, n);
        m_w += n;
    }
    template <size_t N> void put(const char (&text)[N]) { put(text, N - 1); }
    void putNumber(int v)
    {
        // Twelve bytes hold any int, as -2147483648 takes eleven.
        const auto r = std::to_chars(m_w, m_w + 12, v);
        m_w = r.ptr;
    }

    // `s` escaped as QXmlStreamWriter escapes it (an attribute's tab, line
    // feed and return as references too); false for a character it would
    // refuse or a lone surrogate, which the stream writer is left to deal with.
    bool escaped(QStringView s, bool attribute)
    {
        char* w = m_w;
        const auto put = [&w](const char* text, int n) {
            std::memcpy(w, text, size_t(n));
            w += n;
        };
        const char16_t* p = reinterpret_cast<const char16_t*>(s.utf16());
        const char16_t* const end = p + s.size();
        bool ok = true;
#ifdef __SSE2__
        // Eight characters at a time while they all stand as they are
        // (printable ASCII other than < > & "): narrowed to bytes in one step.
        const __m128i below = _mm_set1_epi16(0x20);
        const __m128i above = _mm_set1_epi16(0x7F);
        const __m128i lt = _mm_set1_epi16('<');
        const __m128i gt = _mm_set1_epi16('>');
        const __m128i amp = _mm_set1_epi16('&');
        const __m128i quot = _mm_set1_epi16('"');
        // Takes whole blocks of eight only. The first block with a character that needs more than
        // a plain byte ends this loop, and the rest of the text goes through the one by one loop
        // below.
        while (end - p >= 8) {
            const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            // Signed compares: units from 0x8000 up count as below 0x20.
            const __m128i special = _mm_or_si128(
                _mm_or_si128(_mm_cmplt_epi16(units, below), _mm_cmpgt_epi16(units, above)),
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(units, lt), _mm_cmpeq_epi16(units, gt)),
                    _mm_or_si128(_mm_cmpeq_epi16(units, amp), _mm_cmpeq_epi16(units, quot))));
            if (_mm_movemask_epi8(special) != 0)
                break;
            // The units are all below 0x80 here, so packing loses nothing; both halves get the
            // same eight bytes and only the lower half is stored.
            _mm_storel_epi64(reinterpret_cast<__m128i*>(w), _mm_packus_epi16(units, units));
            w += 8;
            p += 8;
        }
#endif
        for (; p != end && ok; ++p) {
            const char16_t c = *p;
            if (c < 0x80) {
                // The common case first: a character that stands as it is.
                if (c >= 0x20 && c != u'<' && c != u'>' && c != u'&' && c != u'"') {
                    *w++ = char(c);
                    continue;
                }
                switch (c) {
                case u'<':
                    put("&lt;", 4);
                    break;
                case u'>':
                    put("&gt;", 4);
                    break;
                case u'&':
                    put("&amp;", 5);
                    break;
                case u'"':
                    put("&quot;", 6);
                    break;
                case u'\t':
                    // A raw tab in an attribute value would be read back as a space under XML's
                    // normalization, hence the reference; in element text it can stay.
                    attribute ? put("&#9;", 4) : void(*w++ = '\t');
                    break;
                case u'\n':
                    attribute ? put("&#10;", 5) : void(*w++ = '\n');
                    break;
                case u'\r':
                    attribute ? put("&#13;", 5) : void(*w++ = '\r');
                    break;
                default:
                    // The other control characters below 0x20 have no form in XML 1.0, so the loop
                    // ends and the output has to be dropped.
                    ok = false;
                }
            } else if (c < 0x800) {
                *w++ = char(0xC0 | (c >> 6));
                *w++ = char(0x80 | (c & 0x3F));
            } else if (c >= 0xD800 && c <= 0xDBFF && p + 1 != end && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
                // A surrogate pair makes one character of four bytes: D83D and DE00 give 0x1F600,
                // written as F0 9F 98 80. The extra step below skips the second unit.
                const char32_t u = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(p[1]) - 0xDC00);
                ++p;
                *w++ = char(0xF0 | (u >> 18));
                *w++ = char(0x80 | ((u >> 12) & 0x3F));
                *w++ = char(0x80 | ((u >> 6) & 0x3F));
                *w++ = char(0x80 | (u & 0x3F));
            } else if ((c >= 0xD800 && c <= 0xDFFF) || c >= 0xFFFE) {
                ok = false;
            } else {
                *w++ = char(0xE0 | (c >> 12));
                *w++ = char(0x80 | ((c >> 6) & 0x3F));
                *w++ = char(0x80 | (c & 0x3F));
            }
        }
        m_w = w;
        return ok;
    }

    // The name goes out unescaped, so it must be plain ASCII. On false the value is cut short
    // without its closing quote, so the whole output must be dropped, as directReport does.
    bool attribute(const char* name, size_t nameLength, QStringView value)
    {
        *m_w++ = ' ';
        put(name, nameLength);
        put("=\"");
        if (!escaped(value, true))
            return false;
        *m_w++ = '"';
        return true;
    }
    template <size_t N> bool attribute(const char (&name)[N], QStringView value)
    {
        return attribute(name, N - 1, value);
    }

private:
    QByteArray& m_out;
    char* m_w = nullptr;
};

// The direct writer's report of `count` entries whose texts hold
// `textUnits` UTF-16 units in all; `view(i)` gives entry i. False (and
// `bytes` empty) for what it does not write plainly and for no entries.
template <typename ViewOf>
bool directReport(const QString& styleSheet, const QList<std::pair<QString, QString>>& rootAttributes,
    size_t count, qsizetype textUnits, const ViewOf& view, QByteArray& bytes)
{
    bytes.clear();
    // "?>" would end the instruction early. Without entries QXmlStreamWriter closes the root as an
    // empty element, a form that is not written here.
    if (count == 0 || styleSheet.contains(QLatin1String("?>")))
        return false;
    qsizetype rootUnits = 0;
    for (const auto& [name, value] : rootAttributes)
        rootUnits += name.size() + 4 + value.size();
    // The fixed text of an entry is below 200 bytes (with an 11-character ipa).
    const qsizetype worstCase = 128 + 6 * (styleSheet.size() + rootUnits) + qsizetype(count) * 200 + 6 * textUnits;
    // For 1000 entries with 40,000 units this reserves 200,000 + 240,000 bytes besides the head.
    // textUnits may be too high, as with old copies of rows left in the buffer, but never too low.
    DirectWriter out(bytes, worstCase);
    out.put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<?xml-stylesheet ");
    // An instruction's data is not escaped in XML, so a style sheet text with one of these four
    // characters is refused, because escaped() has changed it.
    bool ok = out.escaped(styleSheet, false) && !styleSheet.contains(u'<') && !styleSheet.contains(u'>')
        && !styleSheet.contains(u'&') && !styleSheet.contains(u'"');
    out.put("?>\n<CompareParameters");
    for (const auto& [name, value] : rootAttributes) {
        const QByteArray latin = name.toLatin1();
        ok = ok && out.attribute(latin.constData(), size_t(latin.size()), value);
    }
    out.put(">");
    // After a refused character the entry still runs to its end, which the reserved size covers;
    // then the loop stops and the bytes are cleared below.
    for (size_t i = 0; ok && i < count; ++i) {
        const CCompareTask::EntryView e = view(i);
        out.put("\n    <Parameter");
        ok = out.attribute("Name", e.name) && out.attribute("Shortdescription", e.shortDescr);
        out.put(" IPA=\"");
        out.putNumber(e.ipa);
        out.put("\"");
        ok = ok && out.attribute("UM", e.unit) && out.attribute("Description", e.descr);
        if (e.notComparable)
            out.put(" NotComparable=\"1\"");
        out.put(">\n        <File>");
        ok = ok && out.escaped(e.configText, false);
        out.put("</File>\n        <Drive>");
        ok = ok && out.escaped(e.otherText, false);
        out.put("</Drive>\n    </Parameter>");
    }
    out.put("\n</CompareParameters>\n");
    out.finish();
    if (!ok)
        bytes.clear();
    return ok;
}

} // namespace

bool CCompareTask::writeReport()
{
    CParDatabase& db = *m_ctx.db;
    m_reportWritten = false;
    m_reportPath = ReportPathFor(m_options.reportPath, m_ctx.programDataPath);
    const QString folder = QFileInfo(m_reportPath).absolutePath();
    // Asked before mkpath, after which the folder exists in either case; the answer decides
    // whether its rights may be narrowed.
    const bool folderExisted = QFileInfo(folder).isDir();
    if (!QDir().mkpath(folder)) {
        m_error = QStringLiteral("The compare report cannot be written to %1: the folder cannot be made")
                      .arg(QDir::toNativeSeparators(folder));
        return false;
    }
    // A folder made here for the user's reports is the user's alone; one
    // that was there (TEMP may name /tmp) keeps its rights.
    if (m_options.reportPath.isEmpty() && !folderExisted)
        QFile::setPermissions(
            folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QString sheet = m_ctx.compareStyleSheet;
    if (sheet.isEmpty())
        sheet = QDir(m_ctx.programDataPath).filePath(QString::fromLatin1(kStyleSheetName));
    const int mode = m_options.mode;
    QString reportName;
    const QString device = RecText(db.GetDeviceInfo()->name);
    if (mode == partask::CompareDrive)
        reportName = device;
    else if (mode == partask::CompareFile)
        reportName = QFileInfo(m_options.otherFile).fileName();
    else
        reportName = device + QStringLiteral(" defaults");

    QList<std::pair<QString, QString>> root;
    root.append({ QStringLiteral("Drive"), reportName });
    root.append({ QStringLiteral("File"), m_ctx.docFileName });
    root.append({ QStringLiteral("DATE"), m_options.dateText });
    root.append({ QStringLiteral("programpath"), m_ctx.programDataPath });
    if (mode == partask::CompareDrive)
        root.append({ QStringLiteral("readRegisters"), QString::number(db.GetReadMultipleMaxRegs()) });
    const int menuId = db.GetCurrentMenuId();
    if (m_options.shownOnly && menuId > 0) {
        // An id from kRecipeFirstId up skips the menu search and goes straight to the recipes; an
        // id found in neither adds no attribute.
        if (const DBMENU* menu = menuId < kRecipeFirstId ? db.FindMenu(menuId) : nullptr)
            root.append({ QStringLiteral("Menu"), RecText(menu->name) });
        else if (const DBRECIPE* recipe = db.FindRecipe(menuId))
            root.append({ QStringLiteral("Recipe"), recipe->name });
    }
    const QString styleSheet = QStringLiteral("type='text/xsl' version='1.0' href='%1'").arg(StyleSheetHref(sheet));
    // Both writers start by clearing bytes, so nothing of a refused direct report can stay in
    // front of the stream writer's output.
    QByteArray bytes;
    // Thousands of entries: written straight into UTF-8 from the kept
    // texts; the stream writer for what that does not write plainly.
    const bool written
        = directReport(styleSheet, root, m_rows.size(), qsizetype(m_texts.size()),
              [this](size_t i) { return rowView(i); }, bytes)
        || ReportBytes(styleSheet, root, Entries(), false, bytes);
    QString why;
    if (!written || !WriteRegeneratedFile(m_reportPath, bytes, &why)) {
        m_error = QStringLiteral("The compare report cannot be written to %1: %2")
                      .arg(QDir::toNativeSeparators(m_reportPath), why);
        return false;
    }
    m_reportWritten = true;
    return true;
}

// Rebuilds a row's six texts by walking the lengths from its start: lengths 5, 3 and 2 put the
// unit at offset 8 and the description at 10. The views last only while m_texts is unchanged.
CCompareTask::EntryView CCompareTask::rowView(size_t i) const
{
    const Row& r = m_rows[i];
    const char16_t* t = m_texts.data() + r.at;
    QStringView v[6];
    for (int k = 0; k < 6; ++k) {
        v[k] = QStringView(t, r.length[k]);
        t += r.length[k];
    }
    return { r.ipa, v[0], v[1], v[2], v[3], v[4], v[5], r.notComparable };
}

// Makes owned copies of the rows at the first call and answers with the same list until Finish
// drops m_entriesMade, so a report that the direct writer manages alone needs no copies.
const std::vector<CCompareTask::Entry>& CCompareTask::Entries() const
{
    if (!m_entriesMade) {
        m_entries.clear();
        m_entries.reserve(m_rows.size());
        for (size_t i = 0; i < m_rows.size(); ++i) {
            const EntryView v = rowView(i);
            m_entries.push_back({ v.ipa, v.name.toString(), v.shortDescr.toString(), v.unit.toString(),
                v.descr.toString(), v.configText.toString(), v.otherText.toString(), v.notComparable });
        }
        m_entriesMade = true;
    }
    return m_entries;
}

// With fast there is no fallback: for no entries or a refused character it answers false with
// bytes empty, and the caller has to ask again without fast. The stream writer part and
// directReport must keep the same elements and attributes in the same order, so a change to one
// belongs in the other.
bool CCompareTask::ReportBytes(const QString& styleSheet, const QList<std::pair<QString, QString>>& rootAttributes,
    const std::vector<Entry>& entries, bool fast, QByteArray& bytes)
{
    bytes.clear();
    if (fast) {
        qsizetype units = 0;
        // The total length feeds the direct writer's size bound, so a text added to the entries
        // must be counted here too.
        for (const Entry& e : entries)
            units += e.name.size() + e.shortDescr.size() + e.unit.size() + e.descr.size() + e.configText.size()
                + e.otherText.size();
        return directReport(styleSheet, rootAttributes, entries.size(), units,
            [&entries](size_t i) {
                const Entry& e = entries[i];
                return EntryView { e.ipa, e.name, e.shortDescr, e.unit, e.descr, e.configText, e.otherText,
                    e.notComparable };
            },
            bytes);
    }
    QXmlStreamWriter w(&bytes);
    w.setAutoFormatting(true);
    w.writeStartDocument(QStringLiteral("1.0"));
    w.writeProcessingInstruction(QStringLiteral("xml-stylesheet"), styleSheet);
    w.writeStartElement(QStringLiteral("CompareParameters"));
    for (const auto& [name, value] : rootAttributes)
        w.writeAttribute(name, value);
    for (const Entry& e : entries) {
        w.writeStartElement(QStringLiteral("Parameter"));
        w.writeAttribute(QStringLiteral("Name"), e.name);
        w.writeAttribute(QStringLiteral("Shortdescription"), e.shortDescr);
        w.writeAttribute(QStringLiteral("IPA"), QString::number(e.ipa));
        w.writeAttribute(QStringLiteral("UM"), e.unit);
        w.writeAttribute(QStringLiteral("Description"), e.descr);
        if (e.notComparable)
            w.writeAttribute(QStringLiteral("NotComparable"), QStringLiteral("1"));
        // File holds the configuration's text and Drive the other side's, also when that side is a
        // file or the defaults.
        w.writeTextElement(QStringLiteral("File"), e.configText);
        w.writeTextElement(QStringLiteral("Drive"), e.otherText);
        w.writeEndElement();
    }
    w.writeEndElement();
    w.writeEndDocument();
    return !w.hasError();
}
