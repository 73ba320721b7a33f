/*
 * Loads firmware over two channels: packets on the device's own connection for the 20h request and
 * for memory, and the m_m16c link for flash. EnterBoot must succeed before WriteFlash or
 * EraseFlash, since it opens and synchronises that link; LeaveBoot closes it again so that the
 * device can use the port for reading back.
 */
#include "service/YubProtocol.h"

#include "device/DeviceMng.h"

YubProtocol::YubProtocol(CDeviceMng* device)
    : CTargetProtocol(device)
{ }

YubProtocol::~YubProtocol()
{
    // Both must end here: m_m16c is destroyed before the base destructor's body runs.
    StopAndJoinSync();
    m_m16c.Close();
}

bool YubProtocol::FailEnter()
{
    m_m16c.Close();
    return false;
}

bool YubProtocol::EnterBoot(bool targetInLoader)
{
    if (!CheckDevice("YubProtocol", __LINE__))
        return false;
    if (!targetInLoader) {
        const uint8_t request = bootpacket::Boot;
        uint8_t reply = 0;
        if (!SendPacket(bootpacket::Kind512, &request, 1, &reply, 1) || reply != bootpacket::Accepted)
            return false;
    }
    int comNumber = 0;
    QString path;
    if (!DeviceSerialPort(&comNumber, &path) || !m_m16c.Open(comNumber, path))
        return false;
    m_clock->Sleep(m_timing.m16cStartWaitMs); // the drive starts its loader
    if (!m_m16c.ResetCheck())
        return FailEnter();
    for (int i = 0; i < 3; ++i)
        if (!m_m16c.Sync())
            return FailEnter();
    // Read before ClearStatus, because the value decides below whether the ID check is due.
    const int status = m_m16c.ReadStatus();
    if (!m_m16c.ClearStatus())
        return FailEnter();
    m_clock->Sleep(m_timing.m16cClearPauseMs);
    // A loader that checked the ID before (status 0C80h) is not asked again.
    if (status == CM16CBootProtocol::StatusReset && (!m_bootId || !m_m16c.IdCheck(m_bootId)))
        return FailEnter();
    if (m_m16c.SetBaud(38400) != 38400)
        return FailEnter();
    return true;
}

bool YubProtocol::LeaveBoot()
{
    if (!CheckDevice("YubProtocol", __LINE__))
        return false;
    // Kept until after Close, so the port is given back even when Exit fails.
    const bool left = m_m16c.Exit();
    // The drive runs its application: the port goes back to the device, whose
    // memory requests read the flash back.
    m_m16c.Close();
    return left;
}

bool YubProtocol::WriteFlash(uint32_t address, uint16_t length, const uint8_t* data)
{
    return CheckDevice("YubProtocol", __LINE__) && m_m16c.PageProgram(address, length, data);
}

bool YubProtocol::EraseFlash(uint32_t)
{
    // The address is ignored: everything not locked goes. A lock that fails ends the call before
    // anything is erased.
    if (!CheckDevice("YubProtocol", __LINE__))
        return false;
    // The boot blocks keep the loader itself.
    for (uint32_t block : { 0xFFFFEu, 0xFEFFEu, 0xFDFFEu })
        if (!m_m16c.LockBlock(block))
            return false;
    // Only the erase time-out changes; the others keep the values the link has.
    M16cTimeouts timeouts = m_m16c.Timeouts();
    timeouts.eraseMs = m_timing.eraseTimeoutMs;
    m_m16c.SetTimeouts(timeouts);
    return m_m16c.EraseAllUnlocked();
}

bool YubProtocol::SendData(uint8_t command, uint32_t address, uint16_t length, const uint8_t* data)
{
    return CheckDevice("YubProtocol", __LINE__)
        && SendOne(bootpacket::Kind512, command, address, length, data);
}

bool YubProtocol::WriteMemory(uint32_t address, uint16_t length, const uint8_t* data)
{
    return SendData(bootpacket::WriteMemory, address, length, data);
}

bool YubProtocol::ReadMemory(uint32_t address, uint16_t length, uint8_t* buffer)
{
    // A null buffer passes only for a length of 0.
    return CheckDevice("YubProtocol", __LINE__) && (buffer || length == 0)
        && ReadOne(bootpacket::Kind512, address, length, buffer);
}
