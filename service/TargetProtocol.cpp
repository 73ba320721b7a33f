/*
 * Frames boot loader requests, sends them over the owner's device, and runs the thread that sends
 * escapes until the loader answers. SendOne, ReadOne and EraseOne go through SendPacket and leave
 * the drive's refusal code in m_lastRefusal. The sync thread opens a link of its own and reports
 * through the atomic m_syncState, whose moves here are compare-and-exchange steps. Several virtual
 * calls have plain defaults here for families that do not override them.
 */
#include "service/TargetProtocol.h"

#include "device/DeviceMng.h"
#include "platform/ProgramError.h"

#include <chrono>
#include <vector>

namespace {

class RealClock : public ITargetClock {
public:
    void Sleep(int ms) override
    {
        if (ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
};

// Low byte first: 00080000h goes out as 00 00 08 00.
void putLe32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void putLe16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// Moves the state from `from` to `to` only: a stop written meanwhile stays.
void moveState(std::atomic<uint8_t>* state, uint8_t from, uint8_t to)
{
    // On a mismatch the exchange overwrites its first argument with the value found, hence the
    // local copy. The result is dropped: a failed exchange means another state came first and
    // stands.
    uint8_t expected = from;
    state->compare_exchange_strong(expected, to);
}

} // namespace

ITargetClock& RealTargetClock()
{
    static RealClock clock;
    return clock;
}

CTargetProtocol::CTargetProtocol(CDeviceMng* device)
    : m_device(device)
    , m_clock(&RealTargetClock())
{ }

// The thread holds a pointer to m_syncState, so it must have ended before that member goes.
CTargetProtocol::~CTargetProtocol()
{
    StopAndJoinSync();
}

void CTargetProtocol::StopAndJoinSync()
{
    // A sync that is done or failed keeps that state, so its outcome can still be read after the
    // join.
    moveState(&m_syncState, SyncRunning, SyncStopRequested);
    // May block for a read timeout and the end pause, because the thread looks at the state only
    // between reads.
    if (m_syncThread.joinable())
        m_syncThread.join();
}

bool CTargetProtocol::CheckDevice(const char* source, int line) const
{
    if (m_device)
        return true;
    ProgramError(source, line, QStringLiteral("no device"));
    return false;
}

bool CTargetProtocol::DeviceSerialPort(int* comNumber, QString* devicePath) const
{
    *comNumber = 0;
    devicePath->clear();
    if (!m_device || !m_device->GetActive() || m_device->GetProtocol() != QLatin1String("Modbus"))
        return false;
    // Only one output is filled: a number above 0 wins, else the path is given and the number
    // stays 0.
    const int port = m_device->GetPort();
    if (port > 0)
        *comNumber = port;
    else
        *devicePath = m_device->GetPortName();
    return true;
}

void CTargetProtocol::StartEscapeSync(int escapes, int endPauseMs)
{
    int comNumber = 0;
    QString path;
    // A connection that is no serial line has no port to synchronise on: the
    // thread finds the raw link refused and fails.
    DeviceSerialPort(&comNumber, &path);
    // Timing, port and path are copied, so the running thread does not see later changes to
    // m_timing. State and clock are pointers and must outlive it.
    StartSyncThread(
        [state = &m_syncState, comNumber, path, escapes, timing = m_timing, clock = m_clock, endPauseMs] {
            EscapeSyncThread(state, comNumber, path, escapes, timing, clock, endPauseMs);
        });
}

bool CTargetProtocol::EnterBoot(bool)
{
    return true;
}

void CTargetProtocol::SetMsgOn(bool on)
{
    if (m_device)
        m_device->SetMsgOn(on);
}

// Fails by default, so a family without this operation cannot report a write that never happened.
bool CTargetProtocol::WriteFlash(uint32_t, uint16_t, const uint8_t*)
{
    return false;
}

bool CTargetProtocol::WriteMemory(uint32_t, uint16_t, const uint8_t*)
{
    return false;
}

bool CTargetProtocol::ReadMemory(uint32_t, uint16_t, uint8_t*)
{
    return false;
}

bool CTargetProtocol::EraseFlash(uint32_t)
{
    return false;
}

// A reply of any other length is a failure, so after true the caller may read all the bytes it
// asked for. m_device is used unchecked and must be set.
bool CTargetProtocol::SendPacket(
    int kind, const uint8_t* request, int requestLength, uint8_t* reply, int replyLength)
{
    int length = replyLength;
    return m_device->Packet(kind, request, requestLength, reply, &length) && length == replyLength;
}

bool CTargetProtocol::SendOne(
    int kind, uint8_t command, uint32_t address, uint16_t length, const uint8_t* data)
{
    // Command, address and length take 1 + 4 + 2 = 7 bytes, then the data follow: a write of 16
    // bytes sends 23.
    std::vector<uint8_t> request { command };
    putLe32(request, address);
    putLe16(request, length);
    if (length > 0 && !data)
        return false;
    request.insert(request.end(), data, data + length);
    uint8_t reply = 0;
    // Cleared first, so that 0 after a failure means the exchange itself failed and the drive
    // refused nothing.
    m_lastRefusal.store(0);
    if (!SendPacket(kind, request.data(), static_cast<int>(request.size()), &reply, 1))
        return false;
    // A refusal byte of 0 would look like no refusal, so it is stored as RefusedUnknown.
    if (reply != bootpacket::Accepted)
        m_lastRefusal.store(reply == 0 ? bootpacket::RefusedUnknown : reply);
    return reply == bootpacket::Accepted;
}

bool CTargetProtocol::ReadOne(int kind, uint32_t address, uint16_t length, uint8_t* buffer)
{
    std::vector<uint8_t> request { bootpacket::ReadMemory };
    putLe32(request, address);
    putLe16(request, length);
    // The loader's AAh comes after the data: room for it here, not in the
    // caller's buffer.
    std::vector<uint8_t> reply(static_cast<size_t>(length) + 1);
    m_lastRefusal.store(0);
    if (!SendPacket(kind, request.data(), static_cast<int>(request.size()), reply.data(), length + 1))
        return false;
    if (reply[length] != bootpacket::Accepted) {
        m_lastRefusal.store(reply[length] == 0 ? bootpacket::RefusedUnknown : reply[length]);
        return false;
    }
    // Copied only after acceptance; on failure the caller's buffer stays untouched.
    std::copy(reply.begin(), reply.begin() + length, buffer);
    return true;
}

bool CTargetProtocol::EraseOne(int kind, uint32_t address)
{
    std::vector<uint8_t> request { bootpacket::EraseFlash };
    putLe32(request, address);
    const int kept = m_device->GetTimeOut();
    // The erase has its own timeout. The previous one is put back before the result is judged, so
    // a failed erase does not leave it changed.
    m_device->SetTimeOut(m_timing.eraseTimeoutMs);
    uint8_t reply = 0;
    m_lastRefusal.store(0);
    const bool sent = SendPacket(kind, request.data(), static_cast<int>(request.size()), &reply, 1);
    m_device->SetTimeOut(kept);
    if (sent && reply != bootpacket::Accepted)
        m_lastRefusal.store(reply == 0 ? bootpacket::RefusedUnknown : reply);
    return sent && reply == bootpacket::Accepted;
}

void EscapeSyncThread(std::atomic<uint8_t>* state, int portNumber, QString devicePath, int escapes,
    TargetTiming timing, ITargetClock* clock, int endPauseMs)
{
    moveState(state, CTargetProtocol::SyncStarting, CTargetProtocol::SyncRunning);
    {
        // The inner block ends the link's life before the pause below.
        CDeviceMng link;
        link.SetMsgOn(false);
        const bool open = portNumber > 0 ? link.OpenComm(portNumber, 38400, 8, 0, 0)
                                         : link.OpenComm(devicePath, 38400, 8, 0, 0);
        if (!open) {
            moveState(state, CTargetProtocol::SyncRunning, CTargetProtocol::SyncFailed);
        } else {
            const uint8_t escape[2] = { 0x1B, 0x1B };
            // The state is loaded again each turn, so a stop request or the loader's answer ends
            // the loop here.
            while (state->load() == CTargetProtocol::SyncRunning) {
                uint8_t answer = 0;
                if (!link.WriteData(escape, escapes)) {
                    moveState(state, CTargetProtocol::SyncRunning, CTargetProtocol::SyncFailed);
                    break;
                }
                // A byte other than 4Bh, or a timeout, just leads to the next escapes; another
                // read error ends the sync as failed.
                if (link.ReadData(&answer, 1, timing.syncReadTimeoutMs)) {
                    if (answer == 0x4B) // 'K': the loader runs
                        moveState(state, CTargetProtocol::SyncRunning, CTargetProtocol::SyncDone);
                } else if (link.GetErrorCode() != CDeviceMng::ErrTimeout) {
                    // A hung-up line answers nothing ever again.
                    moveState(state, CTargetProtocol::SyncRunning, CTargetProtocol::SyncFailed);
                    break;
                }
            }
            link.CloseComm();
        }
    }
    // Reached on every path, with the port closed. The final state is already visible during this
    // pause, but a join waits for it to pass.
    clock->Sleep(endPauseMs);
}

QString BootRefusalText(uint8_t code)
{
    switch (code) {
    case bootpacket::RefusedAddress:
        return QStringLiteral("an address is not in the drive's memory");
    case bootpacket::RefusedNotErased:
        return QStringLiteral("the flash there is not erased");
    case bootpacket::RefusedNotBlockStart:
        return QStringLiteral("the address is not the start of a flash block");
    case bootpacket::RefusedBadRequest:
        return QStringLiteral("the drive did not understand the request");
    case bootpacket::RefusedBusy:
        return QStringLiteral("the drive is busy");
    default:
        return QStringLiteral("refusal code %1h").arg(code, 2, 16, QLatin1Char('0')).toUpper();
    }
}
