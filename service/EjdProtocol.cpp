/*
 * Turns flash, memory and loader operations into single Kind512 requests, sent through the helpers
 * of CTargetProtocol once CheckDevice agrees. The writes share SendData and differ only in their
 * command byte. The synchronisation runs apart from these requests and is followed through
 * m_syncState.
 */
#include "service/EjdProtocol.h"

#include "device/DeviceMng.h"

EjdProtocol::EjdProtocol(CDeviceMng* device)
    : CTargetProtocol(device)
{ }

EjdProtocol::~EjdProtocol()
{
    // Joined here, while this class's overrides still exist; in the base destructor they are
    // already gone.
    StopAndJoinSync();
}

void EjdProtocol::StopSync()
{
    // Only asks for the stop and returns at once.
    m_syncState.store(SyncStopRequested);
}

void EjdProtocol::StartSync()
{
    if (!CheckDevice("EjdProtocol", __LINE__))
        return;
    StartEscapeSync(2, 0);
}

bool EjdProtocol::LeaveBoot()
{
    if (!CheckDevice("EjdProtocol", __LINE__))
        return false;
    const int32_t status = static_cast<int32_t>(m_device->GetDeviceStatus());
    // Tested before the loader bit, because a negative status such as -1 has bit 0x80 set too.
    if (status < 0)
        return false;
    constexpr int32_t kLoaderBit = 0x80;
    if (!(status & kLoaderBit))
        return true; // nothing to leave
    const uint8_t request[bootpacket::HeaderLength] = { bootpacket::Boot, 0, 0, 0, 0, 0, 0 };
    uint8_t reply = 0;
    return SendPacket(bootpacket::Kind512, request, bootpacket::HeaderLength, &reply, 1)
        && reply == bootpacket::Accepted;
}

bool EjdProtocol::SendData(uint8_t command, uint32_t address, uint16_t length, const uint8_t* data)
{
    return CheckDevice("EjdProtocol", __LINE__)
        && SendOne(bootpacket::Kind512, command, address, length, data);
}

bool EjdProtocol::WriteFlash(uint32_t address, uint16_t length, const uint8_t* data)
{
    return SendData(bootpacket::WriteFlash, address, length, data);
}

bool EjdProtocol::WriteMemory(uint32_t address, uint16_t length, const uint8_t* data)
{
    return SendData(bootpacket::WriteMemory, address, length, data);
}

bool EjdProtocol::ReadMemory(uint32_t address, uint16_t length, uint8_t* buffer)
{
    return CheckDevice("EjdProtocol", __LINE__) && buffer
        && ReadOne(bootpacket::Kind512, address, length, buffer);
}

bool EjdProtocol::EraseFlash(uint32_t address)
{
    return CheckDevice("EjdProtocol", __LINE__) && EraseOne(bootpacket::Kind512, address);
}
