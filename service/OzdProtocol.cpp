/*
 * Moves data through boot-loader packets and switches the drive between application and loader.
 * ReadMemory and SendData cut a transfer into chunks and stop at the first failure, so a failed
 * write may have stored its earlier chunks. EnterBoot and LeaveBoot share one request,
 * SendBootSwitch, which toggles the drive; on a serial line m_lastStatus decides whether it is
 * sent. EnterBoot therefore has to run before LeaveBoot there.
 */
#include "service/OzdProtocol.h"

#include "device/DeviceMng.h"

#include <algorithm>

namespace {

constexpr int32_t kLoaderBit = 0x80;

} // namespace

OzdProtocol::OzdProtocol(CDeviceMng* device)
    : CTargetProtocol(device)
    , m_tcp(device && device->GetProtocol() == QLatin1String("ModbusTCP"))
{ }

OzdProtocol::~OzdProtocol()
{
    StopAndJoinSync();
}

void OzdProtocol::StopSync()
{
    m_syncState.store(SyncStopRequested);
}

void OzdProtocol::StartSync()
{
    if (!CheckDevice("OzdProtocol", __LINE__))
        return;
    StartEscapeSync(1, m_timing.ozdSyncEndPauseMs);
}

bool OzdProtocol::ReadMemory(uint32_t address, uint16_t length, uint8_t* buffer)
{
    if (!CheckDevice("OzdProtocol", __LINE__) || (!buffer && length > 0))
        return false;
    // A length of 0 also takes this path and still sends one request; the loop below would send
    // none and report success.
    if (length <= kChunk)
        return ReadOne(bootpacket::Kind513, address, length, buffer);
    // A length of 100 is read as 48, 48 and 4 bytes, at offsets 0, 48 and 96.
    for (int done = 0; done < length;) {
        const uint16_t part = static_cast<uint16_t>(std::min(kChunk, length - done));
        // Every chunk answers for itself: a refused one in the middle fails
        // the read, whatever the last one says.
        if (!ReadOne(bootpacket::Kind513, address + static_cast<uint32_t>(done), part, buffer + done))
            return false;
        done += part;
    }
    return true;
}

bool OzdProtocol::SendData(uint8_t command, uint32_t address, uint16_t length, const uint8_t* data)
{
    if (!CheckDevice("OzdProtocol", __LINE__) || (!data && length > 0))
        return false;
    if (length <= kChunk)
        return SendOne(bootpacket::Kind513, command, address, length, data);
    for (int done = 0; done < length;) {
        const uint16_t part = static_cast<uint16_t>(std::min(kChunk, length - done));
        if (!SendOne(bootpacket::Kind513, command, address + static_cast<uint32_t>(done), part, data + done))
            return false;
        done += part;
    }
    return true;
}

bool OzdProtocol::WriteFlash(uint32_t address, uint16_t length, const uint8_t* data)
{
    return SendData(bootpacket::WriteFlash, address, length, data);
}

bool OzdProtocol::WriteMemory(uint32_t address, uint16_t length, const uint8_t* data)
{
    return SendData(bootpacket::WriteMemory, address, length, data);
}

bool OzdProtocol::EraseFlash(uint32_t address)
{
    return CheckDevice("OzdProtocol", __LINE__) && EraseOne(bootpacket::Kind513, address);
}

bool OzdProtocol::SendBootSwitch()
{
    const uint8_t request[bootpacket::HeaderLength] = { bootpacket::Boot, 0, 0, 0, 0, 0, 0 };
    uint8_t reply = 0;
    return SendPacket(bootpacket::Kind513, request, bootpacket::HeaderLength, &reply, 1)
        && reply == bootpacket::Accepted;
}

bool OzdProtocol::EnterBoot(bool)
{
    m_switched = false;
    if (!CheckDevice("OzdProtocol", __LINE__))
        return false;
    if (m_tcp) {
        // The switch restarts the drive's network: poll until it answers.
        m_switched = true;
        // Over TCP LeaveBoot skips its status test and just sends the switch and waits, which is
        // what entering needs too. Its result is dropped because the polling below decides.
        LeaveBoot();
        bool answered = false;
        for (int i = 0; i < m_timing.tcpPollTries && !answered; ++i) {
            m_device->GetParInt(1, 0);
            // Taken before the pause, so that it belongs to the read just made. The pause follows
            // a successful read as well.
            const bool success = m_device->GetSuccess();
            m_clock->Sleep(m_timing.tcpPollPauseMs);
            answered = success;
        }
        return answered;
    }
    m_lastStatus = static_cast<int32_t>(m_device->GetDeviceStatus());
    // A failed read has to be sorted out before the bit test: -1 has bit 80h set and would pass
    // for a drive in its loader.
    if (m_lastStatus < 0)
        return false;
    if (m_lastStatus & kLoaderBit)
        return true; // already in its loader
    if (!SendBootSwitch())
        return false;
    m_switched = true;
    m_clock->Sleep(m_timing.bootSwitchWaitMs);
    // An accepted request does not prove the switch, so the status is read again. LeaveBoot later
    // relies on this value.
    m_lastStatus = static_cast<int32_t>(m_device->GetDeviceStatus());
    return m_lastStatus >= 0 && (m_lastStatus & kLoaderBit);
}

// Uses the status EnterBoot read last, not a fresh one. On a serial line without an earlier
// EnterBoot it is 0, so nothing is sent and the result is true.
bool OzdProtocol::LeaveBoot()
{
    if (!CheckDevice("OzdProtocol", __LINE__))
        return false;
    // On a serial line a drive that did not run its loader has nothing to leave.
    if (!m_tcp && !(m_lastStatus >= 0 && (m_lastStatus & kLoaderBit)))
        return true;
    if (!SendBootSwitch())
        return false;
    m_clock->Sleep(m_timing.bootSwitchWaitMs);
    return true;
}

bool OzdProtocol::GetHardwareRelease(uint8_t* major, uint8_t* minor)
{
    if (!CheckDevice("OzdProtocol", __LINE__) || !major || !minor)
        return false;
    // A value of 0203h gives major 2 and minor 3; bits above the low 16 are dropped. The outputs
    // stay untouched when the read fails.
    const int release = m_device->GetParInt(1, 0);
    if (!m_device->GetSuccess())
        return false;
    *major = static_cast<uint8_t>((release >> 8) & 0xFF);
    *minor = static_cast<uint8_t>(release & 0xFF);
    return true;
}
