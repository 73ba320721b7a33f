// The records of the parameter database: the parameter record DBPARS, the
// records of the other tables, the data-type codes, and the communication
// address and protocol definition that give a parameter its drive address.
//
// Records with a descriptor are plain, trivially copyable structures: they
// are copied as bytes (secondary table, clipboard) and a record created by
// growing a table is all zero. Texts are zero-terminated UTF-16 arrays; write
// them with SetRecText (never overruns, never splits a surrogate pair) and
// read them with RecText / RecTextView. Flags ("B") are one byte holding 0 or 1.
//
// Members without a field descriptor are in memory only and cannot be reached
// by name.
#pragma once

#include "database/ZelRecordset.h"
#include "device/CommAddr.h" // CCommAddr: the device library's address, kept in each record

#include <QHash>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <vector>

// Data-type codes of typePar and typeTarg; enumerations and commands carry
// their own number as code (enum<N>, command<N>) in the same space.
enum ParDataType : int32_t {
    PT_NOTYPE = -1,
    PT_VIRTUAL = 0,
    PT_SHORT = 1,
    PT_INT = 2,
    PT_UNSIGNEDSHORT = 3,
    PT_UNSIGNEDINT = 4,
    PT_FLOAT = 5,
    PT_BOOLEAN = 6,
    PT_STRING4 = 7,
    PT_BYTE = 8,
    PT_UNSIGNEDBYTE = 9,
    PT_DIGITALINPUT = 10,
    PT_DIGITALOUTPUT = 11,
    PT_ANALOGINPUT = 12,
    PT_ANALOGOUTPUT = 13,
    PT_STRINGEX = 20,
    PT_SELECTOR = 31,
    PT_CKSELECTOR = 32,
};

// A template type name -> code: enum<N> gives N, command<N> gives N and sets
// *isCommand, stringex<N> gives PT_STRINGEX and N in *lenStr, a fixed name
// (exact, with case) its code, anything else PT_NOTYPE. The number is read
// from the fixed character position after the word's place in "enum",
// "command" and "stringex" (so "myenum5" gives 0, as templates rely on).
int32_t TypeCodeFromName(QStringView name, bool* isCommand = nullptr, int32_t* lenStr = nullptr);
// The fixed template type names and their codes ("virtual" 0 ... "ckSelector" 32).
const QHash<QString, int32_t>& TemplateTypeNames();

// Access level of a parameter that is in no menu: never reachable.
constexpr int32_t kLevelNoMenu = 2147483647;

struct DBPARS {
    // The fields a read, a store and a compare touch for every parameter lie
    // together at the record's start (a record is several kilobytes; a walk
    // over 10,000 of them pays for every cache line it touches); the long
    // texts follow. The fields' order as scripts and the recordset know it is
    // the field table's (Records.cpp), not this one.
    int32_t ipa;
    CCommAddr commAddr; // in memory
    uint8_t var; // read-only parameter
    uint8_t hidden;
    uint8_t aggregable;
    uint8_t hasOnGetMin; // in memory
    int32_t typeTarg;
    int32_t typePar;
    int32_t lenStr;
    int32_t passwordIpa;
    double scale;
    double offs;
    double val;
    double defVal;
    DBPARS* twin; // in memory: primary record -> its secondary copy, null elsewhere
    uint8_t hasOnGetMax; // in memory
    uint8_t valueGiven; // in memory
    uint8_t command;
    uint8_t selector;
    uint8_t inWriteSeq; // in memory
    uint8_t visible;
    uint8_t gridEditable;
    uint8_t enabled;
    int32_t level;
    int32_t writeOrder; // in memory
    char16_t form[15];
    char16_t um[10];
    char16_t name[80];
    char16_t shortDescr[80];
    char16_t valStr[200];
    char16_t descr[200];
    char16_t menus[260];
    char16_t alias[80];
    char16_t typeParStr[20];
    char16_t note[200];
    char16_t pmin[20];
    char16_t pmax[20];
    char16_t defValStr[200];
    uint32_t accessMode;
    char16_t options[200];
    int32_t ipaMin;
    int32_t ipaMax;
    int32_t order;
    char16_t inputPage[260];
    int32_t inputPageX;
    int32_t inputPageY;
    double graphVScale; // in memory
    double graphOffset; // in memory

    static const TABLEDEF tableDef;
};

// One enumeration element (table ENUM) or one command (table CMD).
struct DBENUM {
    int32_t eid;
    int32_t val;
    char16_t str[200];
    static const TABLEDEF tableDef;
};

struct DBALARM {
    int32_t code;
    char16_t shortDescr[80];
    char16_t descr[80];
    static const TABLEDEF tableDef;
};

struct DBSYSCMD {
    char16_t name[80];
    int32_t ipa;
    int32_t type;
    double val;
    double valDone;
    int32_t waitDone;
    uint8_t waitTmo;
    static const TABLEDEF tableDef;
};

struct DBMENU {
    int32_t mid;
    char16_t name[290];
    int32_t level;
    int32_t parent; // 0 for a top-level menu
    uint8_t visible;
    static const TABLEDEF tableDef;
};

struct DBPAGE {
    int32_t pid;
    char16_t title[40];
    char16_t source[260];
    int32_t level;
    int32_t parent; // -1 for a top-level page
    uint8_t visible;
    static const TABLEDEF tableDef;
};

struct DBMENUPOS {
    int32_t mpid;
    int32_t ipa;
    int32_t order;
    static const TABLEDEF tableDef;
};

struct DBSEQ {
    int32_t idx;
    int32_t ipa;
    static const TABLEDEF tableDef;
};

struct DBPASSWORD {
    int32_t level;
    char16_t passw[10];
    char16_t descr[30];
    static const TABLEDEF tableDef;
};

// Free option rows, filled only by scripts through field access.
struct DBOPT {
    char16_t name[40];
    char16_t str1[100];
    char16_t str2[100];
    char16_t str3[100];
    char16_t str4[100];
    char16_t str5[100];
    static const TABLEDEF tableDef;
};

struct DBPAROPT {
    int32_t ipa;
    int32_t optid;
    char16_t value[80];
    static const TABLEDEF tableDef;
};

// ---- records without a descriptor ----

struct DBRECIPEITEM {
    int32_t ipa = 0;
    double value = 0.0;
    QString text; // the value as text; for string parameters the string itself
    int32_t order = 0;
};

struct DBRECIPE {
    uint16_t id = 0; // 50001 and up
    QString name;
    std::vector<DBRECIPEITEM> items;
};

// The addresses that the template gives for one protocol and mode.
struct PROTOCOLDEF {
    QString name; // upper case; "MODBUSTCP" is filed as "MODBUS"
    QString mode;
    QHash<int32_t, CCommAddr> addresses; // by ipa
};

struct DEVICEINFO {
    char16_t name[100];
    char16_t caption[200];
    char16_t version[100];
    char16_t icon[260];
    char16_t image[260];
    char16_t deviceid[100];
    char16_t description[260];
};

using CZelRecordset_DBPARS = CZelRecordsetArray<DBPARS>;
using CZelRecordset_DBENUM = CZelRecordsetArray<DBENUM>;
using CZelRecordset_DBALARM = CZelRecordsetArray<DBALARM>;
using CZelRecordset_DBSYSCMD = CZelRecordsetArray<DBSYSCMD>;
using CZelRecordset_DBMENU = CZelRecordsetArray<DBMENU>;
using CZelRecordset_DBPAGE = CZelRecordsetArray<DBPAGE>;
using CZelRecordset_DBOPT = CZelRecordsetArray<DBOPT>;
using CZelRecordset_DBPAROPT = CZelRecordsetArray<DBPAROPT>;
using CZelRecordset_DBMENUPOS = CZelRecordsetArray<DBMENUPOS>;
using CZelRecordset_DBSEQ = CZelRecordsetArray<DBSEQ>;
using CZelRecordset_DBPASSWORD = CZelRecordsetArray<DBPASSWORD>;

static_assert(std::is_trivially_copyable_v<DBPARS> && std::is_standard_layout_v<DBPARS>);
static_assert(std::is_trivially_copyable_v<DEVICEINFO>);
