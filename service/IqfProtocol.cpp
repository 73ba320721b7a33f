/*
 * Splits the work between two connections: the owner's carries the single parameter write that
 * starts a synchronisation, the own link carries all memory, flash and run traffic. The transfer
 * methods and LeaveBoot go through OpenOwnLink, so whichever runs first makes the link. While a
 * synchronisation runs, its thread reads through that same link and reports through the atomic
 * m_syncState. StopSync only asks the thread to end; the destructor waits for it.
 */
#include "service/IqfProtocol.h"

#include "device/DeviceMng.h"

namespace {

constexpr int kFlashNext = 1; // packet kind: the next memory write programs flash
constexpr int kRun = 2; // packet kind: the target leaves its loader
constexpr int kSyncReadLength = 10;

void IqfSyncThread(std::atomic<uint8_t>* state, CDeviceMng* link, TargetTiming timing, ITargetClock* clock)
{
    // A StopSync that came before the thread ran has already replaced SyncStarting. The exchange
    // then fails, the state stays as it is and the loop is not entered.
    uint8_t expected = CTargetProtocol::SyncStarting;
    state->compare_exchange_strong(expected, CTargetProtocol::SyncRunning);
    uint8_t buffer[kSyncReadLength] = {};
    while (state->load() == CTargetProtocol::SyncRunning) {
        if (link->ReadMemory(0, kSyncReadLength, buffer)) {
            // Only a state still at SyncRunning becomes SyncDone, so a stop requested during the
            // read is not overwritten by its success.
            expected = CTargetProtocol::SyncRunning;
            state->compare_exchange_strong(expected, CTargetProtocol::SyncDone);
        } else {
            clock->Sleep(timing.iqfSyncRetryMs);
        }
    }
}

} // namespace

IqfProtocol::IqfProtocol(CDeviceMng* device)
    : CTargetProtocol(device)
{ }

IqfProtocol::~IqfProtocol()
{
    // The thread reads through the own link: it ends before the link goes.
    StopAndJoinSync();
    // Balances a Lock that no CloseLink has undone.
    if (m_locked && m_device)
        m_device->Unlock();
}

QString IqfProtocol::WithPort(const QString& loadConnection, const QString& port)
{
    static const QString marker = QStringLiteral("#COM:");
    const qsizetype at = loadConnection.indexOf(marker, 0, Qt::CaseInsensitive);
    if (at < 0)
        return QString();
    const qsizetype first = at + marker.size();
    // The search starts behind the marker, so the comma in "GDB:1,1000" does not count. With port
    // "7", "GDB:1,1000#COM:1,38400,N,8,1" becomes "GDB:1,1000#COM:7,38400,N,8,1".
    qsizetype end = loadConnection.indexOf(u',', first);
    if (end < 0)
        end = loadConnection.size();
    QString out = loadConnection;
    out.replace(first, end - first, port);
    return out;
}

bool IqfProtocol::OpenOwnLink()
{
    if (m_ownLink)
        return true;
    m_serialPart.clear();
    if (!CheckDevice("IqfProtocol", __LINE__))
        return false;
    if (m_loadConnection.isEmpty())
        m_loadConnection = DefaultLoadConnection();
    int comNumber = 0;
    QString path;
    if (!DeviceSerialPort(&comNumber, &path))
        return false;
    const QString connection = WithPort(m_loadConnection, comNumber > 0 ? QString::number(comNumber) : path);
    if (connection.isEmpty())
        return false;
    // Kept even if the open below fails: the next try replaces the whole field again, so it
    // follows a changed port.
    m_loadConnection = connection;
    auto link = std::make_unique<CDeviceMng>(false, nullptr);
    link->SetMsgOn(m_msgOn);
    if (!link->IsReady() || !link->Open(m_loadConnection))
        return false;
    // Only an opened link is stored. After a failure m_ownLink stays null and the next call starts
    // over.
    m_ownLink = std::move(link);
    m_serialPart = m_loadConnection.mid(m_loadConnection.indexOf(u'#') + 1);
    return true;
}

void IqfProtocol::StopSync()
{
    m_syncState.store(SyncStopRequested);
}

void IqfProtocol::StartSync()
{
    if (SyncStateIs(SyncRunning))
        return;
    if (!CheckDevice("IqfProtocol", __LINE__)) {
        m_syncState.store(SyncFailed);
        return;
    }
    // The write wakes the target's stub; without a parameter to write there
    // is nothing to wait for.
    if (m_syncIpa != -1) {
        m_device->SetPar(m_syncValue, m_syncIpa, 0, m_syncType);
        if (m_device->GetSuccess() && OpenOwnLink()) {
            StartSyncThread([state = &m_syncState, link = m_ownLink.get(), timing = m_timing,
                                clock = m_clock] { IqfSyncThread(state, link, timing, clock); });
            return;
        }
    }
    m_syncState.store(SyncFailed);
}

bool IqfProtocol::LeaveBoot()
{
    return OpenOwnLink() && m_ownLink->Packet(kRun, nullptr, 0, nullptr, nullptr);
}

bool IqfProtocol::OpenLink()
{
    // No own link has been made yet, so there is nothing to hold the owner's connection for.
    if (m_serialPart.isEmpty())
        return true;
    if (!CheckDevice("IqfProtocol", __LINE__))
        return false;
    // Repeated calls take one Lock, matching the one Unlock in CloseLink or the destructor.
    if (!m_locked) {
        m_device->Lock();
        m_locked = true;
    }
    return true;
}

void IqfProtocol::CloseLink()
{
    if (m_locked && m_device) {
        m_device->Unlock();
        m_locked = false;
    }
    // The owner's connection has its port again from its next access on.
    if (m_ownLink)
        m_ownLink->CloseComm();
}

void IqfProtocol::SetMsgOn(bool on)
{
    m_msgOn = on;
    CTargetProtocol::SetMsgOn(on);
    if (m_ownLink)
        m_ownLink->SetMsgOn(on);
}

bool IqfProtocol::WriteFlash(uint32_t address, uint16_t length, const uint8_t* data)
{
    // The order matters: the packet turns the write that follows into flash programming. If it
    // fails, the write is not sent, since it would then be a plain memory write.
    return OpenOwnLink() && m_ownLink->Packet(kFlashNext, nullptr, 0, nullptr, nullptr)
        && m_ownLink->WriteMemory(address, length, data);
}

bool IqfProtocol::WriteMemory(uint32_t address, uint16_t length, const uint8_t* data)
{
    return OpenOwnLink() && m_ownLink->WriteMemory(address, length, data);
}

bool IqfProtocol::ReadMemory(uint32_t address, uint16_t length, uint8_t* buffer)
{
    return OpenOwnLink() && m_ownLink->ReadMemory(address, length, buffer);
}

bool IqfProtocol::EraseFlash(uint32_t address)
{
    if (!OpenOwnLink())
        return false;
    // A block's erase outlasts the link's own reply time-out; the erase
    // time-out holds for the erase alone, as on the other families' lines.
    const int kept = m_ownLink->GetTimeOut();
    m_ownLink->SetTimeOut(m_timing.eraseTimeoutMs);
    const bool erased = m_ownLink->EraseFlash(address);
    m_ownLink->SetTimeOut(kept);
    return erased;
}
