// Connection strings: "<protocol>:<node>,<time-out>#<port type>:<port settings>",
// for example "ModbusTCP:1,1000#TCPIP:127.0.0.1,502" or
// "Modbus:1,1000#COM:1,19200,E,8,1". The syntax, ranges and defaults are in
// docs/connection-string.md. A connection string comes from a template or a
// configuration file, so every field is checked; a string with any fault is
// refused as a whole and GetError() says why.
#pragma once

#include <QString>

#include <functional>

class CCommStringParser {
public:
    CCommStringParser() = default;
    explicit CCommStringParser(const QString& text) { SetCommString(text); }

    // True when the string is valid; the fields then describe it. On false the
    // fields are reset and GetError() holds the reason.
    bool SetCommString(const QString& text);
    QString GetCommString() const { return text_; } // as given, trimmed
    bool IsValid() const { return valid_; }
    QString GetError() const { return error_; }

    QString GetProtocol() const { return protocol_; } // as written, case kept
    int GetNode() const { return node_; }
    int GetTimeOut() const { return timeOut_; } // ms

    QString GetPortType() const { return portType_; } // "TCPIP" or "COM"
    bool IsTcp() const { return portType_ == QLatin1String("TCPIP"); }
    bool IsSerial() const { return portType_ == QLatin1String("COM"); }
    // TCP port, or the COM number (0 when a device path was named).
    int GetPort() const { return port_; }
    // "host:port", "COM<n>" or the device path.
    QString GetPortName() const;

    QString GetHost() const { return host_; } // TCPIP
    QString GetDevicePath() const { return devicePath_; } // COM: the path to open
    int GetBaud() const { return baud_; }
    char GetParity() const { return parity_; } // 'N', 'E' or 'O'
    int GetDataBits() const { return dataBits_; }
    int GetStopBits() const { return stopBits_; }

    // The program's own COM<n> -> device path mapping (from its INI profile);
    // the environment variable ULVEK_COM<n> wins over it, /dev/ttyS<n-1> is the
    // default. An empty path removes the entry. Not thread-safe: set it at
    // start-up. False when the path is not a device path under /dev.
    static bool SetComPortPath(int comNumber, const QString& path);
    static void ClearComPortPaths();
    // The device path COM<n> stands for, or empty with *error set.
    static QString ResolveComPort(int comNumber, QString* error = nullptr);
    // True when `path` is an absolute, clean path under /dev/ and, when it is a
    // symbolic link, its target is under /dev/ too.
    static bool IsAllowedDevicePath(const QString& path, QString* error = nullptr);

private:
    bool fail(const QString& why);
    bool parseProtocol(const QString& part);
    bool parseTcp(const QString& settings);
    bool parseCom(const QString& settings);

    QString text_;
    bool valid_ = false;
    QString error_;
    QString protocol_;
    int node_ = 1;
    int timeOut_ = 1000;
    QString portType_;
    int port_ = -1;
    QString host_;
    QString devicePath_;
    int baud_ = 19200;
    char parity_ = 'E';
    int dataBits_ = 8;
    int stopBits_ = 1;
};
