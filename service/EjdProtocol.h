// EjdProtocol: the default drive family (docs/service-programs.md).
// Boot-loader packets of kind 512 through the open connection, one request
// per operation (no chunks), and the escape synchronisation (two 1Bh bytes a
// round) on a raw link of its own. Entering the loader is the
// synchronisation's business; a drive whose status shows its loader leaves it
// with the 7-byte 20h switch, so that a finished download runs the new
// firmware instead of staying in the loader.
#pragma once

#include "service/TargetProtocol.h"

class EjdProtocol : public CTargetProtocol {
public:
    explicit EjdProtocol(CDeviceMng* device);
    ~EjdProtocol() override;

    bool IsSyncFailed() override { return SyncStateIs(SyncFailed); }
    bool IsSynchronised() override { return SyncStateIs(SyncDone); }
    void StopSync() override;
    void StartSync() override;
    bool LeaveBoot() override;
    bool WriteFlash(uint32_t address, uint16_t length, const uint8_t* data) override;
    bool WriteMemory(uint32_t address, uint16_t length, const uint8_t* data) override;
    bool ReadMemory(uint32_t address, uint16_t length, uint8_t* buffer) override;
    bool EraseFlash(uint32_t address) override;

    // The loader's write request [command, address, length, data] in one packet.
    bool SendData(uint8_t command, uint32_t address, uint16_t length, const uint8_t* data);
};
