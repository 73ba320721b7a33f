// IqfProtocol: the family whose target name begins with "IQF"
// (docs/service-programs.md). Memory, flash and the loader's end go through
// a second link of the protocol's own, a GDB link to the target's debug stub
// on the serial port of the owner's connection (docs/device-protocol.md,
// section 16). The port registry lends that port to the GDB link; CloseLink
// gives it back, and the owner's connection opens it again on its next
// access. The synchronisation writes the sync parameter over the owner's
// connection and reads memory through the own link until the stub answers.
#pragma once

#include "service/TargetProtocol.h"

class IqfProtocol : public CTargetProtocol {
public:
    explicit IqfProtocol(CDeviceMng* device);
    ~IqfProtocol() override;

    // The load connection when none is set.
    static QString DefaultLoadConnection() { return QStringLiteral("GDB:1,1000#COM:1,38400,N,8,1"); }

    bool IsSyncFailed() override { return SyncStateIs(SyncFailed); }
    bool IsSynchronised() override { return SyncStateIs(SyncDone); }
    void StopSync() override;
    void StartSync() override;
    bool LeaveBoot() override;
    // The loader's worker holds the owner's connection (Lock, on the thread
    // that calls this) while the own link has the port; CloseLink, on the
    // same thread, lets go and gives the port back.
    bool OpenLink() override;
    void CloseLink() override;
    void SetMsgOn(bool on) override;
    bool WriteFlash(uint32_t address, uint16_t length, const uint8_t* data) override;
    bool WriteMemory(uint32_t address, uint16_t length, const uint8_t* data) override;
    bool ReadMemory(uint32_t address, uint16_t length, uint8_t* buffer) override;
    bool EraseFlash(uint32_t address) override;

    // Makes the own link on first use: the load connection (the default when
    // none is set) with its "#COM:" port field replaced whole by the owner's
    // port, a COM number or a device path. False when the owner's connection
    // is no serial line, the load connection names no "#COM:" port, or the
    // link does not open.
    bool OpenOwnLink();
    // The port part of the load connection, after its first '#'; empty until
    // the own link was made.
    QString SerialPart() const { return m_serialPart; }
    CDeviceMng* OwnLink() const { return m_ownLink.get(); }

    // The load connection with the port field after "#COM:" (to the next ','
    // or the end) replaced by `port`; empty when it has no such field.
    static QString WithPort(const QString& loadConnection, const QString& port);

private:
    QString m_serialPart;
    bool m_locked = false; // OpenLink holds the owner's connection
    bool m_msgOn = true;
};
