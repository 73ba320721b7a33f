#include "service/YubProtocol.h"

#include "device/DeviceMng.h"

YubProtocol::YubProtocol(CDeviceMng* device)
    : CTargetProtocol(device)
{ }

YubProtocol::~YubProtocol()
{
    StopAndJoinSync();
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
    // The drive now runs its M16C boot loader, which this program cannot
    // talk to yet.
    return false;
}

bool YubProtocol::LeaveBoot()
{
    return false; // the M16C loader's exit command
}

bool YubProtocol::WriteFlash(uint32_t, uint16_t, const uint8_t*)
{
    return false; // the M16C loader's page program
}

bool YubProtocol::EraseFlash(uint32_t)
{
    return false; // the M16C loader's block erase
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
    return CheckDevice("YubProtocol", __LINE__) && (buffer || length == 0)
        && ReadOne(bootpacket::Kind512, address, length, buffer);
}
