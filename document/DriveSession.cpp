// CDriveSession: the drive connection, the communication lock, the system
// commands, status and alarm texts, load defaults, the firmware check and
// online mode.
#include "document/DriveSession.h"

#include "device/CommStringParser.h"
#include "device/DeviceMng.h"
#include "document/DocSeams.h"
#include "document/ValuePath.h"
#include "platform/Profile.h"
#include "platform/ProgramError.h"
#include "platform/Trace.h"
#include "platform/Xml.h"

#include <QDateTime>

namespace {

// Opens, shares and drops one communication device, and runs the status poll, the firmware check
// and the load-defaults command over it. Connect prepares a device privately, publishes it under
// the communication lock, selects the protocol's addresses and then marks the session connected.
// Users of the drive borrow the device between LockDevice and UnlockDevice, or by client name, and
// the pointer must not be kept past the unlock. The status read takes its command from a
// mutex-guarded copy, so a worker need not touch the fields that a connect rewrites. Script events
// can veto online mode and load defaults.
constexpr const char* kSource = "QV-NomiraDoc";

// The stop predicate of the calling worker thread (CDriveSession::WorkerScope).
thread_local const std::function<bool()>* t_workerStop = nullptr;

} // namespace

// Installs a stop predicate for lock waits on the calling thread. The thread-local holds a pointer
// into this object, so the scope has to stay where it was built, end on the same thread and
// outlive the waits made under it. Nested scopes must end in reverse order, because each puts back
// the predicate it found.
CDriveSession::WorkerScope::WorkerScope(std::function<bool()> stop)
    : stop_(std::move(stop))
    , previous_(t_workerStop)
{
    t_workerStop = &stop_;
}

CDriveSession::WorkerScope::~WorkerScope()
{
    t_workerStop = previous_;
}

// The constructing thread becomes the GUI thread for this session and its lock, which decides how
// Wait::Worker behaves in acquire. The event sink starts as the do-nothing object, so m_events can
// be called without a null check.
CDriveSession::CDriveSession(CParDatabase& db, IDocCommHost& host)
    : m_db(db)
    , m_host(host)
    , m_events(&NoValueScriptEvents())
    , m_guiThread(std::this_thread::get_id())
{
    m_lock.SetGuiThread(m_guiThread);
    m_lock.SetInteractiveWaitMs(GetProfileInt(
        QStringLiteral("Settings"), QStringLiteral("LockWaitMs"), CCommLock::kDefaultInteractiveWaitMs));
}

// Marks the session disconnected and lets client holds go before asking for the lock itself. With
// no device there is nothing to wait for. Otherwise the wait is bounded by the interactive time,
// so closing cannot hang on a stuck holder.
CDriveSession::~CDriveSession()
{
    m_connected = false;
    m_deviceStatusOk = false;
    m_lock.ReleaseAllClients();
    if (!m_device)
        return;
    if (m_lock.Lock(m_lock.InteractiveWaitMs())) {
        m_online = false;
        m_device.reset();
        m_lock.Unlock();
    } else {
        // A worker still uses the device: its owner broke the rule that
        // tasks are joined before the document dies. Deleting the device
        // under it would crash; leaving it is the lesser harm.
        ProgramError(kSource, __LINE__, QStringLiteral("comm device still locked at destruction"));
        (void)m_device.release();
    }
}

QString CDriveSession::text(unsigned id, const char* fallback) const
{
    return m_host.Translate(id, QString::fromUtf8(fallback));
}

void CDriveSession::commError(const QString& message)
{
    ViewHintData d;
    d.text = message;
    m_host.UpdateAllViews(HINT_COMM_ERROR_TEXT, d);
}

// Takes the error a script left pending and passes it to OnError. The result tells whether there
// was one, so callers can tell a veto with an error from a silent one.
bool CDriveSession::handleVeto()
{
    const int code = m_events->TakePendingError();
    if (code != 0)
        m_events->OnError(code);
    return code != 0;
}

// ---------------------------------------------------------------- lock

bool CDriveSession::acquire(Wait wait)
{
    switch (wait) {
    case Wait::Try:
        return m_lock.Lock(0);
    case Wait::Interactive:
        return m_lock.Lock(m_lock.InteractiveWaitMs());
    case Wait::Worker:
        // A worker-style wait made on the GUI thread is cut to the interactive time, since an
        // endless one would freeze the window.
        if (OnGuiThread())
            return m_lock.Lock(m_lock.InteractiveWaitMs());
        // With a WorkerScope active, the wait also ends when the predicate asks to stop, and
        // acquire then answers false as for a busy drive. Without a scope the worker waits for as
        // long as it takes.
        if (t_workerStop)
            return m_lock.LockUntil(*t_workerStop);
        return m_lock.Lock(CCommLock::kWaitForever);
    }
    return false;
}

// Null has two meanings, told apart by `busy`: true means the lock was not taken, false means
// there is no device. With unlockIfOff false the second case still holds the lock, so the caller
// must call UnlockDevice even though it got null. With unlockIfOff true a null result never leaves
// a hold behind.
CDeviceMng* CDriveSession::LockDevice(bool unlockIfOff, Wait wait, bool* busy)
{
    if (busy)
        *busy = false;
    ULVEK_TRACE(TraceComm, QStringLiteral("Locking comm device"));
    if (!acquire(wait)) {
        if (busy)
            *busy = true;
        ULVEK_TRACE(TraceComm, QStringLiteral("Comm device busy: lock not taken"));
        return nullptr;
    }
    ULVEK_TRACE(TraceComm, QStringLiteral("Locked comm device"));
    if (unlockIfOff && !m_device) {
        ULVEK_TRACE(TraceComm, QStringLiteral("Unlocking comm device because is off"));
        m_lock.Unlock();
        return nullptr;
    }
    return m_device.get();
}

void CDriveSession::UnlockDevice()
{
    ULVEK_TRACE(TraceComm, QStringLiteral("Unlocking comm device"));
    if (m_lock.Unlock())
        ULVEK_TRACE(TraceComm, QStringLiteral("Unlocked comm device"));
}

// Takes the lock in the name of a client, to be returned through UnlockDeviceForClient with the
// same name. Null with `busy` false means that no device exists but the client does hold the lock
// and still has to release it.
CDeviceMng* CDriveSession::LockDeviceForClient(const QString& client, bool* busy)
{
    if (busy)
        *busy = false;
    ULVEK_TRACE(TraceComm, QStringLiteral("Locking comm device for %1").arg(client));
    if (!m_lock.LockForClient(client, m_lock.InteractiveWaitMs())) {
        if (busy)
            *busy = true;
        return nullptr;
    }
    ULVEK_TRACE(TraceComm, QStringLiteral("Locked comm device"));
    return m_device.get();
}

bool CDriveSession::UnlockDeviceForClient(const QString& client)
{
    ULVEK_TRACE(TraceComm, QStringLiteral("Unlocking comm device for %1").arg(client));
    return m_lock.UnlockForClient(client);
}

// ---------------------------------------------------------------- connection

void CDriveSession::deleteDeviceLocked()
{
    m_online = false;
    m_device.reset();
}

// Deletes the device if the lock can be had and this is the outermost hold. False means that the
// device is still there. With no device it still takes the lock and answers true.
bool CDriveSession::dropDevice()
{
    if (!acquire(Wait::Interactive)) {
        ULVEK_TRACE(TraceComm, QStringLiteral("Comm device busy: not deleted"));
        return false;
    }
    // Only the outermost hold may delete the device: an inner one (a script
    // event of a read that runs under the lock) would pull it away from the
    // read that is using it.
    if (m_lock.HoldCount() > 1) {
        m_lock.Unlock();
        ProgramError(
            kSource, __LINE__, QStringLiteral("comm device in use: not deleted inside a locked operation"));
        return false;
    }
    deleteDeviceLocked();
    m_lock.Unlock();
    return true;
}

// Opens or closes the connection. Both status flags fall before anything can fail, so after a
// false result the session counts as not connected, even if an old device could not be deleted.
bool CDriveSession::Connect(bool on, bool showMessages, const QString& commString, bool fireScript)
{
    m_connected = false;
    m_deviceStatusOk = false;

    if (!on) {
        // Events first, with the lock free: a script may read the drive.
        if (fireScript)
            m_events->OnConnect(false);
        if (m_device)
            SetOnLineMode(false);
        // The device goes last, after the scripts have heard of the disconnect and online mode was
        // asked to end. A script that vetoes leaving online mode does not keep the device: a
        // successful drop clears m_online anyway.
        if (!dropDevice()) {
            if (showMessages)
                commError(text(IDS_DRIVE_BUSY, "The drive is busy: another operation holds the connection"));
            return false;
        }
        return true;
    }

    // An existing device is closed first, with messages and script events on whatever this call's
    // own arguments say. If it cannot be dropped, the new connection is not attempted.
    if (m_device && !Connect(false, true, {}, true))
        return false;

    auto device = std::make_unique<CDeviceMng>(false, nullptr);
    if (!device->IsReady()) {
        commError(text(IDS_DEVICE_FAILURE, "Communication server failure.\nUnable to create device"));
        return false;
    }
    // The string is remembered before the port is tried, so a failed attempt still leaves it as
    // the session's string.
    m_commString = commString.isEmpty() ? LoadCommConf() : commString;

    // The port is opened before the device is published: nobody waits on the
    // lock while a connection attempt runs into its time-out.
    device->Open(m_commString);
    device->SetMsgOn(false);
    if (!device->GetActive()) {
        if (showMessages)
            commError(text(IDS_PORT_FAILURE, "Communication server failure\nopening communication port")
                + u'\n' + device->GetOpenFailure());
        return false;
    }
    const QString protocol = device->GetProtocol();
    device->put_Feature(CDeviceMng::FeatureStringLittleEndian, Variant(m_db.GetStringLittleEndianess()));

    // If the lock is not free in time, the newly opened device was never published and is
    // destroyed with the local pointer on return.
    if (!acquire(Wait::Interactive)) {
        commError(text(IDS_DRIVE_BUSY, "The drive is busy: another operation holds the connection"));
        return false;
    }
    m_device = std::move(device);
    // Both tables take the addresses of the connected protocol, inside the
    // lock: readers address the drive through them.
    m_db.SelectParTable(true);
    m_db.SelectProtocol(protocol, m_protocolMode);
    m_modbus = protocol == QLatin1String("Modbus") || protocol == QLatin1String("ModbusTCP");
    // The status task reads as soon as it sees "connected": the commands of
    // this connection are published before that.
    LoadSystemCommands(protocol);
    m_connected = true;
    m_lock.Unlock();

    // Raised after the unlock, so that a script reading the drive from this event does not run
    // inside the connect's own hold.
    if (fireScript)
        m_events->OnConnect(true);
    return true;
}

// Unlike Connect(false), this raises the event even when there is no device, shows no busy message
// and returns no result.
void CDriveSession::Disconnect(bool fireScript)
{
    m_connected = false;
    m_deviceStatusOk = false;
    if (fireScript)
        m_events->OnConnect(false);
    if (!m_device)
        return;
    SetOnLineMode(false);
    dropDevice();
}

// The dialog runs with the communication lock free: it edits a copy of the
// string while the status task and the grid's refresh go on reading. The lock
// is taken only to take the copy and to apply the result.
void CDriveSession::ConfigureComm(bool allowProtocol)
{
    bool busy = false;
    CDeviceMng* dev = LockDevice(false, Wait::Interactive, &busy);
    if (busy)
        return;
    // The connected device's own string wins if it has one, else the session's. `dev` may be null
    // here with the lock held, which is why the unlock below is unconditional.
    const QString current = dev && !dev->GetConfString().isEmpty() ? dev->GetConfString() : m_commString;
    UnlockDevice();

    CDeviceMng editor(false, nullptr);
    editor.SetConfString(current);
    const bool accepted = editor.Config(allowProtocol);
    const QString edited = accepted ? editor.GetConfString(false) : current;
    // A cancelled dialog still raises OnConfigComm, with the unchanged string, and saves nothing.
    if (!accepted) {
        m_events->OnConfigComm(edited);
        return;
    }

    // The device is fetched again because it may have been replaced or deleted while the dialog
    // ran with the lock free. The earlier pointer must not be used.
    dev = LockDevice(false, Wait::Interactive, &busy);
    if (busy) {
        commError(text(IDS_DRIVE_BUSY, "The drive is busy: another operation holds the connection"));
        return;
    }
    SaveCommConf(edited, true);
    CCommStringParser parsed(edited);
    if (parsed.IsValid()) {
        WriteProfileString(QStringLiteral("Settings"), QStringLiteral("PortType_") + parsed.GetProtocol(),
            parsed.GetPortType());
        WriteProfileString(
            QStringLiteral("Settings"), QStringLiteral("Port_") + parsed.GetPortType(), parsed.GetPortName());
    }
    if (dev)
        dev->SetConfString(edited);
    if (!dev || dev->GetActive()) {
        UnlockDevice();
        m_events->OnConfigComm(edited);
        return;
    }
    // Accepted, and the connected device is no longer active.
    UnlockDevice();
    dropDevice();
    Connect(false, true, {}, true);
    commError(text(IDS_DEVICE_FAILURE, "Communication server failure.\nUnable to create device"));
}

// A script edits a target's string, also with a configuration open or a
// drive connected: the dialog runs on a temporary device and the answer is
// the script's to use (put CommString, Connect); the document's string and
// its connection stay as they are.
QString CDriveSession::EditCommString(const QString& textIn)
{
    // The given text has priority. Only an empty one falls back to the connection's string, then
    // to the session's. An empty result means that the dialog was cancelled or the drive was busy.
    QString current = textIn;
    if (current.isEmpty()) {
        // As ConfigureComm: the connection's string is copied under the
        // lock, the dialog runs without it.
        current = m_commString;
        if (m_device) {
            bool busy = false;
            CDeviceMng* dev = LockDevice(false, Wait::Interactive, &busy);
            if (busy)
                return {};
            if (dev && !dev->GetConfString().isEmpty())
                current = dev->GetConfString();
            UnlockDevice();
        }
    }
    CDeviceMng editor(false, nullptr);
    editor.SetConfString(current);
    return editor.Config(true) ? editor.GetConfString(false) : QString();
}

// With a profile name the string comes from that profile's settings section. Without one it comes
// from the given database, or the session's own when `db` is null.
QString CDriveSession::LoadCommConf(const QString& profileName, CParDatabase* db) const
{
    if (!profileName.isEmpty())
        return GetProfileString(QStringLiteral("Settings\\") + profileName, QStringLiteral("CommConf"));
    return (db ? db : &m_db)->GetConnection();
}

void CDriveSession::SaveCommConf(
    const QString& textIn, bool saveProfile, CParDatabase* db, const QString& profileName)
{
    if (textIn.isEmpty())
        return;
    m_commString = textIn;
    CParDatabase* d = db ? db : &m_db;
    if (!m_host.IsDocEmpty() && d->GetConnection().compare(textIn, Qt::CaseInsensitive) != 0) {
        d->SetConnection(textIn);
        m_host.SetModifiedFlag(true);
    }
    if (saveProfile && !profileName.isEmpty())
        WriteProfileString(QStringLiteral("Settings\\") + profileName, QStringLiteral("CommConf"), textIn);
    ApplyProtocolFromCommString();
    m_host.SetModifiedFlag(true);
}

bool CDriveSession::ApplyProtocolFromCommString()
{
    if (m_commString.isEmpty())
        return false;
    CCommStringParser parsed(m_commString);
    const QString protocol = parsed.GetProtocol();
    m_db.SelectParTable(true);
    m_db.SelectProtocol(protocol, m_protocolMode);
    m_modbus = protocol == QLatin1String("Modbus") || protocol == QLatin1String("ModbusTCP");
    return true;
}

// Parameter addresses depend on the mode as well as the protocol. A live connection is therefore
// closed and reopened with the same string, without asking for script events. Otherwise just the
// address tables are selected again.
void CDriveSession::SetProtocolMode(const QString& mode)
{
    if (mode == m_protocolMode)
        return;
    m_protocolMode = mode;
    if (m_connected) {
        Disconnect(false);
        Connect(true, false, m_commString, false);
    } else {
        ApplyProtocolFromCommString();
    }
}

void CDriveSession::ResetSystemCommands()
{
    m_polling = SysCmdAddr();
    m_alarms = SysCmdAddr();
    m_loadDef = SysCmdAddr();
    m_loadDefDeadline = 0;
    publishStatusSource();
}

void CDriveSession::SetAlarmHandler(const QString& name)
{
    m_alarmHandler = name;
    publishStatusSource();
}

// Copies the command to poll into m_statusSource, which the status read takes under the same
// mutex. POLLING has priority, and ALARMS is used when there is none. Call it after any change to
// either command or to the alarm handler, or the reader goes on with the old copy.
void CDriveSession::publishStatusSource()
{
    StatusSource source;
    const bool alarms = m_polling.IsNone();
    const SysCmdAddr& cmd = alarms ? m_alarms : m_polling;
    source.addr = cmd.addr;
    source.readType = cmd.readType;
    source.alarms = alarms;
    source.alarmHandler = m_alarmHandler;
    std::lock_guard<std::mutex> g(m_data);
    m_statusSource = std::move(source);
}

// Rebuilds the system commands for a protocol. The reset publishes an empty source first, so a
// status read in between finds no command instead of an address of the old protocol. The result
// speaks of LOADDEF alone: false does not mean that POLLING or ALARMS is missing.
bool CDriveSession::LoadSystemCommands(const QString& protocol)
{
    ResetSystemCommands();
    auto address = [&](const DBSYSCMD* c) { return m_db.GetCommAddr(c->ipa, protocol, m_protocolMode); };
    if (const DBSYSCMD* c = m_db.FindSysCmd(QStringLiteral("POLLING"))) {
        m_polling.addr = address(c);
        m_polling.ipa = c->ipa;
        m_polling.readType = valuepath::TypeToDeviceType(c->type);
    } else if (const DBSYSCMD* a = m_db.FindSysCmd(QStringLiteral("ALARMS"))) {
        m_alarms.addr = address(a);
        m_alarms.ipa = a->ipa;
        // The read type is taken from this value's type, so a value that cannot be converted is
        // replaced by a 16-bit zero to keep a numeric type for the poll.
        if (!valuepath::MakeVariantValue(m_alarms.value, a->type, a->val))
            m_alarms.value = Variant(static_cast<uint16_t>(0));
        m_alarms.readType = m_alarms.value.vt();
    }
    publishStatusSource();
    const DBSYSCMD* l = m_db.FindSysCmd(QStringLiteral("LOADDEF"));
    if (!l)
        return false;
    m_loadDef.addr = address(l);
    m_loadDef.ipa = l->ipa;
    valuepath::MakeVariantValue(m_loadDef.value, l->type, l->val);
    valuepath::MakeVariantValue(m_loadDef.doneValue, l->type, l->valDone);
    m_loadDef.waitMs = std::max(0, l->waitDone);
    return true;
}

// Asks the scripts before switching. The mode changes when no handler ran or the handler allowed
// it. The result is the mode now in force, not whether the call succeeded: a vetoed switch to
// offline answers true if the session was online.
bool CDriveSession::SetOnLineMode(bool mode)
{
    if (!m_device) {
        m_online = false;
        return false;
    }
    bool allow = true;
    const bool ran = m_events->OnOnLine(mode, allow);
    if (!ran || allow) {
        m_online = mode;
        m_host.UpdateAllViews(HINT_ONLINE_CHANGED, {});
    }
    return m_online;
}

// Compares the drive's firmware with the template and settles whether to stay connected. A failed
// scan or an unaccepted version asks the user, and an empty version goes offline without a choice.
// Accepted without a question leaves online mode as it was, while a Yes also requests it.
CDriveSession::VersionCheck CDriveSession::CheckDeviceVersion()
{
    if (m_host.IsDocEmpty()) {
        ProgramError(kSource, 6111, QStringLiteral("CheckDeviceVersion on an empty document"));
        return CheckNotPossible;
    }
    // The scan and the questions run with the lock free (no message box
    // while the drive is held); the scan script takes it itself.
    bool offline = false;
    // Both questions ask whether to go on "in online mode": Yes means that.
    bool goOnline = false;
    QString version;
    if (!m_events->ScanReadVersion(GetProtocolName(), version)) {
        const int answer = m_host.MessageBox(
            text(IDS_VERSION_NO_SCAN,
                "Device and firmware detection not available.\nProceed anyway in online mode?"),
            mb::YesNo | mb::IconExclamation);
        offline = answer == mb::IdNo;
        goOnline = !offline;
    } else if (version.isEmpty()) {
        m_host.MessageBox(
            text(IDS_VERSION_NOT_DETECTED, "Can not correctly detect this device, switching to offline mode"),
            mb::Ok | mb::IconExclamation);
        offline = true;
    } else {
        // The version is cut to 30 characters before it is stored, and the cut text is also what
        // gets compared and shown.
        version = version.left(30);
        SetRecText(m_db.GetDeviceInfo()->version, version);
        CZelXmlNode node;
        QString t, m;
        if (m_db.GetTemplateDocument().GoToXPath(QStringLiteral("/devicetemplate/deviceinfo/@version"), node)
            == 0)
            t = node.Text();
        if (m_db.GetTemplateDocument().GoToXPath(
                QStringLiteral("/devicetemplate/deviceinfo/@maxversion"), node)
            == 0)
            m = node.Text();
        if (!valuepath::IsVersionAccepted(version, t, m)) {
            const QString q
                = valuepath::FillMessage(text(IDS_VERSION_DIFFERENT,
                                             "Different firmware version detected: %s\nProceed anyway "
                                             "in online mode with file version %s ?"),
                    { version, m.isEmpty() ? t : m });
            offline = m_host.MessageBox(q, mb::YesNo | mb::IconQuestion) == mb::IdNo;
            goOnline = !offline;
        }
    }
    if (offline) {
        m_connected = false;
        m_deviceStatusOk = false;
        if (m_device)
            SetOnLineMode(false);
        dropDevice();
        return WentOffline;
    }
    m_events->OnConnect(true);
    if (goOnline && m_device)
        SetOnLineMode(true);
    return Accepted;
}

// ---------------------------------------------------------------- status

long CDriveSession::ReadStatusPar(bool& success, int& errorCode)
{
    success = false;
    errorCode = 0;
    // The GUI thread rewrites the commands on a connect and a load: the read
    // works on the copy it published.
    StatusSource source;
    {
        std::lock_guard<std::mutex> g(m_data);
        source = m_statusSource;
    }
    const bool useAlarms = source.alarms;
    // Index -1 marks that no status command is published. The read ends with `success` false and
    // error 0, without touching the lock.
    if (source.addr.index == -1)
        return -1;
    const CCommAddr addr = source.addr;
    const int type = source.readType;
    bool busy = false;
    CDeviceMng* dev = LockDevice(true, Wait::Worker, &busy);
    if (!dev) {
        errorCode = busy ? kErrDriveBusy : CDeviceMng::ErrNotConnected;
        return -1;
    }
    const Variant v = dev->GetPar(addr, type);
    success = dev->GetSuccess();
    errorCode = dev->GetErrorCode();
    UnlockDevice();

    long value = -1;
    if (success) {
        // The status as 32 unsigned bits; a reply that is no number is a failure.
        double d = 0;
        // The range check comes first because converting an out-of-range double to an integer is
        // undefined, and it also rejects NaN. Going through a signed 64-bit integer lets negative
        // replies wrap to their 32-bit pattern: -1 becomes 0xFFFFFFFF.
        if (valuepath::VariantToDouble(v, 0, d) && d >= -2147483648.0 && d <= 4294967295.0)
            value = static_cast<long>(static_cast<uint32_t>(static_cast<int64_t>(d)));
        else
            success = false;
    }
    if (source.alarmHandler.isEmpty())
        return useAlarms ? value : -1;
    Variant result;
    // The handler runs after the unlock and also after a failed read, so it can supply a code of
    // its own. Its result passes the same range check and conversion as a drive reply.
    if (!m_events->CallFunction(source.alarmHandler, result))
        return -1;
    bool ok = false;
    const double d = result.toDouble(&ok);
    if (!ok || !valuepath::IsFinite(d) || d < -2147483648.0 || d > 4294967295.0)
        return -1;
    return static_cast<long>(static_cast<uint32_t>(static_cast<int64_t>(d)));
}

// For templates with numeric codes the code itself is looked up. Otherwise it is a bit mask, and
// the lowest set bit gives the number, counted from 1: 0x0C has bit 2 lowest, so text 3 is shown.
// The zero test must precede the loop, which would find no bit to stop at.
QString CDriveSession::GetAlarmDescription(long code) const
{
    long number = code;
    if (!m_db.IsAlarmCodeNumeric()) {
        const uint32_t mask = static_cast<uint32_t>(code);
        if (mask == 0)
            return text(IDS_NO_ALARMS, "No alarms");
        int n = 0;
        while (!(mask & (1u << n)))
            ++n;
        number = n + 1;
    }
    const QString t = m_db.GetAlarmText(static_cast<int>(number));
    return t.isEmpty() ? text(IDS_ALARM_NOT_FOUND, "Alarm description not found") : t;
}

long CDriveSession::GetDeviceStatus()
{
    if (!m_connected)
        return -1;
    // Does not wait: a busy drive answers -1, the same as no connection or a failed read.
    CDeviceMng* dev = LockDevice(true, Wait::Try);
    if (!dev)
        return -1;
    const long s = dev->GetDeviceStatus();
    const bool ok = dev->GetSuccess();
    UnlockDevice();
    return ok ? s : -1;
}

// ---------------------------------------------------------------- load defaults

int CDriveSession::GetLoadDefaultsTimeout() const
{
    if (m_loadDef.IsNone() || m_loadDef.waitMs == 0)
        return 0;
    return m_loadDef.waitMs / 1000;
}

bool CDriveSession::StartLoadDefaults()
{
    if (m_loadDef.IsNone())
        return false;
    if (!m_device) {
        ProgramError(kSource, 6399, QStringLiteral("StartLoadDefaults without device"));
        return false;
    }
    bool allow = true;
    // A veto ends the call before anything is written. The result is then false if the script left
    // an error, which handleVeto reports, and true if it did not.
    if (m_events->OnBeforeSysCmd(m_loadDef.ipa, allow) && !allow)
        return !handleVeto();
    CDeviceMng* dev = LockDevice(true, Wait::Interactive);
    if (!dev)
        return false;
    dev->SetPar(m_loadDef.value, m_loadDef.addr, 0);
    const bool ok = dev->GetSuccess();
    if (!ok)
        NoteCommError(dev->GetErrorCode());
    UnlockDevice();
    if (!ok)
        return false;
    // The deadline uses the same whole seconds as GetLoadDefaultsTimeout, so 2500 ms sets it 2000
    // ms ahead.
    m_loadDefDeadline = QDateTime::currentMSecsSinceEpoch() + (m_loadDef.waitMs / 1000) * 1000;
    m_events->OnAfterSysCmd(m_loadDef.ipa);
    return true;
}

// Tells whether the load of defaults has finished, meant to be called repeatedly after
// StartLoadDefaults. False covers "not yet" as well as a busy drive or a failed read, so the
// caller needs its own time limit.
bool CDriveSession::PollLoadDefaults()
{
    if (m_loadDef.waitMs > 0) {
        Variant a, b;
        // When the start value and the done value are equal as integers, reading the command back
        // could not tell the two states apart, so elapsed time decides. This branch raises no
        // event and does not set m_written.
        if (m_loadDef.value.changeType(VT_I4, a) && m_loadDef.doneValue.changeType(VT_I4, b) && a == b)
            return QDateTime::currentMSecsSinceEpoch() >= m_loadDefDeadline;
    }
    if (m_loadDef.IsNone())
        return false;
    // The dialog's timer: a taken lock only skips this tick.
    CDeviceMng* dev = LockDevice(true, Wait::Try);
    if (!dev)
        return false;
    // The read time-out is exchanged and restored within one hold of the lock, so other users of
    // the device do not see the temporary value.
    const int saved = dev->GetTimeOut();
    dev->SetTimeOut(m_db.GetReadTimeout());
    const Variant v = dev->GetPar(m_loadDef.addr, 0);
    dev->SetTimeOut(saved);
    const bool ok = dev->GetSuccess();
    UnlockDevice();
    if (!ok)
        return false;
    double d = 0;
    if (!valuepath::VariantToDouble(v, 3, d))
        return false;
    // Finished means that the low 16 bits read back as zero: 1 keeps the poll going, 0x10000 ends
    // it.
    if ((static_cast<uint32_t>(d) & 0xFFFF) != 0)
        return false;
    m_written = true;
    m_events->OnAfterSysCmd(m_loadDef.ipa);
    return true;
}

// ---------------------------------------------------------------- queries

QString CDriveSession::GetProtocolName() const
{
    return m_device ? m_device->GetProtocol() : QString();
}

int CDriveSession::GetDeviceAddress() const
{
    return m_device ? m_device->GetAddress() : -1;
}

int CDriveSession::GetPort() const
{
    return m_device ? m_device->GetPort() : -1;
}

QString CDriveSession::GetPortName() const
{
    return m_device ? m_device->GetPortName() : QString();
}

int CDriveSession::GetLastCommError() const
{
    // -1 stands for no connection. It is tested through m_connected too, since a device that could
    // not be deleted may remain after a disconnect.
    if (!m_connected || !m_device)
        return -1;
    return m_device->GetErrorCode();
}

QString CDriveSession::GetDeviceVersion()
{
    return RecText(m_db.GetDeviceInfo()->version);
}

CCommAddr CDriveSession::GetParCommAddress(int ipa, const QString& protocol) const
{
    return m_db.GetCommAddr(ipa, protocol, m_protocolMode);
}

int CDriveSession::GetParDisplayAddress(const DBPARS* par) const
{
    if (!par)
        return -1;
    // The address as the template gives it: on Modbus the index is already
    // the number the drive's documentation uses (its registers are 2 x index,
    // docs/device-protocol.md), so there is no 1-based number to convert.
    return par->commAddr.index;
}
