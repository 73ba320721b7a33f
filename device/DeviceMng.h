// CDeviceMng: one connection to a drive, over Modbus RTU ("Modbus") or Modbus
// TCP ("ModbusTCP"), opened from a connection string (docs/connection-string.md).
// It reads and writes values singly and in blocks as docs/device-protocol.md
// lays down; after every device access GetSuccess() tells whether it worked
// and GetErrorCode() why not (CDeviceMng::Error).
//
// For the service programs it also carries boot-loader packets over the
// Modbus connection, a raw serial link beside it, and the "GDB" link to a
// target's debug stub (sections 11 to 16). Serial ports have one reader per
// process: a raw or GDB link takes its port from a Modbus RTU connection,
// which opens it again once the link gave it back (section 12).
//
// Threads: one CDeviceMng is used by one thread at a time. The main program
// serialises every call with its document's communication lock; programs
// without a document hold Lock()/Unlock() (a recursive mutex) around their
// calls. Nothing in here starts a thread; the block callbacks run on the
// thread that called _Execute, before the next exchange is sent.
//
// Failures never hang beyond the time-out and never throw: a lost connection,
// a time-out or a malformed reply is a failed access with its error code, and
// the next access makes the connection again, or on a serial line first waits
// out a late reply, within a bound (section 8 of the protocol).
#pragma once

#include "device/CommAddr.h"
#include "device/CommStringParser.h"
#include "device/ModbusLayout.h"
#include "device/MultipleParsCallback.h"
#include "platform/Variant.h"

#include <QRecursiveMutex>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace ulvek::device {
class GdbLink;
class ModbusLink;
class SerialPort;
} // namespace ulvek::device

class CDeviceMng {
public:
    enum Error : int {
        ErrNone = ulvek::device::ErrNone,
        ErrNotConnected = ulvek::device::ErrNotConnected,
        ErrBadArgument = ulvek::device::ErrBadArgument,
        ErrTimeout = ulvek::device::ErrTimeout,
        ErrConnectionLost = ulvek::device::ErrConnectionLost,
        ErrMalformedReply = ulvek::device::ErrMalformedReply,
        ErrOpenFailed = ulvek::device::ErrOpenFailed,
        ErrNotSupported = ulvek::device::ErrNotSupported,
        ErrAborted = ulvek::device::ErrAborted,
        ErrPortInUse = ulvek::device::ErrPortInUse,
        ErrRefused = ulvek::device::ErrRefused,
        ErrExceptionBase = ulvek::device::ErrExceptionBase, // + Modbus exception code
    };

    // Features of put_Feature.
    enum Feature : int {
        FeatureReadMaxRegs = 1, // VT_INT, 1 .. 125 (default 125)
        FeatureReadMaxHoles = 2, // VT_INT, >= 0 (default 0)
        FeatureWriteMaxRegs = 3, // VT_INT, 1 .. 123 (default 123)
        FeatureStringLittleEndian = 4, // VT_BOOL (default false)
    };

    // The arguments are those of the original interface (show dialogs, a
    // callback object) and are not used: the library shows no dialogs.
    explicit CDeviceMng(bool showDialogs = false, void* callback = nullptr);
    virtual ~CDeviceMng();
    CDeviceMng(const CDeviceMng&) = delete;
    CDeviceMng& operator=(const CDeviceMng&) = delete;

    bool IsReady() const { return true; }

    // --- link
    // Parses the string and opens the link (for TCP: makes the connection
    // within the time-out). True when open. An open link is closed first.
    bool Open(const QString& connectionString);
    void Close();
    bool GetActive() const; // from a successful Open until Close
    // Why the last Open failed, for the user: the port, the library's error
    // and the system's reason when there is one ("127.0.0.1:1502: port could
    // not be opened (Connection refused)"). Empty after a successful Open.
    QString GetOpenFailure() const { return openFailure_; }
    QString GetProtocol() const; // "Modbus", "ModbusTCP" or "GDB"; empty when not open
    short GetAddress() const; // node address; -1 when not open
    bool SetAddress(short node); // false (and unchanged) outside 0 .. 255
    int GetPort() const; // TCP port or COM number (0 for a named device); -1 when not open
    QString GetPortName() const; // "host:port", "COM<n>" or the device path
    // The settings dialog on the string of SetConfString: true when the user
    // accepted it (GetConfString then gives the edited string).
    // `allowProtocol` false keeps the protocol. The library has no widgets: a
    // program installs the dialog (SetConfigDialog, devui/); without one
    // Config answers false. The dialog edits a copy of the string: a caller
    // never runs it while it holds a lock that readers of the drive wait for.
    bool Config(bool allowProtocol);
    using ConfigDialog = std::function<bool(QString& connectionString, bool allowProtocol)>;
    // Set once at start-up, on the GUI thread, before any Config call.
    static void SetConfigDialog(ConfigDialog dialog);
    void SetConfString(const QString& connectionString) { confString_ = connectionString; }
    QString GetConfString(bool = false) const { return confString_; }
    // Messages on: failures are written to the log (category ulvek.device);
    // the library never shows a dialog.
    void SetMsgOn(bool on) { msgOn_ = on; }
    bool GetMsgOn() const { return msgOn_; }
    bool SetTimeOut(int ms); // 1 .. 60000; false (and unchanged) otherwise
    int GetTimeOut() const { return timeOutMs_; }
    void Lock() { mutex_.lock(); }
    void Unlock() { mutex_.unlock(); }
    // Status word (input register 0): 0 .. 65535, bit 0x80 boot loader
    // running; -1 on failure.
    long GetDeviceStatus();
    // Non-null (this) when block transfers are available; the caller does not
    // own it.
    CDeviceMng* GetDeviceLinkDispatch() { return GetActive() ? this : nullptr; }
    CDeviceMng* GetDeviceLink2Dispatch() { return GetActive() ? this : nullptr; }

    // --- result of the last device access
    bool GetSuccess() const { return success_; }
    int GetErrorCode() const { return errorCode_; }
    // A short English text for an error code, for messages and traces.
    static QString GetErrorText(int errorCode);

    // --- values by (index, subindex)
    // vartype 0 = the library's own (one register, VT_UI2); VT_BSTR (8) reads
    // a string of `subindex` characters. VT_EMPTY on failure.
    Variant GetPar(int32_t index, int32_t subindex, int vartype);
    unsigned short GetParWord(int32_t index, int32_t subindex); // one register
    unsigned long GetParDWord(int32_t index, int32_t subindex); // two registers
    int GetParInt(int32_t index, int32_t subindex); // one register, signed 16 bits
    float GetParFloat(int32_t index, int32_t subindex); // two registers, IEEE single
    bool GetInputD(int32_t index, int32_t subindex); // discrete input `index`
    bool GetOutputD(int32_t index, int32_t subindex); // coil `index`
    // vartype 0: the layout follows the value's own type.
    bool SetPar(const Variant& value, int32_t index, int32_t subindex, int vartype);
    bool SetParWord(unsigned short value, int32_t index, int32_t subindex);
    bool SetParDWord(unsigned long value, int32_t index, int32_t subindex);
    bool SetParFloat(float value, int32_t index, int32_t subindex);
    bool SetOutputD(bool on, int32_t index, int32_t subindex);

    // --- values by communication address: node (-1 = the link's), flag
    // kNodeRelative (node added to the link's), flag kString (subindex = length).
    Variant GetPar(const CCommAddr& addr, int vartype);
    bool SetPar(const Variant& value, const CCommAddr& addr, int vartype);

    // --- block transfers
    bool put_Feature(int feature, const Variant& value);
    Variant get_Feature(int feature) const;

    bool ReadMultiplePars_Init();
    // `subindex` is the string length for VT_BSTR. False (and not added) for
    // an address, type or length the protocol cannot carry.
    bool ReadMultiplePars_Add(int32_t index, int32_t subindex, int vartype);
    // `callback`: VT_UNKNOWN holding an IMultipleParsCallback, or empty.
    // `results`: VT_ARRAY of VARIANTs in the order of _Add; VT_EMPTY for a
    // parameter that was not read. False after an abort (results still set),
    // or when nothing was initialised.
    bool ReadMultiplePars_Execute(const Variant& callback, Variant& results);
    bool ReadMultiplePars_Execute(IMultipleParsCallback* callback, Variant& results);

    bool WriteMultiplePars_Init();
    // False (and not added) when the value does not convert to the type or
    // does not fit.
    bool WriteMultiplePars_Add(int32_t index, int32_t subindex, int vartype, const Variant& value);
    // False after an abort.
    bool WriteMultiplePars_Execute(const Variant& callback);
    bool WriteMultiplePars_Execute(IMultipleParsCallback* callback);

    // --- the raw serial link (section 11), beside the link Open made
    // port: COM number (mapped as connection strings map it) or a device
    // path under /dev; parity 0 none, 1 odd, 2 even; stopBits 0 one, 2 two.
    bool OpenComm(int port, long baud, int dataBits, int parity, int stopBits);
    bool OpenComm(const QString& devicePath, long baud, int dataBits, int parity, int stopBits);
    // Closes the raw link; on a GDB link also gives its port back (it opens
    // it again on its next access).
    void CloseComm();
    // All bytes within GetTimeOut().
    bool WriteData(const uint8_t* bytes, int count);
    // True when all `count` bytes came within timeOutMs; returns as soon as they have.
    bool ReadData(uint8_t* bytes, int count, int timeOutMs);
    bool Reset(); // drops what waits in both directions

    // --- packets (section 13): kinds 512 (Modbus RTU) and 513 (RTU and
    // TCP) carry `txLength` bytes out and exactly *rxLength bytes back;
    // kinds 1 and 2 on a GDB link (section 16) take no bytes.
    bool Packet(int kind, const uint8_t* tx, int txLength, uint8_t* rx, int* rxLength);
    // --- target memory over a GDB link (section 16); ReadMemory fills
    // exactly `length` bytes.
    bool ReadMemory(uint32_t address, uint16_t length, uint8_t* buffer);
    bool WriteMemory(uint32_t address, uint16_t length, const uint8_t* data);
    bool EraseFlash(uint32_t address);

private:
    struct BlockItem {
        ulvek::device::ValueLayout layout;
        int start = 0;
        std::vector<uint16_t> words; // write: the encoded value
    };

    bool finish(int error, const char* what = nullptr, int32_t index = -1); // true on ErrNone
    bool checkOpen();
    int unitFor(const CCommAddr& addr, int& unit) const;
    bool linkUnit(int& unit); // open, and the link's own node fits the protocol
    Variant readValue(int unit, int32_t index, const ulvek::device::ValueLayout& layout);
    bool writeValue(int unit, int32_t index, const ulvek::device::ValueLayout& layout, const Variant& value);
    bool readWords(int32_t index, int count, uint16_t* out);
    bool bitUnit(int32_t index, int& unit); // linkUnit, and a coil or input address
    static IMultipleParsCallback* callbackOf(const Variant& v, bool& ok);
    bool beginList(std::vector<BlockItem>& items, bool& init); // the block lists' _Init
    static std::vector<ulvek::device::BlockSpan> spansOf(const std::vector<BlockItem>& items);

    bool openRaw(const QString& devicePath, long baud, int dataBits, int parity, int stopBits);
    bool refuseRaw(const QString& why); // closes, tells why, ErrBadArgument
    void releaseRaw();
    bool checkGdb();

    QRecursiveMutex mutex_;
    std::unique_ptr<ulvek::device::ModbusLink> link_;
    std::unique_ptr<ulvek::device::GdbLink> gdb_;
    std::unique_ptr<ulvek::device::SerialPort> raw_;
    QString rawKey_; // the raw link's port in the registry; empty when none
    CCommStringParser parsed_;
    QString confString_;
    QString openFailure_;
    bool active_ = false;
    short node_ = -1;
    int timeOutMs_ = 1000;
    bool msgOn_ = true;
    bool success_ = false;
    int errorCode_ = ErrNotConnected;

    int readMaxRegs_ = ulvek::device::kMaxReadRegisters;
    int readMaxHoles_ = 0;
    int writeMaxRegs_ = ulvek::device::kMaxWriteRegisters;
    bool stringLittleEndian_ = false;

    bool readInit_ = false;
    std::vector<BlockItem> readItems_;
    bool writeInit_ = false;
    std::vector<BlockItem> writeItems_;
};
