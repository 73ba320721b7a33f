/*
 * Talks to the boot loader in short exchanges: a request goes out whole, then a reply of fixed
 * length is read and compared. Exchange does this for all commands and refuses while the link is
 * closed; Command2 adds the check of the usual two-byte reply. IdCheck has to succeed before
 * SetBaud, which ends by requiring the ID-checked status. SetBaud also replaces the open port
 * under the lock that Open took.
 */
#include "service/M16CBootProtocol.h"

#include "device/DeviceMng.h"

#include <cstring>

CM16CBootProtocol::CM16CBootProtocol()
    : m_link(std::make_unique<CDeviceMng>(false, nullptr))
{ }

CM16CBootProtocol::~CM16CBootProtocol()
{
    Close();
}

bool CM16CBootProtocol::OpenAt(long baud)
{
    return m_port > 0 ? m_link->OpenComm(m_port, baud, 8, 0, 0)
                      : m_link->OpenComm(m_devicePath, baud, 8, 0, 0);
}

bool CM16CBootProtocol::Open(int port, const QString& devicePath)
{
    if (m_open)
        return true;
    m_port = port;
    m_devicePath = devicePath;
    if (!OpenAt(9600))
        return false;
    m_link->Lock();
    m_open = true;
    return true;
}

void CM16CBootProtocol::Close()
{
    // Also covers a link that SetBaud lost: it has unlocked already and cleared m_open, so there
    // is no second Unlock here.
    if (!m_open)
        return;
    m_link->Unlock();
    m_link->CloseComm();
    m_link->Close();
    m_open = false;
}

bool CM16CBootProtocol::Exchange(
    const uint8_t* request, int length, uint8_t* reply, int replyLength, int timeoutMs)
{
    return m_open && m_link->WriteData(request, length) && m_link->ReadData(reply, replyLength, timeoutMs);
}

bool CM16CBootProtocol::Command2(const uint8_t* request, int length, uint8_t first, int timeoutMs)
{
    uint8_t reply[2] = {};
    // Success is the command byte followed by 00h. For LockBlock 77h 00h passes, while 77h with
    // any other second byte fails.
    return Exchange(request, length, reply, 2, timeoutMs) && reply[0] == first && reply[1] == 0x00;
}

bool CM16CBootProtocol::Sync()
{
    const uint8_t cmd = 0xB0;
    uint8_t echo = 0;
    return Exchange(&cmd, 1, &echo, 1, m_timeouts.syncMs) && echo == 0xB0;
}

int CM16CBootProtocol::ReadStatus()
{
    const uint8_t cmd = 0x70;
    uint8_t reply[2] = {};
    if (!Exchange(&cmd, 1, reply, 2, m_timeouts.statusMs))
        return -1;
    // The low byte comes first: 80h, 0Ch gives 128 + 12 * 256 = 3200, which is StatusIdChecked
    // (0C80h).
    return reply[0] + reply[1] * 256;
}

bool CM16CBootProtocol::ClearStatus()
{
    const uint8_t cmd = 0x50;
    return Command2(&cmd, 1, 0x50, m_timeouts.statusMs);
}

bool CM16CBootProtocol::ResetCheck()
{
    if (!m_open)
        return false;
    m_link->Reset(); // what waits on the line is stale; the result does not matter
    const uint8_t cmd = 0xC0;
    return Command2(&cmd, 1, 0xC0, m_timeouts.resetMs);
}

bool CM16CBootProtocol::IdCheck(const uint8_t id[7])
{
    uint8_t request[12] = { 0xF5, 0xFE, 0xFF, 0x0F, 0x07 };
    std::memcpy(request + 5, id, 7);
    // An accepted request is not enough; the status read afterwards must show the ID as checked.
    return Command2(request, 12, 0xF5, m_timeouts.idMs) && ReadStatus() == StatusIdChecked;
}

bool CM16CBootProtocol::LockBlock(uint32_t address)
{
    // Only bits 8 to 23 travel: FE000h is sent as E0h, 0Fh, and FE0FFh would give the same
    // request.
    const uint8_t request[4]
        = { 0x77, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address >> 16), 0xD0 };
    return Command2(request, 4, 0x77, m_timeouts.lockMs);
}

bool CM16CBootProtocol::EraseAllUnlocked()
{
    const uint8_t request[2] = { 0xA7, 0xD0 };
    return Command2(request, 2, 0xA7, m_timeouts.eraseMs);
}

bool CM16CBootProtocol::PageProgram(uint32_t address, uint16_t length, const uint8_t* data)
{
    if (length > PageSize || (length > 0 && !data))
        return false;
    uint8_t request[3 + PageSize];
    request[0] = 0x41;
    request[1] = static_cast<uint8_t>(address >> 8);
    request[2] = static_cast<uint8_t>(address >> 16);
    if (length > 0)
        std::memcpy(request + 3, data, length);
    // The request is always 259 bytes. With length 200 the last 56 are FFh; with length 0 the
    // whole page is FFh and data may be null.
    std::memset(request + 3 + length, 0xFF, static_cast<size_t>(PageSize - length));
    return Command2(request, sizeof request, 0x41, m_timeouts.programMs);
}

bool CM16CBootProtocol::Exit()
{
    const uint8_t cmd = 0xBF;
    return Command2(&cmd, 1, 0xBF, m_timeouts.exitMs);
}

bool CM16CBootProtocol::Echo(uint8_t command, uint8_t* echo)
{
    return Exchange(&command, 1, echo, 1, m_timeouts.baudMs);
}

long CM16CBootProtocol::SetBaud(long rate)
{
    if (!m_open)
        return -1;
    uint8_t echo = 0;
    if (!Echo(0xB0, &echo))
        return -1;
    struct Step {
        uint8_t command;
        long rate;
    };
    static constexpr Step kSteps[] = { { 0xB3, 57600 }, { 0xB2, 38400 }, { 0xB1, 19200 }, { 0xB0, 9600 } };
    // Any rate not in the table starts at 9600.
    size_t step = rate == 57600 ? 0 : rate == 38400 ? 1 : rate == 19200 ? 2 : 3;
    // A differing echo falls back to the next lower rate; a failed write or
    // read ends the negotiation.
    for (;; ++step) {
        if (!Echo(kSteps[step].command, &echo))
            return -1;
        if (echo == kSteps[step].command)
            break;
        // B0h is the last entry, so the loop ends here before step can run past the table.
        if (kSteps[step].command == 0xB0)
            return -1;
    }
    const Step chosen = kSteps[step];
    // The echo above still came at the old rate. The port is reopened at the new one and the same
    // byte must echo there too.
    m_link->CloseComm();
    if (!OpenAt(chosen.rate)) {
        // The link is gone: nothing more can be sent on it.
        m_link->Unlock();
        m_open = false;
        return -1;
    }
    // A -1 from here on leaves the link open at the new rate, so Close is still needed.
    if (!Echo(chosen.command, &echo) || echo != chosen.command)
        return -1;
    return ReadStatus() == StatusIdChecked ? chosen.rate : -1;
}
