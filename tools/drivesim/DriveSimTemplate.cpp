/*
 * Reads a device template or configuration through CParDatabase, flattens it into a DeviceValues
 * and hands that to the simulator core. loadDeviceValues() runs the loader and passes the database
 * to deviceValuesFromDatabase(), which filters the parameters, works out raw values and collects
 * warnings. The result keeps no link to the database, which is gone when the load returns;
 * placing, the lookups, alarms and history work from that snapshot. System parameters are looked
 * up by ipa in byIpa, and placedSysPar() gives a place to those without an entry.
 */
#include "tools/drivesim/DriveSimTemplate.h"

#include "database/ParDatabase.h"
#include "tools/drivesim/ValueLayout.h"

#include <algorithm>
#include <cstring>
#include <tuple>

namespace ulvek::drivesim {

namespace {

// Reads up to the terminating zero, which the field must therefore have, and copies the text, so
// the string does not depend on the record.
QString text(const char16_t* field)
{
    return QString::fromUtf16(field);
}

// The catalog folder a configuration's template reference is resolved in.
class CatalogHost : public ILoaderHost {
public:
    explicit CatalogHost(const QString& folder)
        : folder_(folder)
    { }
    QString GetCatalogPath() const override { return folder_; }

private:
    QString folder_;
};

// Holding registers already given to a parameter, to name overlaps.
class RegisterOwners {
public:
    // Takes the registers of `p`; a warning for each parameter it overlaps,
    // at the first register they share.
    void take(const Parameter& p, int ipa, const QString& name, QStringList& warnings)
    {
        // Coils and other object kinds have an address space of their own, so they cannot clash
        // with holding registers.
        if (objectKindOf(p.type) != ObjectKind::Registers || p.index < 0 || p.index > kMaxIndex)
            return;
        const int first = firstRegister(p.index);
        // Cut at 65536, the end of the Modbus register space, so a long string at a high index
        // claims no register that cannot exist.
        const int end = std::min(first + slotRegisterCount(p.type, p.length), 65536);
        QList<int> named;
        // Each register remembers its latest owner only. If ipa 5 holds registers 100 to 103 and
        // ipa 6 then takes 102 and 103, register 102 gives the warning, `named` keeps 103 quiet,
        // and both pass to ipa 6. A third parameter there is reported against ipa 6 alone.
        for (int reg = first; reg < end; ++reg) {
            const auto it = owners_.constFind(reg);
            if (it != owners_.constEnd() && !named.contains(it->ipa)) {
                named.append(it->ipa);
                warnings << QStringLiteral("ipa %1 (%2) and ipa %3 (%4) overlap at holding register %5: "
                                           "the drive serves ipa %3's value there")
                                .arg(it->ipa)
                                .arg(it->name)
                                .arg(ipa)
                                .arg(name)
                                .arg(reg);
            }
            // Comes after the last use of `it`, because an insert may rehash the table and
            // invalidate the iterator.
            owners_.insert(reg, Owner { ipa, name });
        }
    }

private:
    struct Owner {
        int ipa = 0;
        QString name;
    };
    QHash<int, Owner> owners_;
};

} // namespace

// Goes through the table once and makes each record a history field, a skipped entry or a served
// parameter. The database must be loaded already, and the call changes its selected protocol.
DeviceValues deviceValuesFromDatabase(CParDatabase& db, int unit)
{
    DeviceValues out;
    out.stringLittleEndian = db.GetStringLittleEndianess();
    // "Modbus" and "ModbusTCP" share one definition; without one every
    // parameter sits at index = ipa.
    db.SelectProtocol(QStringLiteral("Modbus"));
    RegisterOwners owners;
    QHash<int, DeviceValues::HistoryField> historyFields;
    for (DBPARS& rec : db.GetParTable(true)) {
        const QString name = text(rec.name);
        // Tested before the virtual and node filters, so a $AH record counts whatever its type or
        // node. Its ipa is a byte offset in the history record, not an address: $AH2 gives n = 2
        // and that offset. The first of two records with the same n wins, and a $AH name with any
        // other ending is dropped.
        if (name.startsWith(QLatin1String("$AH"))) {
            const QStringView rest = QStringView(name).mid(3);
            bool isField = false;
            const int n = rest.toInt(&isField);
            if (rest == u"A")
                out.historyAlarmOffset = rec.ipa;
            else if (isField && n >= 0 && !historyFields.contains(n))
                historyFields.insert(n, { rec.ipa, rec.typeTarg });
            continue;
        }
        if (rec.typeTarg == TypeVirtual)
            continue;
        // Node -1 names no particular node and passes. A relative node is added to the unit: for
        // unit 3, relative 0 gives 3 and stays, relative 2 gives 5 and is left out.
        if (rec.commAddr.node != -1) {
            const int node = (rec.commAddr.flag & CCommAddr::kNodeRelative) ? unit + rec.commAddr.node
                                                                            : rec.commAddr.node;
            if (node != unit) {
                out.warnings << QStringLiteral("ipa %1 (%2): left out, it belongs to node %3")
                                    .arg(rec.ipa)
                                    .arg(name)
                                    .arg(node);
                continue;
            }
        }
        Parameter p;
        p.index = rec.commAddr.index;
        p.type = rec.typeTarg;
        p.length = rec.lenStr;
        if (isStringType(rec.typeTarg)) {
            p.text = text(rec.valStr);
            if (rec.passwordIpa >= 0) {
                // The drive keeps a password string in its stored form, which
                // the program reads as twice the length and writes as twice
                // the length plus four: serve room for both.
                QString stored;
                // If the encoding fails, the plain text and its own length stay. Otherwise a
                // lenStr of 10 is served with length 24.
                if (db.EncodePasswordText(&rec, true, p.text, stored)) {
                    p.text = stored;
                    p.length = 2 * rec.lenStr + 4;
                }
            }
        } else {
            // What the drive holds is the raw value (scale 0 counts as 1).
            const double scale = rec.scale == 0 ? 1.0 : rec.scale;
            // With val 50, scale 10 and offs 5 the core is given 505.
            p.number = scale * rec.val + rec.offs;
        }
        // Has to follow the length change above, since the longer slot of a password can reach
        // into the next parameter.
        owners.take(p, rec.ipa, name, out.warnings);
        out.parameters.push_back(p);
        out.byIpa.insert(rec.ipa, p);
    }
    // A null result leaves the ipa at -1, which the alarm and history functions below take as
    // "none".
    if (const DBSYSCMD* alarms = db.FindSysCmd(QStringLiteral("ALARMS"))) {
        out.alarmsIpa = alarms->ipa;
        out.alarmsType = alarms->type;
    }
    if (const DBSYSCMD* reset = db.FindSysCmd(QStringLiteral("RESALARMS"))) {
        out.resetIpa = reset->ipa;
        out.resetType = reset->type;
    }
    if (const DBSYSCMD* start = db.FindSysCmd(QStringLiteral("ALAHIS"))) {
        out.historyStartIpa = start->ipa;
        out.historyStartType = start->type;
    }
    if (const DBSYSCMD* count = db.FindSysCmd(QStringLiteral("HISLEN"))) {
        out.historyCountIpa = count->ipa;
        out.historyCountType = count->type;
    }
    // The position in the vector is the field number, so copying stops at the first gap: $AH0,
    // $AH1 and $AH3 give two fields.
    for (int n = 0; historyFields.contains(n); ++n)
        out.historyFields.push_back(historyFields.value(n));
    out.alarmCodeNumeric = db.IsAlarmCodeNumeric();
    return out;
}

bool loadDeviceValues(
    const QString& path, int unit, DeviceValues* out, QString* error, const QString& catalogFolder)
{
    // Declared before the database, so that it is destroyed after it and the pointer given to
    // SetLoaderHost() stays valid for the database's whole life.
    CatalogHost host(catalogFolder);
    CParDatabase db;
    db.SetLoaderHost(&host);
    const int rc = db.LoadTemplate(path);
    // 2: a recipe or variable of the configuration was refused; the
    // parameters stand.
    if (rc != 0 && rc != 2) {
        // A failed load leaves *out untouched and writes the reason to *error, so `error` must not
        // be null.
        QStringList reasons;
        for (const LoaderMessage& m : db.GetLoadMessages())
            reasons << (m.line > 0 ? QStringLiteral("line %1: %2").arg(m.line).arg(m.text) : m.text);
        *error = QStringLiteral("%1 does not load (result %2)%3")
                     .arg(path)
                     .arg(rc)
                     .arg(reasons.isEmpty() ? QString()
                                            : QStringLiteral(": ") + reasons.join(QStringLiteral("; ")));
        return false;
    }
    *out = deviceValuesFromDatabase(db, unit);
    // What the loader refused or mended is worth seeing before a test
    // wonders why a parameter is missing.
    QStringList loader;
    for (const LoaderMessage& m : db.GetLoadMessages())
        loader << (m.line > 0 ? QStringLiteral("%1:%2: %3").arg(m.file).arg(m.line).arg(m.text)
                              : QStringLiteral("%1: %2").arg(m.file, m.text));
    out->warnings = loader + out->warnings;
    return true;
}

int serveDeviceValues(const DeviceValues& values, DriveSimCore& core, QStringList* warnings)
{
    core.setStringLittleEndian(values.stringLittleEndian);
    QStringList errors;
    core.setParameters(values.parameters, &errors);
    if (warnings)
        *warnings << values.warnings << errors;
    // Relies on the core adding exactly one error for each parameter it refuses.
    return static_cast<int>(values.parameters.size()) - static_cast<int>(errors.size());
}

MoverLookup templateMoverLookup(const DeviceValues& values)
{
    // Captures its own copy of the hash, so the lookup may outlive `values`. The option's address
    // is read as an ipa; an unknown one or a string gives no mover.
    return [byIpa = values.byIpa](const MoveOption& move) -> std::optional<Mover> {
        const auto it = byIpa.constFind(move.address);
        if (it == byIpa.constEnd() || isStringType(it->type))
            return std::nullopt;
        Mover m;
        m.index = it->index;
        m.type = it->type;
        m.shape = move.shape;
        // Raw values: an unsigned type swings above zero, a bit toggles.
        switch (it->type) {
        case TypeShort:
        case TypeInt:
        case TypeFloat:
        case TypeByte:
            m.offset = 0;
            // A signed byte ends at 127, so it gets 100 where the wider types get 1000.
            m.amplitude = it->type == TypeByte ? 100 : 1000;
            break;
        case TypeBoolean:
        case TypeDigitalInput:
        case TypeDigitalOutput:
            // On in the upper half of the swing.
            m.offset = 0;
            m.amplitude = 1;
            break;
        default:
            // A sine swings to both sides of its offset, so the offset equals the amplitude and
            // the lowest value is 0. For an unsigned byte both shrink to 100, which gives 0 to 200
            // and stays below 255.
            m.offset = m.shape == Mover::Shape::Sine ? 1000 : 0;
            m.amplitude = 1000;
            if (it->type == TypeUnsignedByte) {
                m.offset /= 10;
                m.amplitude /= 10;
            }
            break;
        }
        return m;
    };
}

IndexLookup templateIndexLookup(const DeviceValues& values)
{
    return [byIpa = values.byIpa](int ipa) -> std::optional<int> {
        const auto it = byIpa.constFind(ipa);
        if (it == byIpa.constEnd())
            return std::nullopt;
        return it->index;
    };
}

namespace {

// A system parameter that is no parameter of the template sits at its ipa,
// as the program reads it then.
std::pair<int, int> placedSysPar(const DeviceValues& values, int ipa, int sysType, int fallbackType)
{
    // The template's own entry wins, type included. Without one, a system parameter at ipa 700
    // with type 0 gets index 700 and the fallback type.
    const auto it = values.byIpa.constFind(ipa);
    if (it != values.byIpa.constEnd())
        return { it->index, it->type };
    return { ipa, sysType > 0 ? sysType : fallbackType };
}

} // namespace

bool applyAlarmOptions(
    const SimOptions& options, const DeviceValues& values, DriveSimCore& core, QString* error)
{
    const auto placed = [&](int ipa, int sysType, int fallbackType) {
        return placedSysPar(values, ipa, sysType, fallbackType);
    };
    AlarmReset reset;
    if (values.alarmsIpa >= 0)
        std::tie(reset.alarmIndex, reset.alarmType)
            = placed(values.alarmsIpa, values.alarmsType, TypeUnsignedInt);
    if (options.alarmWord) {
        if (reset.alarmIndex < 0) {
            *error = QStringLiteral("--alarms: the template has no ALARMS system parameter");
            return false;
        }
        QString why;
        // Uses the same index and type as the reset description, so the word set here is the one
        // the reset acts on.
        if (!core.setParameter(
                { reset.alarmIndex, reset.alarmType, double(*options.alarmWord), {}, 0 }, &why)) {
            *error = QStringLiteral("--alarms: %1").arg(why);
            return false;
        }
    }
    if (values.resetIpa >= 0) {
        // Type 9 resets through the coil; the poll still reads the register.
        std::tie(reset.resetIndex, reset.resetType) = placed(
            values.resetIpa, values.resetType == 9 ? TypeUnsignedShort : values.resetType, TypeUnsignedShort);
        // The poll needs a number in a register, so a coil or string type is replaced while the
        // index stays.
        if (objectKindOf(reset.resetType) != ObjectKind::Registers || isStringType(reset.resetType))
            reset.resetType = TypeUnsignedShort;
        reset.busyPolls = options.resetPolls;
        core.setAlarmReset(reset);
    } else if (reset.alarmIndex >= 0) {
        // Without RESALARMS the core is still told where the alarm word sits.
        core.setAlarmReset(reset);
    }
    return true;
}

bool placeAlarmHistory(const DeviceValues& values, DriveSimCore& core, uint32_t start, int count,
    const QByteArray& records, QString* error)
{
    if (values.historyStartIpa < 0 || values.historyCountIpa < 0) {
        *error = QStringLiteral("--history: the template has no ALAHIS or no HISLEN system parameter");
        return false;
    }
    // Without an entry in the template, the start address is served as an unsigned int and the
    // count as a short, each at its ipa.
    const auto [startIndex, startType] = placedSysPar(values, values.historyStartIpa, 0, TypeUnsignedInt);
    const auto [countIndex, countType] = placedSysPar(values, values.historyCountIpa, 0, TypeShort);
    QString why;
    // Nothing is rolled back: if the count or the records are refused, the values set before them
    // stay in the core.
    if (!core.setParameter({ startIndex, startType, double(start), {}, 0 }, &why)
        || !core.setParameter({ countIndex, countType, double(count), {}, 0 }, &why)) {
        *error = QStringLiteral("--history: %1").arg(why);
        return false;
    }
    // With no records the memory is not touched, so a count can be served on its own.
    if (!records.isEmpty() && !core.loadMemory(start, records)) {
        *error = QStringLiteral("--history: %1 bytes of records do not fit the target's memory at %2h")
                     .arg(records.size())
                     .arg(start, 0, 16);
        return false;
    }
    return true;
}

QByteArray sampleHistoryRecords(const DeviceValues& values, int count)
{
    constexpr int kRecord = 32;
    QByteArray out(std::max(count, 0) * kRecord, '\0');
    // Stores the lowest byte first: 0x41F80000 becomes 00 00 F8 41. It checks no bounds, so the
    // offset must be tested before each call.
    const auto put = [&](int at, uint32_t v, int size) {
        for (int i = 0; i < size; ++i)
            out[at + i] = static_cast<char>(v >> (8 * i));
    };
    for (int r = 0; r < count; ++r) {
        const int base = r * kRecord;
        if (values.historyAlarmOffset >= 0 && values.historyAlarmOffset <= kRecord - 4) {
            // Record 18 gives alarm 2, stored as code 3 when numeric and as bit value 4 otherwise.
            const int alarm = r % 16;
            put(base + values.historyAlarmOffset, values.alarmCodeNumeric ? alarm + 1 : 1u << alarm, 4);
        }
        for (size_t n = 0; n < values.historyFields.size(); ++n) {
            const DeviceValues::HistoryField& f = values.historyFields[n];
            // Record 2, field 1 gives 31. The types of the default case keep only the low 16 bits,
            // so values above 65535 wrap.
            const int value = (r + 1) * 10 + static_cast<int>(n);
            int size = 2;
            uint32_t bits = static_cast<uint32_t>(value);
            switch (f.type) {
            case TypeInt:
            case TypeUnsignedInt:
                size = 4;
                break;
            case TypeFloat: {
                const float v = static_cast<float>(value);
                // Copies the float's bit pattern, as a cast would store the integer instead: 31
                // becomes 0x41F80000.
                std::memcpy(&bits, &v, sizeof bits);
                size = 4;
                break;
            }
            case TypeBoolean:
                size = 1;
                bits = static_cast<uint32_t>(r % 2);
                break;
            default:
                break;
            }
            // A four-byte field fits at offset 28 but not at 30. Fields are written after the
            // alarm word and replace it where they overlap.
            if (f.offset >= 0 && f.offset + size <= kRecord)
                put(base + f.offset, bits, size);
        }
    }
    return out;
}

bool applyHistoryOptions(
    const SimOptions& options, const DeviceValues& values, DriveSimCore& core, QString* error)
{
    // A negative count means no history is wanted, while 0 still places the start address and a
    // count of 0.
    if (options.historyRecords < 0)
        return true;
    // The start of the RAM of every family.
    constexpr uint32_t kStart = 0x100000;
    return placeAlarmHistory(values, core, kStart, options.historyRecords,
        sampleHistoryRecords(values, options.historyRecords), error);
}

} // namespace ulvek::drivesim
