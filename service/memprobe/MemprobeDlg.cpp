/*
 * Runs typed memory commands against a drive and shows each outcome as text in one output box.
 * Init opens the device and then builds the target protocol on top of it. Execute parses the
 * command line, calls the protocol and replaces the box's content with a dump or a message. If
 * Init has not succeeded there is no protocol, and a well-formed command then ends in the failure
 * text. The radio buttons are read at the moment a dump is formatted, so changing them does not
 * alter a dump already shown.
 */
#include "service/memprobe/MemprobeDlg.h"

#include "device/DeviceMng.h"
#include "platform/ResourceString.h"
#include "service/TargetProtocol.h"
#include "service/memprobe/MemprobeCommand.h"

#include <QButtonGroup>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// Fallback texts for when the string table yields nothing. An id that is not listed gives an empty
// string, so a new id needs a case here as well.
QString builtIn(unsigned id)
{
    switch (id) {
    case memprobe::IDS_ABOUTBOX:
        return QStringLiteral("&Informazioni su Memprobe...");
    case memprobe::IDS_INVALID_COMMAND:
        return QStringLiteral("Invalid command");
    case memprobe::IDS_INVALID_LENGTH:
        return QStringLiteral("Invalid lenght");
    case memprobe::IDS_COMMAND_FAILED:
        return QStringLiteral("Command failed");
    case memprobe::IDS_DATA_WRITTEN:
        return QStringLiteral("Data succesfully written");
    case memprobe::IDS_SECTOR_ERASED:
        return QStringLiteral("Flash sector erased");
    default:
        return QString();
    }
}

constexpr const char* kHelp = "  Commands:\n\n"
                              "  R <addr> <len>\t\t\t(read memo)\n"
                              "  W <addr> <byte 1>...<byte n>\t(write memo)\n"
                              "  E <block addr>\t\t\t(erase flash)\n"
                              "  F <addr> <byte 1>...<byte n>\t(write flash)";

} // namespace

CMemprobeDlg::CMemprobeDlg(
    const QString& target, const QString& connection, IServicePrompt& prompt, QWidget* parent)
    : QDialog(parent)
    , m_prompt(prompt)
    , m_connection(connection)
    , m_family(FamilyOfTarget(target))
{
    setWindowTitle(QStringLiteral("Debug and Diagnostics"));
    setWindowIcon(style()->standardIcon(QStyle::SP_ComputerIcon));

    m_command = new QLineEdit(this);
    m_output = new QPlainTextEdit(this);
    m_output->setReadOnly(true);
    m_output->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_output->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_execute = new QPushButton(QStringLiteral("&Execute"), this);
    m_execute->setDefault(true);
    m_execute->setAutoDefault(true);
    auto* done = new QPushButton(QStringLiteral("Done"), this);
    auto* about = new QPushButton(Text(memprobe::IDS_ABOUTBOX), this);

    // Radio buttons exclude each other among siblings of one parent. The two group boxes therefore
    // keep the radix and the width as separate choices.
    auto* radixBox = new QGroupBox(this);
    m_decimal = new QRadioButton(QStringLiteral("&Decimal"), radixBox);
    m_hexadecimal = new QRadioButton(QStringLiteral("&Hexadecimal"), radixBox);
    m_hexadecimal->setChecked(true);
    auto* radixLayout = new QVBoxLayout(radixBox);
    radixLayout->addWidget(m_decimal);
    radixLayout->addWidget(m_hexadecimal);
    auto* widthBox = new QGroupBox(this);
    auto* widthLayout = new QVBoxLayout(widthBox);
    const char* widths[] = { "8 bit", "16 bit", "32 bit" };
    for (int i = 0; i < 3; ++i) {
        // The index equals the value of memprobe::Width; Execute and WidthButton rely on this
        // order.
        m_width[i] = new QRadioButton(QLatin1String(widths[i]), widthBox);
        widthLayout->addWidget(m_width[i]);
    }
    m_width[0]->setChecked(true);

    auto* help = new QLabel(QLatin1String(kHelp), this);
    // The angle brackets in kHelp must show as typed. With automatic format detection the label
    // could take them for markup.
    help->setTextFormat(Qt::PlainText);

    auto* commandRow = new QHBoxLayout;
    commandRow->addWidget(new QLabel(QStringLiteral("Command:"), this));
    commandRow->addWidget(m_command, 1);
    commandRow->addWidget(m_execute);
    auto* side = new QVBoxLayout;
    side->addWidget(radixBox);
    side->addWidget(widthBox);
    side->addStretch();
    side->addWidget(about);
    side->addWidget(done);
    auto* body = new QHBoxLayout;
    body->addWidget(m_output, 1);
    body->addLayout(side);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(commandRow);
    layout->addLayout(body, 1);
    layout->addWidget(help);
    resize(620, 420);

    connect(m_execute, &QPushButton::clicked, this, &CMemprobeDlg::Execute);
    connect(m_command, &QLineEdit::returnPressed, this, &CMemprobeDlg::Execute);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    connect(about, &QPushButton::clicked, this, &CMemprobeDlg::OnAbout);
}

CMemprobeDlg::~CMemprobeDlg()
{
    // The protocol stands on the device: it goes first.
    m_protocol.reset();
    // The device is null when Init was never called.
    if (m_device)
        m_device->Close();
}

QString CMemprobeDlg::Text(unsigned id) const
{
    // The string table comes first, so its text replaces the built-in one wherever it is not
    // empty.
    const QString text = GetResourceString(id);
    return text.isEmpty() ? builtIn(id) : text;
}

bool CMemprobeDlg::Init()
{
    m_output->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_device = std::make_unique<CDeviceMng>(false, nullptr);
    // Set before Open, so that it already holds during the connection attempt; a failure is
    // reported through the prompt below.
    m_device->SetMsgOn(false);
    // Open is tried only on a device that reports ready. On failure m_device stays set and
    // m_protocol stays null, which the destructor and Execute both allow for.
    if (!m_device->IsReady() || !m_device->Open(m_connection)) {
        m_prompt.MessageBox(QStringLiteral("Memprobe"), QStringLiteral("Can not connect: ") + m_connection,
            ServiceIcon::None);
        return false;
    }
    // No load connection, no synchronisation settings: an Iqf target takes
    // the default load connection on the dialog's port.
    m_protocol = CreateTargetProtocol(m_family, m_device.get());
    m_protocol->SetMsgOn(false);
    return true;
}

void CMemprobeDlg::Execute()
{
    using namespace memprobe;
    // Cleared before parsing, so an empty command leaves an empty box and no old result stays
    // beside a new command.
    m_output->clear();
    const Command c = ParseCommand(m_command->text());
    if (c.kind == CommandKind::Empty)
        return;
    QString out;
    switch (c.kind) {
    case CommandKind::Read: {
        // ParseCommand has turned lengths of 128 and more into InvalidLength, so c.length bytes
        // fit this buffer. Raising the parser's limit without the buffer would break that.
        uint8_t buffer[kReadBufferSize] = {};
        if (m_protocol && m_protocol->ReadMemory(c.address, c.length, buffer)) {
            // Anything but a checked 32-bit or 16-bit button counts as 8 bits.
            const Width width = m_width[2]->isChecked() ? Width::Bits32
                : m_width[1]->isChecked()               ? Width::Bits16
                                                        : Width::Bits8;
            out = FormatDump(buffer, c.address, c.length, width, m_hexadecimal->isChecked()).join(u'\n');
        } else {
            out = Text(IDS_COMMAND_FAILED);
        }
        break;
    }
    case CommandKind::Write:
    case CommandKind::Flash: {
        // The parser lets through 1 to 17 bytes, so the narrowing loses nothing.
        const uint16_t n = static_cast<uint16_t>(c.bytes.size());
        // Write and Flash share this path because they differ only in the protocol call. Without a
        // protocol the && stops before either call and the result is a failure.
        const bool ok = m_protocol
            && (c.kind == CommandKind::Write ? m_protocol->WriteMemory(c.address, n, c.bytes.data())
                                             : m_protocol->WriteFlash(c.address, n, c.bytes.data()));
        out = Text(ok ? IDS_DATA_WRITTEN : IDS_COMMAND_FAILED);
        break;
    }
    case CommandKind::Erase:
        // The address goes to the protocol as typed; no check that it starts a block is made here.
        out = Text(m_protocol && m_protocol->EraseFlash(c.address) ? IDS_SECTOR_ERASED : IDS_COMMAND_FAILED);
        break;
    case CommandKind::InvalidLength:
        out = Text(IDS_INVALID_LENGTH);
        break;
    // Empty has returned above; it is listed so that the switch names every command kind.
    case CommandKind::Invalid:
    case CommandKind::Empty:
        out = Text(IDS_INVALID_COMMAND);
        break;
    }
    m_output->setPlainText(out);
}

void CMemprobeDlg::OnAbout()
{
    m_prompt.About(QStringLiteral("Informazioni su Memprobe"),
        QStringLiteral("Memprobe Version 1.0\nCopyright (C) Ulvek. All rights reserved."));
}
