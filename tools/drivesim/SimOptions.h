// The simulator's command line: parsed into options, then applied to a core.
// Kept apart from main() so that tests run the option table.
#pragma once

#include "tools/drivesim/DriveSimCore.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace ulvek::drivesim {

// One --move option: which value moves, and how.
struct MoveOption {
    int address = 0; // ipa with a template, else communication index
    Mover::Shape shape = Mover::Shape::Sine;
};

// One --load option: a binary image placed into the target's memory.
struct LoadImage {
    QString file;
    uint32_t address = 0;
};

struct SimOptions {
    bool tcp = true;
    uint16_t port = 5020;
    QString bindAddress = QStringLiteral("127.0.0.1");
    bool rtu = false;
    uint8_t unit = 1;
    std::vector<Fault> faults;
    std::vector<MoveOption> moves;
    QString templateFile;
    QString configFile;
    QString catalogFolder; // empty: the main program's catalog folder
    QString logFile;

    // A drive family's boot loader and memory (docs/drive-simulator.md, "Targets").
    Family family = Family::None;
    int restartAddress = -1; // ipa with a template, else index; -1 none
    int syncroAddress = -1;
    int bootWindowMs = 2000;
    int unreachableMs = 3000;
    bool loaderAtStart = false;
    std::vector<LoadImage> loads;
    std::vector<TargetFault> targetFaults;
    // The template's ALARMS word and RESALARMS parameter.
    std::optional<uint32_t> alarmWord;
    int resetPolls = 1; // -1: never done
    // The template's alarm history: records placed, -1 none.
    int historyRecords = -1;
};

enum class ParseResult { Ok, Help, Error };

// arguments as QCoreApplication::arguments() gives them (program name first).
ParseResult parseSimOptions(const QStringList& arguments, SimOptions* options, QString* error);
QString simUsage();

// The mover for a --move address: from the template's parameter when there
// is one, else a 16-bit signed value at that index. nullopt: no such
// parameter (or one that cannot move).
using MoverLookup = std::function<std::optional<Mover>(const MoveOption&)>;
std::optional<Mover> bareMover(const MoveOption& move);

// Unit id, faults and movers. False with a reason for a move that names no
// parameter.
bool applySimOptions(
    const SimOptions& options, DriveSimCore& core, const MoverLookup& lookup, QString* error);

// The communication index of an ipa (--restart, --syncro); without a
// template the number is the index itself. nullopt: no such parameter.
using IndexLookup = std::function<std::optional<int>(int address)>;
// The family, its settings, images and target faults. False with a reason
// for an image that cannot be read or placed, or an address with no
// parameter.
bool applyTargetOptions(
    const SimOptions& options, DriveSimCore& core, const IndexLookup& lookup, QString* error);

} // namespace ulvek::drivesim
