// OzdProtocol: the family whose target name begins with "OLBEN"
// (docs/service-programs.md). Boot-loader packets of kind 513 through the
// open connection, Modbus RTU or Modbus TCP; memory and flash go in chunks of
// at most 48 data bytes, each chunk's reply checked. The loader is entered
// and left with the 20h request and the status word's bit 80h; over Modbus
// TCP the drive restarts on it, and entering polls until it answers again.
// The escape synchronisation writes one 1Bh a round.
#pragma once

#include "service/TargetProtocol.h"

class OzdProtocol : public CTargetProtocol {
public:
    static constexpr int kChunk = 48; // data bytes of one request

    explicit OzdProtocol(CDeviceMng* device);
    ~OzdProtocol() override;

    bool IsSyncFailed() override { return SyncStateIs(SyncFailed); }
    bool IsSynchronised() override { return SyncStateIs(SyncDone); }
    void StopSync() override;
    void StartSync() override;
    // The argument is not needed: the status word tells.
    bool EnterBoot(bool targetInLoader) override;
    bool LeaveBoot() override;
    bool WriteFlash(uint32_t address, uint16_t length, const uint8_t* data) override;
    bool WriteMemory(uint32_t address, uint16_t length, const uint8_t* data) override;
    bool ReadMemory(uint32_t address, uint16_t length, uint8_t* buffer) override;
    bool EraseFlash(uint32_t address) override;

    // Index 1: high byte major, low byte minor. False when it cannot be read.
    bool GetHardwareRelease(uint8_t* major, uint8_t* minor);
    // The write request [command, address, length, data] in chunks; false at
    // the first chunk that fails or is refused, and nothing more is sent.
    bool SendData(uint8_t command, uint32_t address, uint16_t length, const uint8_t* data);

    int32_t LastStatus() const { return m_lastStatus; }
    bool IsModbusTcp() const { return m_tcp; }
    // The last EnterBoot switched the drive into its loader itself (over
    // Modbus TCP always: the drive cannot be asked first). False when the
    // drive was found in its loader, where a download that failed may have
    // left it with its flash incomplete.
    bool SwitchedIntoLoader() const { return m_switched; }

private:
    // The 7-byte enter-or-leave request; true on AAh.
    bool SendBootSwitch();

    int32_t m_lastStatus = 0; // the status word last read; negative: the read failed
    bool m_tcp = false; // the connection was Modbus TCP when the protocol was made
    bool m_switched = false;
};
