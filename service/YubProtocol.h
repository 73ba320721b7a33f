// YubProtocol: the families whose target name begins with "YUB" or "ZORP"
// (docs/service-programs.md). Memory goes in boot-loader packets of kind 512,
// one request each. The loader itself is an M16C boot loader on the same
// serial port, reached after the 20h request: EnterBoot opens its link
// (CM16CBootProtocol) and negotiates 38400 baud, WriteFlash programs one
// 256-byte page, EraseFlash locks the boot blocks and erases everything else,
// LeaveBoot ends the loader. A failed step of EnterBoot closes the link.
#pragma once

#include "service/M16CBootProtocol.h"
#include "service/TargetProtocol.h"

class YubProtocol : public CTargetProtocol {
public:
    explicit YubProtocol(CDeviceMng* device);
    ~YubProtocol() override;

    bool EnterBoot(bool targetInLoader) override;
    bool LeaveBoot() override;
    bool OpenLink() override { return true; }
    void CloseLink() override { }
    bool WriteFlash(uint32_t address, uint16_t length, const uint8_t* data) override;
    bool WriteMemory(uint32_t address, uint16_t length, const uint8_t* data) override;
    bool ReadMemory(uint32_t address, uint16_t length, uint8_t* buffer) override;
    bool EraseFlash(uint32_t address) override;

    bool SendData(uint8_t command, uint32_t address, uint16_t length, const uint8_t* data);

    CM16CBootProtocol& M16c() { return m_m16c; }

private:
    bool FailEnter();

    CM16CBootProtocol m_m16c;
};
