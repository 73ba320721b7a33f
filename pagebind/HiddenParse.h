// Binding texts and binding descriptors.
//
// A page author binds a control to a drive parameter with a binding text
// ("PAR=1205.3,TYPE=W,CMD=WI"), carried by a hidden input of the control's
// name or, failing that, by the control's own name. CHiddenParse reads such
// a text into a CDataElement; the value path (CCtrlElement) and the host use
// the descriptor.
//
// Rules of the text:
// - Items are separated by ","; each item is split into tokens at "=" and
//   "_". Only token 0 of an item is a keyword (compared upper-cased); the
//   values are tokens 1 and 2. An item without a keyword changes nothing.
// - Parsing changes only the fields its keywords name, so two texts parsed
//   into one descriptor combine.
// - Integers are read leniently and saturate at the 32-bit limits
//   (PlainInt). A null text counts as empty.
// - A bit (PAR=n.b) must be a number 0..15: any other bit text is refused,
//   the descriptor's bit becomes kRefusedBit and the binding then reads and
//   writes nothing (traced).
#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>

// Data types of a binding (TYPE); 0 is the parameter's own type, which the
// host puts in when it binds, so bound descriptors carry the system's codes.
enum BindDataType : int32_t {
    BIND_TYPE_OWN = 0,
    BIND_TYPE_I = 1, // short
    BIND_TYPE_L = 2, // int
    BIND_TYPE_W = 3, // unsigned short
    BIND_TYPE_DW = 4, // unsigned int
    BIND_TYPE_F = 5, // float
    BIND_TYPE_B = 6, // boolean
    BIND_TYPE_S = 7, // string4
    BIND_TYPE_BYTE = 8,
    BIND_TYPE_UBYTE = 9,
    BIND_TYPE_DI = 10, // digital input
    BIND_TYPE_DO = 11, // digital output
    BIND_TYPE_STRINGEX = 20,
};

enum BindAttribute : int32_t {
    BIND_ATTR_READ = 1, // read only: writes refused
    BIND_ATTR_WRITE = 2, // write only: reads refused
    BIND_ATTR_READWRITE = 3,
};

enum BindCommand : int32_t {
    BIND_CMD_NONE = 0,
    BIND_CMD_CP = 1, // change page
    BIND_CMD_RI = 2, // read
    BIND_CMD_WI = 3, // write
    BIND_CMD_RA = 4, // read all
    BIND_CMD_WA = 5, // write all
    BIND_CMD_CD = 6, // run the command parameter
    BIND_CMD_RE = 7, // refresh
    BIND_CMD_CNF = 8, // configuration
    BIND_CMD_PU = 9, // push button: write on mouse down and on mouse up
};

// What a control is bound to and how. A plain record: the host creates it,
// fills it through CHiddenParse, sets the name itself and deletes it.
class CDataElement {
public:
    // The bit of a binding whose bit text was refused.
    static constexpr int32_t kRefusedBit = -2;

    CDataElement() = default;
    virtual ~CDataElement() = default;

    bool refresh = true; // REF
    bool assoc = true; // ASSOC
    int32_t uncheckValue = 0; // UNCHECKVALUE
    int32_t checkValue = 1; // CHECKVALUE
    int32_t defValue = 0; // DEFVALUE
    int32_t enumeration = -1; // ENUM, kept for the host
    int32_t dataType = BIND_TYPE_OWN; // TYPE
    int32_t attribute = BIND_ATTR_READWRITE; // ATTR
    int32_t command = BIND_CMD_NONE; // CMD
    int32_t bit = -1; // PAR n.b; -1 the whole value
    int32_t index = -1; // PAR, PARN: the parameter's ipa, -1 none
    int32_t refreshTime = -1; // REFTIME, ms; -1 the host's default
    int32_t refreshCount = -1; // REFTIME, bindings per round
    QString name; // the hidden input's name, set by the host
    QString target; // TARGET, upper case
    QString format; // FRM
    QString qualifier; // PAR's third token, upper case, kept for the host
    QString parName; // PARN
    QStringList images; // IMG
};

class CHiddenParse {
public:
    CHiddenParse() = default;
    // Parses at once when the descriptor is given.
    CHiddenParse(CDataElement* descriptor, QStringView text);
    CHiddenParse(const CHiddenParse&) = delete;
    CHiddenParse& operator=(const CHiddenParse&) = delete;

    void Parse(CDataElement* descriptor, QStringView text);

private:
    void parseItem(QStringView item);

    CDataElement* target_ = nullptr;
};
