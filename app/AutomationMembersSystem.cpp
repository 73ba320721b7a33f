// Automation members: program, system services and dialogs.
#include "app/ChildProcesses.h"
#include "app/DictionaryMng.h"
#include "app/QVNInterface.h"
#include "app/QVNomiraApp.h"
#include "document/QVNomiraDoc.h"
#include "platform/Base64.h"
#include "platform/Path.h"
#include "platform/Profile.h"
#include "platform/SafeFile.h"
#include "platform/Trace.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <sys/utsname.h>

using namespace automation;
using ulvek::script::E_FAIL;
using ulvek::script::S_FALSE;
using ulvek::script::S_OK;

namespace {

// Files larger than this are refused: their text would not fit in one bus
// message, and a reply over the limit costs the connection.
constexpr qint64 kMaxBase64File = 64 * 1024 * 1024;

} // namespace

// Gives an empty string, still with S_OK, when the object was made without a program.
HRESULT CQVNInterface::GetApplicationPath(Call& call)
{
    call.result = m_app ? m_app->GetApplicationPath() : QString();
    return S_OK;
}

HRESULT CQVNInterface::ProgramVersion(Call& call)
{
    call.result = m_app ? m_app->GetProductVersion() : QString();
    return S_OK;
}

// Starts a program and answers through the result, since each path returns S_OK. The result is the
// process id when the caller does not wait, the exit code when it does, and 0xFFFFFFFF when
// nothing was started.
HRESULT CQVNInterface::ExeCommand(Call& call)
{
    const QStringList argv = childproc::SplitCommandLine(call.text(0));
    const bool wait = call.args[1].boolVal() != VARIANT_FALSE;
    // Set before the first return, so an empty command line and a failed start both leave the
    // failure value.
    call.result = uint32_t(0xFFFFFFFFu);
    if (argv.isEmpty())
        return S_OK;
    const QString folder = m_doc ? m_doc->GetTemplateLocation().PathNoEnd() : QString();
    QStringList resolved = argv;
    // The first word is replaced by the program file found for it, with the template folder passed
    // as a place to look. Without a document that folder is empty. The trace below still names the
    // word the caller gave.
    resolved[0] = childproc::FindProgram(argv.front(), folder);
    QString why;
    const int64_t pid = resolved[0].isEmpty() ? -1 : childproc::Start(resolved, &why);
    if (pid < 0) {
        TraceF(TraceAutomation, QStringLiteral("ExeCommand: cannot start %1: %2"), argv.front(),
            why.isEmpty() ? QStringLiteral("no such program") : why);
        return S_OK;
    }
    if (!wait) {
        call.result = uint32_t(pid);
        return S_OK;
    }
    // An exit code of 3 comes out as 3. The starting value -1 comes out as 4294967295, the same
    // number a failed start gives.
    int code = -1;
    childproc::Wait(pid, code);
    call.result = uint32_t(code);
    return S_OK;
}

// Takes the process id that ExeCommand gave when told not to wait. The status tells whether the
// wait worked: S_FALSE means that it did not, and the result is then no exit code to rely on.
HRESULT CQVNInterface::WaitProcessEnd(Call& call)
{
    int code = -1;
    const bool ok = childproc::Wait(int64_t(call.args[0].ui4()), code);
    call.result = uint32_t(code);
    return ok ? S_OK : S_FALSE;
}

HRESULT CQVNInterface::Sleep(Call& call)
{
    Variant ms;
    if (!call.args[0].changeType(VT_UI4, ms))
        return ulvek::script::DISP_E_TYPEMISMATCH;
    // Blocks the calling thread for the whole time. No events are handled here, so a wait dialog
    // neither repaints nor notices its button during the sleep.
    QThread::msleep(ms.ui4());
    return S_OK;
}

// Knows one class under two names, with and without the version suffix, in either letter case.
// Another name gives S_FALSE and leaves the result unset.
HRESULT CQVNInterface::CreateAutoObject(Call& call)
{
    const QString name = call.text(0);
    if (name.compare(QLatin1String("Ulvek_Nomira.UlvnInterface"), Qt::CaseInsensitive) != 0
        && name.compare(QLatin1String("Ulvek_Nomira.UlvnInterface.1"), Qt::CaseInsensitive) != 0)
        return S_FALSE;
    // The new object shares the program and the prompt with this one but is a separate object with
    // its own error number and wait dialog.
    auto object = std::make_shared<CQVNInterface>(m_app, nullptr);
    object->SetPrompt(m_prompt);
    call.result = Variant::fromObject(object);
    return S_OK;
}

// Serves both directions of a property: isPut() tells a write from a read. An empty section name
// stands for "HTML" in both, so a value written without a section is read back without one.
HRESULT CQVNInterface::RegistryKey(Call& call)
{
    const QString key = call.text(0);
    QString section = call.text(1);
    if (section.isEmpty())
        section = QStringLiteral("HTML");
    if (!call.isPut()) {
        // A missing key reads as an empty string with S_OK, so a caller cannot tell it from a key
        // stored empty.
        call.result = AppProfile().getString(section, key, QString());
        return S_OK;
    }
    // The profile refuses what an INI line cannot hold, and may fail to save.
    return AppProfile().writeString(section, key, call.value().toString()) ? S_OK : E_FAIL;
}

HRESULT CQVNInterface::GetDWORDRegKey(Call& call)
{
    // There is no machine registry: every key is missing.
    call.result = uint32_t(0xFFFFFFFFu);
    // The status is success all the same, so callers have to look at the value to see that the key
    // is missing.
    return S_OK;
}

HRESULT CQVNInterface::GetWindowsVersion(Call& call)
{
    utsname u {};
    int major = 0, minor = 0, patch = 0;
    // Reads the leading numbers of the kernel release and ignores the rest: "6.8.0-45-generic"
    // gives 6.8.0. Parts that cannot be read stay 0, so "6.8-rc1" also gives 6.8.0.
    if (uname(&u) == 0)
        std::sscanf(u.release, "%d.%d.%d", &major, &minor, &patch);
    call.result = QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(patch);
    return S_OK;
}

HRESULT CQVNInterface::LanguageCode(Call& call)
{
    const QString code = m_app ? m_app->GetLangCode() : QString();
    call.result = code.isEmpty() ? QStringLiteral("EN") : code;
    return S_OK;
}

// Works in two ways by the argument's type. A string is looked up in the dictionary, and another
// value is turned into a number and used as a string id.
HRESULT CQVNInterface::Translate(Call& call)
{
    const Variant& v = call.args[0];
    if (v.vt() == VT_BSTR) {
        const CDictionaryMng* dict = m_app ? m_app->GetDictionary() : nullptr;
        QString text;
        // Text without a translation comes back unchanged, as it does when there is no program or
        // no dictionary.
        call.result = dict && dict->Translate(v.bstr(), text) ? text : v.bstr();
        return S_OK;
    }
    Variant id;
    if (!v.changeType(VT_UI4, id)) {
        call.result = QStringLiteral("????");
        return S_OK;
    }
    call.result = m_app ? m_app->LoadTranslatedString(id.ui4()) : QString();
    return S_OK;
}

HRESULT CQVNInterface::EncodeFileToBase64(Call& call)
{
    const QString name = call.text(0);
    if (name.isEmpty())
        return E_FAIL;
    const std::optional<QString> path = pathutil::resolve(QString(), name, { false, false });
    if (!path)
        return E_FAIL;
    QFile f(*path);
    // This check refuses a large file before any of it is read into memory.
    if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxBase64File)
        return E_FAIL;
    // Asks for one byte more than the limit because size() is not the last word: a file can grow
    // after the check, and those under /proc report 0. If that extra byte arrives, the file is too
    // large.
    const QByteArray data = f.read(kMaxBase64File + 1);
    if (data.size() > kMaxBase64File || f.error() != QFile::NoError)
        return E_FAIL;
    call.result = encodeBase64(data);
    return S_OK;
}

HRESULT CQVNInterface::DecodeBase64ToFile(Call& call)
{
    const QString text = call.text(0);
    const QString name = call.text(1);
    if (text.isEmpty() || name.isEmpty())
        return E_FAIL;
    // Decoded whole before the file is touched: bad text leaves it as it was.
    const std::optional<QByteArray> data = decodeBase64(text);
    if (!data)
        return E_FAIL;
    const std::optional<QString> path = pathutil::resolve(QString(), name, { false, false });
    // The result becomes true after the write has succeeded; the failing paths leave it unset and
    // return E_FAIL.
    if (!path || !WriteFileAtomically(*path, *data))
        return E_FAIL;
    call.result = true;
    return S_OK;
}

// Passes an array on as it is, converting no element, and refuses a value that is not an array.
HRESULT CQVNInterface::ConvertToSafeArrayOfVariant(Call& call)
{
    const Variant& v = call.args[0];
    if (!v.isArray())
        return E_FAIL;
    call.result = v;
    return S_OK;
}

HRESULT CQVNInterface::SysError(Call& call)
{
    if (call.isPut()) {
        Variant v;
        // Converted into a separate variant first, so a value that is no number leaves the stored
        // one as it was.
        if (!call.value().changeType(VT_I4, v))
            return ulvek::script::DISP_E_TYPEMISMATCH;
        m_sysError = v.i4();
        return S_OK;
    }
    call.result = int32_t(m_sysError.load());
    return S_OK;
}

// ---- dialogs

HRESULT CQVNInterface::CreateWaitDlg(Call& call)
{
    // The replaced dialog closes (and gives back a frame it disabled).
    CloseWaitDialog();
    if (m_prompt)
        m_waitDlg = m_prompt->CreateWaitDialog(call.text(0), QString());
    return S_OK;
}

HRESULT CQVNInterface::CreateWaitDlgWithButton(Call& call)
{
    CloseWaitDialog();
    // Has to follow CloseWaitDialog(), which enables a frame that the previous dialog disabled; in
    // the other order the new dialog would be up over an enabled window. The flag records that
    // this object did the disabling.
    if (m_frame) {
        m_frame->EnableWindow(false);
        m_frameDisabled = true;
    }
    if (m_prompt)
        m_waitDlg = m_prompt->CreateWaitDialog(call.text(0), call.text(1));
    return S_OK;
}

// Without an open dialog this does nothing and still succeeds, so scripts may go on reporting
// progress after it was closed.
HRESULT CQVNInterface::UpdateWaitDlg(Call& call)
{
    if (m_waitDlg)
        m_waitDlg->SetText(call.text(0));
    return S_OK;
}

HRESULT CQVNInterface::DestroyWaitDlg(Call& call)
{
    (void)call;
    CloseWaitDialog();
    return S_OK;
}

// Meant to be polled: it runs the waiting events first, since a click is noticed only once its
// event is handled. If those events replaced the dialog, the answer is about the new one.
HRESULT CQVNInterface::IsWaitDlgButtonClicked(Call& call)
{
    if (!m_waitDlg)
        return E_FAIL;
    CQVNomiraApp::PumpMessages();
    // The pumped events may have closed or replaced the dialog.
    if (!m_waitDlg)
        return E_FAIL;
    call.result = m_waitDlg->ButtonClicked();
    return S_OK;
}

// A cancelled box, an empty title or prompt and a missing prompt seam all give an empty string
// with S_OK, just like a user who confirms an empty box.
HRESULT CQVNInterface::ShowInputDlg(Call& call)
{
    const QString title = call.text(0);
    const QString prompt = call.text(1);
    call.result = QString();
    if (title.isEmpty() || prompt.isEmpty() || !m_prompt)
        return S_OK;
    const std::optional<QString> text = m_prompt->InputBox(title, prompt, call.text(2), false);
    call.result = text.value_or(QString());
    return S_OK;
}

HRESULT CQVNInterface::ShowPasswordDlg(Call& call)
{
    const QString title = call.text(0);
    const QString prompt = call.text(1);
    call.result = QString();
    if (title.isEmpty() || prompt.isEmpty() || !m_prompt)
        return S_OK;
    // Differs from ShowInputDlg in passing true for the password flag and in offering no default
    // text.
    const std::optional<QString> text = m_prompt->InputBox(title, prompt, QString(), true);
    call.result = text.value_or(QString());
    return S_OK;
}

HRESULT CQVNInterface::ShowOpenFileDlg(Call& call)
{
    call.result = m_prompt ? m_prompt->OpenFileName(call.text(0), call.text(1)) : QString();
    return S_OK;
}

HRESULT CQVNInterface::OpenFolderDialog(Call& call)
{
    call.result = m_prompt ? m_prompt->FolderName(call.text(0)) : QString();
    return S_OK;
}
