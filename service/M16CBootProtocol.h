// CM16CBootProtocol: the serial command protocol of the M16C boot loader a
// Yub drive runs after its 20h request (docs/device-protocol.md, "M16C boot
// loader"; docs/service-programs.md). It owns a raw serial link of its own on
// the drive's port: 9600 baud at Open, the negotiated rate after SetBaud.
//
// Every command is written whole and its reply read within the command's
// time-out (M16cTimeouts); every operation but Open is false (ReadStatus and
// SetBaud: -1) at once while the link is closed. No operation shows a
// message: YubProtocol reports the failure.
//
// Threads: the caller's only; the link is locked from Open to Close.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>

class CDeviceMng;

// Reply time-outs in milliseconds; the defaults are the loader's.
struct M16cTimeouts {
    int syncMs = 1000;
    int statusMs = 2000;
    int resetMs = 1000;
    int idMs = 2000;
    int lockMs = 500;
    int eraseMs = 10000;
    int programMs = 2000;
    int exitMs = 2000;
    int baudMs = 500;
};

class CM16CBootProtocol {
public:
    static constexpr int PageSize = 256;
    static constexpr uint16_t StatusReset = 0x0080; // ready, ID not checked
    static constexpr uint16_t StatusIdChecked = 0x0C80;

    CM16CBootProtocol();
    virtual ~CM16CBootProtocol();
    CM16CBootProtocol(const CM16CBootProtocol&) = delete;
    CM16CBootProtocol& operator=(const CM16CBootProtocol&) = delete;

    // `port` > 0 names a COM number, else `devicePath` the port. True at once
    // when open.
    bool Open(int port, const QString& devicePath = QString());
    void Close();
    bool IsOpen() const { return m_open; }

    bool Sync();
    int ReadStatus(); // SRD + SRD1 * 256; -1 on failure
    bool ClearStatus();
    bool ResetCheck();
    bool IdCheck(const uint8_t id[7]);
    bool LockBlock(uint32_t address);
    bool EraseAllUnlocked();
    // One page from `address` (its bits 8 to 23): the bytes and FFh up to
    // 256. More than 256 bytes: false without sending.
    bool PageProgram(uint32_t address, uint16_t length, const uint8_t* data);
    bool Exit();
    // 57600, 38400, 19200 or 9600, falling back on a differing echo only: the
    // rate in force, or -1.
    long SetBaud(long rate);

    void SetTimeouts(const M16cTimeouts& timeouts) { m_timeouts = timeouts; }
    const M16cTimeouts& Timeouts() const { return m_timeouts; }

private:
    bool Exchange(const uint8_t* request, int length, uint8_t* reply, int replyLength, int timeoutMs);
    bool Command2(const uint8_t* request, int length, uint8_t first, int timeoutMs);
    bool OpenAt(long baud);
    // One rate byte and its echo within the baud time-out; false on a
    // failed write or read.
    bool Echo(uint8_t command, uint8_t* echo);

    std::unique_ptr<CDeviceMng> m_link;
    bool m_open = false;
    int m_port = 0;
    QString m_devicePath;
    M16cTimeouts m_timeouts;
};
