/*
 * Reads a drive's alarm history into a table, which can then be saved as tab-separated text or
 * printed. The constructor loads the device template and its alarm texts; Init then builds the
 * columns from the template and fills the rows from the drive, so it must run once before saving
 * or printing has anything to show. Template offsets say where each field lies in a raw record.
 * FileText and PrintOn both take their text through CellText, where row -1 stands for the column
 * titles, so file and paper show the same cells as the table.
 */
#include "service/faultlog/AlarmHistDlg.h"

#include "device/DeviceMng.h"
#include "platform/ResourceString.h"
#include "platform/SafeFile.h"
#include "platform/Trace.h"
#include "platform/Variant.h"
#include "service/EjdProtocol.h"
#include "service/faultlog/AlarmHistoryUpload.h"

#include <QApplication>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The texts used when GetResourceString has none. Upload puts the name of the failed item in place
// of the "%s" of IDS_HIST_READ_FAILED, so a replacement for that text should keep it. An unknown
// id gives an empty string.
QString builtIn(unsigned id)
{
    switch (id) {
    case faultlog::IDS_HIST_IDX:
        return QStringLiteral("Idx");
    case faultlog::IDS_HIST_IPA_UNDEFINED:
        return QStringLiteral("IPA for alarm history upload are undefined");
    case faultlog::IDS_HIST_UPLOADING:
        return QStringLiteral("Uploading alarm history buffer");
    case faultlog::IDS_HIST_NO_ALARMS:
        return QStringLiteral("No alarms");
    case faultlog::IDS_HIST_TOO_WIDE:
        return QStringLiteral("Text exceeds page size\nContinue printing ?");
    case faultlog::IDS_HIST_DOCUMENT:
        return QStringLiteral("Alarm history");
    case faultlog::IDS_HIST_PRINTING:
        return QStringLiteral("Sending data to printer");
    case faultlog::IDS_HIST_TITLE:
        return QStringLiteral("ALARM HISTORY BUFFER");
    case faultlog::IDS_HIST_FILTER:
        return QStringLiteral("Text files (*.txt);;All files (*)");
    case faultlog::IDS_HIST_OPEN_FAILED:
        return QStringLiteral("Error opening file");
    case faultlog::IDS_HIST_WRITING:
        return QStringLiteral("Writing file");
    case faultlog::IDS_HIST_WRITTEN:
        return QStringLiteral("File succesfully written");
    case faultlog::IDS_HIST_ALARM_COLUMN:
        return QStringLiteral("Alarm");
    case faultlog::IDS_HIST_NO_AHA:
        return QStringLiteral(
            "The device template defines no $AHA parameter: the alarm history cannot be read");
    case faultlog::IDS_HIST_READ_FAILED:
        return QStringLiteral("The alarm history's %s could not be read from the drive");
    case 106:
        return QStringLiteral("Alarm description not found");
    case IDS_APP_TITLE:
        return QStringLiteral("Resetting Alarms");
    default:
        return QString();
    }
}

// An integer attribute; `fallback` when it does not read as one.
int intAttribute(const CZelXmlNode& node, const char* name, int fallback)
{
    bool ok = false;
    const int v = node.NodeAttribute(name).trimmed().toInt(&ok);
    return ok ? v : fallback;
}

double realAttribute(const CZelXmlNode& node, const char* name, double fallback)
{
    bool ok = false;
    const double v = node.NodeAttribute(name).trimmed().toDouble(&ok);
    return ok && std::isfinite(v) ? v : fallback;
}

// A cell of the saved file stays on its line and in its column.
QString flat(QString text)
{
    for (QChar& c : text)
        if (c == u'\t' || c == u'\r' || c == u'\n')
            c = u' ';
    return text;
}

} // namespace

CAlarmHistDlg::CAlarmHistDlg(const QString& templatePath, CDeviceMng* device, bool numericAlarmCodes,
    const AlarmHistoryPlaces& places, IServicePrompt& prompt, QWidget* parent,
    const AlarmHistorySettings& settings)
    : QDialog(parent)
    , m_device(device)
    , m_numericCodes(numericAlarmCodes)
    , m_places(places)
    , m_prompt(prompt)
    , m_settings(settings)
{
    setWindowTitle(QStringLiteral("Alarm History"));
    setSizeGripEnabled(true);

    m_list = new QTableWidget(0, 0, this);
    m_list->verticalHeader()->hide();
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_print = new QPushButton(QStringLiteral("&Print"), this);
    m_save = new QPushButton(QStringLiteral("&Save to file"), this);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    connect(m_print, &QPushButton::clicked, this, &CAlarmHistDlg::OnPrint);
    connect(m_save, &QPushButton::clicked, this, &CAlarmHistDlg::OnSave);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_print);
    buttons->addWidget(m_save);
    buttons->addStretch();
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list);
    layout->addLayout(buttons);
    resize(600, 400);

    // The Tool flag makes the label a window of its own, which ShowWait places in screen
    // coordinates; the dialog is still its parent and deletes it.
    m_wait = new QLabel(this, Qt::Tool | Qt::FramelessWindowHint);
    static_cast<QLabel*>(m_wait)->setMargin(16);
    m_wait->hide();

    // A template that does not load leaves the history without columns;
    // the upload then says that $AHA is missing.
    if (!templatePath.isEmpty() && !m_template.Load(templatePath))
        TraceF(TraceBase, QStringLiteral("Alarm history: %1"), m_template.LastError());
    if (!m_template.IsEmpty()) {
        for (const CZelXmlNode& alarm : m_template.SelectNodes(QStringLiteral("//alarm[@code]"))) {
            // Codes that are no integers are skipped, and the first of several entries with the
            // same code wins.
            bool ok = false;
            const qint64 code = alarm.NodeAttribute("code").trimmed().toLongLong(&ok);
            if (ok && !m_alarmTexts.contains(code))
                m_alarmTexts.insert(code, alarm.NodeAttribute("descr"));
        }
    }
}

CAlarmHistDlg::~CAlarmHistDlg() = default;

QString CAlarmHistDlg::Text(unsigned id) const
{
    const QString text = GetResourceString(id);
    return text.isEmpty() ? builtIn(id) : text;
}

QString CAlarmHistDlg::Caption() const
{
    return Text(IDS_APP_TITLE);
}

void CAlarmHistDlg::ShowWait(unsigned id)
{
    static_cast<QLabel*>(m_wait)->setText(Text(id));
    // The label must have its new size before the centring below, which uses its rectangle.
    m_wait->adjustSize();
    const QRect screen = this->screen() ? this->screen()->geometry() : QRect();
    m_wait->move(screen.center() - m_wait->rect().center());
    m_wait->show();
}

void CAlarmHistDlg::HideWait()
{
    m_wait->hide();
}

void CAlarmHistDlg::AddColumn(const QString& title)
{
    // Titles are appended together with the table's columns, so an index means the same in
    // m_titles and in m_list; CellText relies on this.
    const int column = m_list->columnCount();
    m_list->insertColumn(column);
    m_list->setHorizontalHeaderItem(column, new QTableWidgetItem(title));
    m_titles << title;
}

void CAlarmHistDlg::Init()
{
    // Columns come before the upload, which refuses to run without the alarm column and addresses
    // its cells by column number. They are built even when the places are undefined, so the table
    // then shows titles without rows.
    ShowWait(faultlog::IDS_HIST_UPLOADING);
    BuildColumns();
    if (!m_places.defined)
        m_prompt.MessageBox(Caption(), Text(faultlog::IDS_HIST_IPA_UNDEFINED), ServiceIcon::Error);
    else
        Upload();
    m_list->resizeColumnsToContents();
    HideWait();
}

void CAlarmHistDlg::BuildColumns()
{
    // The order is fixed: the index is column 0, $AHA column 1, and $AH0, $AH1 and so on follow
    // from column 2. Upload fills the cells by these numbers.
    AddColumn(Text(faultlog::IDS_HIST_IDX));
    if (m_template.IsEmpty())
        return;
    CZelXmlNode aha;
    if (m_template.GoToXPath(QStringLiteral("//par[@name='$AHA']"), aha) == 0) {
        // The rows carry the alarm whatever the title says: an empty title
        // gets a name of its own instead of losing the column.
        const QString title = aha.NodeAttribute("descr");
        AddColumn(title.isEmpty() ? Text(faultlog::IDS_HIST_ALARM_COLUMN) : title);
        m_hasAlarmColumn = true;
        // A missing or unreadable "ipa" gives -1, which Upload takes as no offset and leaves the
        // alarm cells empty.
        m_alarmOffset = intAttribute(aha, "ipa", -1);
    }
    // The numbering must have no holes: with $AH0, $AH1 and $AH3 in the template, only the first
    // two become columns. An empty "descr" ends the list in the same way.
    for (int n = 0;; ++n) {
        CZelXmlNode par;
        if (m_template.GoToXPath(QStringLiteral("//par[@name='$AH%1']").arg(n), par) != 0)
            break;
        const QString title = par.NodeAttribute("descr");
        if (title.isEmpty())
            break;
        AlarmHistoryColumn column;
        column.title = title;
        column.offset = intAttribute(par, "ipa", -1);
        column.fieldType = HistoryTypeCode(par.NodeAttribute("typetarg"));
        column.offs = intAttribute(par, "offs", 0);
        column.scale = realAttribute(par, "scale", 1);
        column.displayType = HistoryTypeCode(par.NodeAttribute("typepar"));
        column.form = par.NodeAttribute("form");
        column.Prepare();
        m_columns.push_back(column);
        AddColumn(title);
    }
}

void CAlarmHistDlg::Upload()
{
    // Two parameters give the start address and the length of the history; the records behind them
    // are then read through the boot-loader packets of EjdProtocol. Each failure shows a message
    // and returns before the table gets any rows.
    if (!m_hasAlarmColumn) {
        m_prompt.MessageBox(Caption(), Text(faultlog::IDS_HIST_NO_AHA), ServiceIcon::Error);
        return;
    }
    if (!m_device)
        return;
    const auto readFailed = [&](const char* name, int ipa) {
        QString text = Text(faultlog::IDS_HIST_READ_FAILED);
        // The placeholder is replaced by hand because the text uses "%s", which QString::arg does
        // not know. A resource text without it is shown as it stands.
        const qsizetype at = text.indexOf(QLatin1String("%s"));
        const QString what = QStringLiteral("%1 (parameter %2)").arg(QLatin1String(name)).arg(ipa);
        if (at >= 0)
            text.replace(at, 2, what);
        m_prompt.MessageBox(Caption(), text, ServiceIcon::Error);
    };
    // The caller's log setting is put back before the values are judged, so none of the returns
    // below can leave the log off. GetSuccess is asked right after each read, before another
    // request can replace its answer.
    const bool msgOn = m_device->GetMsgOn();
    m_device->SetMsgOn(false);
    const Variant startValue = m_device->GetPar(m_places.start, VT_UI4);
    const bool startRead = m_device->GetSuccess();
    const Variant countValue = startRead ? m_device->GetPar(m_places.count, VT_I2) : Variant();
    const bool countRead = startRead && m_device->GetSuccess();
    m_device->SetMsgOn(msgOn);
    bool ok = false;
    const double start = startValue.toDouble(&ok);
    // The upper limit is the largest 32-bit value, so the start address fits the uint32_t it is
    // cast to below.
    if (!startRead || !ok || start < 0 || start > 4294967295.0) {
        readFailed("ALAHIS", m_places.startIpa);
        return;
    }
    const double count = countValue.toDouble(&ok);
    // The count must be a whole number, and the limit of 1e9 keeps it inside an int. Negative
    // counts pass here and go to UploadAlarmHistory with their sign.
    if (!countRead || !ok || count != std::trunc(count) || std::abs(count) > 1e9) {
        readFailed("HISLEN", m_places.countIpa);
        return;
    }

    EjdProtocol protocol(m_device);
    protocol.SetMsgOn(false);
    const AlarmHistoryUpload up
        = UploadAlarmHistory(protocol, static_cast<uint32_t>(start), static_cast<int>(count));
    // Switched on again before the result is looked at, so this happens after a failed upload too.
    protocol.SetMsgOn(true);
    if (!up.ok) {
        m_prompt.MessageBox(Caption(), up.error, ServiceIcon::Error);
        return;
    }

    // The division drops an incomplete record at the end, so every row has its full RecordSize
    // bytes to read from.
    const int records = static_cast<int>(up.records.size() / AlarmHistoryColumn::RecordSize);
    m_list->setRowCount(records);
    for (int r = 0; r < records; ++r) {
        const auto* record
            = reinterpret_cast<const uint8_t*>(up.records.constData()) + r * AlarmHistoryColumn::RecordSize;
        m_list->setItem(r, 0, new QTableWidgetItem(QString::number(r)));
        // The alarm word, like every field, is read only inside its record.
        QString alarm;
        // The word takes four bytes, so RecordSize - 4 is the last offset at which it still ends
        // inside the record.
        if (m_alarmOffset >= 0 && m_alarmOffset <= AlarmHistoryColumn::RecordSize - 4) {
            // Put together byte by byte, lowest first, so neither alignment nor the host's byte
            // order matters: 01h 02h 00h 00h gives 0201h.
            const uint8_t* p = record + m_alarmOffset;
            alarm = AlarmText(
                uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24));
        }
        m_list->setItem(r, 1, new QTableWidgetItem(alarm));
        for (size_t c = 0; c < m_columns.size(); ++c)
            m_list->setItem(r, 2 + static_cast<int>(c), new QTableWidgetItem(m_columns[c].Cell(record)));
    }
}

QString CAlarmHistDlg::AlarmText(uint32_t word) const
{
    // With numeric codes the word itself is the code. Otherwise it is a set of bits, and the
    // lowest one set gives the code, counted from 1: 14h has bits 2 and 4 set, so the text of code
    // 3 is shown and bit 4 goes unmentioned.
    qint64 code = 0;
    if (m_numericCodes) {
        code = word;
    } else {
        // This must precede the search below, which relies on finding a set bit before the shift
        // reaches 32.
        if (word == 0)
            return Text(faultlog::IDS_HIST_NO_ALARMS);
        int bit = 0;
        while (!(word & (1u << bit)))
            ++bit;
        code = bit + 1;
    }
    // An unknown code and a template entry with an empty description both end in text 106.
    const QString text = m_alarmTexts.value(code);
    return text.isEmpty() ? Text(106) : text;
}

int CAlarmHistDlg::RowCount() const
{
    return m_list->rowCount();
}

QString CAlarmHistDlg::CellText(int row, int column) const
{
    // Positions outside the table and cells without an item give an empty string, so callers need
    // no checks of their own.
    if (column < 0 || column >= ColumnCount())
        return {};
    if (row == -1)
        return m_titles[column];
    if (row < 0 || row >= m_list->rowCount())
        return {};
    const QTableWidgetItem* item = m_list->item(row, column);
    return item ? item->text() : QString();
}

QString CAlarmHistDlg::TimeStamp(const QDateTime& now)
{
    return now.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" UTC");
}

QByteArray CAlarmHistDlg::FileText(const QDateTime& now) const
{
    // The layout is the title with the time, an empty line, the column titles, another empty line,
    // then one line a row. A tab follows each cell, the last one included, so the titles of two
    // columns read "Idx", tab, "Alarm", tab.
    const QString crlf = QStringLiteral("\r\n");
    QString out = Text(faultlog::IDS_HIST_TITLE) + QStringLiteral("\t\t\t\t") + TimeStamp(now) + crlf + crlf;
    for (int row = -1; row < RowCount(); ++row) {
        for (int column = 0; column < ColumnCount(); ++column)
            out += flat(CellText(row, column)) + u'\t';
        out += crlf;
        if (row == -1)
            out += crlf;
    }
    return out.toUtf8();
}

void CAlarmHistDlg::OnSave()
{
    QString path;
    if (m_settings.saveFileName) {
        path = m_settings.saveFileName(this);
    } else {
        // The file dialog asks before it overwrites.
        path = QFileDialog::getSaveFileName(this, QString(), QString(), Text(faultlog::IDS_HIST_FILTER));
    }
    // An empty path means that the choice was cancelled: nothing is written and no message
    // appears.
    if (path.isEmpty())
        return;
    ShowWait(faultlog::IDS_HIST_WRITING);
    QString error;
    const bool written = WriteFileAtomically(path, FileText(QDateTime::currentDateTimeUtc()), &error);
    // The wait text goes before either message box opens, so it does not stay on the screen behind
    // the question of success or failure.
    HideWait();
    if (!written) {
        m_prompt.MessageBox(Caption(), Text(faultlog::IDS_HIST_OPEN_FAILED) + QStringLiteral("\n") + error,
            ServiceIcon::Error);
        return;
    }
    m_prompt.MessageBox(Caption(), Text(faultlog::IDS_HIST_WRITTEN), ServiceIcon::None);
}

void CAlarmHistDlg::OnPrint()
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setFromTo(1, 999);
    bool chosen = false;
    // A chooser from the settings takes the place of the print dialog; it sets up the same printer
    // object and returns whether to go on.
    if (m_settings.choosePrinter) {
        chosen = m_settings.choosePrinter(printer, this);
    } else {
        QPrintDialog dialog(&printer, this);
        dialog.setMinMax(1, 999);
        chosen = dialog.exec() == QDialog::Accepted;
    }
    if (chosen)
        PrintOn(printer);
}

bool CAlarmHistDlg::PrintOn(QPrinter& printer)
{
    // Returns false only when the user declines to print a table that is too wide. A printer that
    // does not start gives true, its message having been shown here.
    const int width = printer.width();
    const int height = printer.height();
    // Margins and column gap follow the page size: a width of 4800 gives a left margin of 240 and
    // a gap of 60.
    const int left = width / 20;
    const int top = height / 20;
    const int gap = width / 80;
    QFont font(QStringLiteral("Arial"), 8);
    // Measured for the printer, since its resolution differs from the screen's and the positions
    // below are in its units.
    const QFontMetrics metrics(font, &printer);

    // Columns measured on this printer, afresh for every print: another
    // printer has other metrics.
    std::vector<int> positions;
    int x = left;
    for (int column = 0; column < ColumnCount(); ++column) {
        positions.push_back(x);
        int columnWidth = 0;
        for (int row = -1; row < RowCount(); ++row) {
            const int textWidth = metrics.horizontalAdvance(CellText(row, column));
            // A column widens only when a text comes within 4 units of its end. With a gap of 60,
            // a text of 100 gives 160, one of 150 leaves that as it is, and one of 157 makes it
            // 217.
            if (columnWidth < textWidth + 4)
                columnWidth = textWidth + gap;
        }
        x += columnWidth;
    }
    // Here x is the end of the last column, its gap included. The question comes before the
    // painter starts, so declining leaves no print job behind.
    if (x > width && !m_prompt.Question(Caption(), Text(faultlog::IDS_HIST_TOO_WIDE), ServiceIcon::Warning))
        return false;

    ShowWait(faultlog::IDS_HIST_PRINTING);
    printer.setDocName(Text(faultlog::IDS_HIST_DOCUMENT));
    QPainter painter;
    if (!painter.begin(&printer)) {
        HideWait();
        m_prompt.MessageBox(Caption(),
            Text(faultlog::IDS_HIST_DOCUMENT) + QStringLiteral(": ")
                + QStringLiteral("the printer could not be started"),
            ServiceIcon::Error);
        return true;
    }
    painter.setFont(font);
    const int lineHeight = metrics.boundingRect(QStringLiteral("Xy")).height();
    // A quarter of the line height is added as spacing: a height of 40 gives a step of 50.
    const int step = lineHeight + lineHeight / 4;
    const QString stamp = TimeStamp(QDateTime::currentDateTimeUtc());
    const int right = width - left;
    // Here y is the top of the line, whereas drawText wants the baseline, hence the added ascent.
    // Row -1 prints the column titles.
    const auto line = [&](int y, int row) {
        for (int column = 0; column < ColumnCount(); ++column)
            painter.drawText(
                positions[static_cast<size_t>(column)], y + metrics.ascent(), CellText(row, column));
    };
    // The title and the header on every page, then as many rows as fit
    // above the bottom margin; at least one row a page, so that a page
    // too small for more still ends.
    int row = 0;
    // The body runs before the test, so an empty history still prints one page with the title and
    // the header.
    do {
        const int first = positions.empty() ? left : positions.front();
        painter.drawText(first, top + metrics.ascent(), Text(faultlog::IDS_HIST_TITLE));
        painter.drawText(right - metrics.horizontalAdvance(stamp), top + metrics.ascent(), stamp);
        // With top 100 and step 50 the title is at 100, the header at 200, the rule at 250 and the
        // first row at 275.
        int y = top + 2 * step;
        line(y, -1);
        y += step;
        painter.drawLine(first, y, right, y);
        y += step / 2;
        int onPage = 0;
        // A row goes on this page only if its whole step ends above the bottom margin. Continuing
        // the example with a height of 2000, y may reach 1850, which makes 32 rows a page.
        while (row < RowCount() && (onPage == 0 || y + step <= height - top)) {
            line(y, row);
            y += step;
            ++row;
            ++onPage;
        }
        // A new page is started only while rows remain, so the print does not end with an empty
        // sheet.
        if (row < RowCount())
            printer.newPage();
    } while (row < RowCount());
    painter.end();
    HideWait();
    return true;
}
