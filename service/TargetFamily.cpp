/*
 * Picks a protocol class in two steps: FamilyOfTarget turns a name's prefix into a family, and
 * CreateTargetProtocol builds the object for that family.
 */
#include "service/TargetFamily.h"

#include "service/EjdProtocol.h"
#include "service/IqfProtocol.h"
#include "service/OzdProtocol.h"
#include "service/YubProtocol.h"

TargetFamily FamilyOfTarget(const QString& targetName)
{
    // Only the beginning counts, in this exact case: "IQF200" gives Iqf, "iqf200" falls through to
    // Ejd.
    if (targetName.startsWith(QLatin1String("IQF")))
        return TargetFamily::Iqf;
    if (targetName.startsWith(QLatin1String("YUB")) || targetName.startsWith(QLatin1String("ZORP")))
        return TargetFamily::Yub;
    if (targetName.startsWith(QLatin1String("OLBEN")))
        return TargetFamily::Ozd;
    return TargetFamily::Ejd;
}

QString FamilyName(TargetFamily family)
{
    switch (family) {
    case TargetFamily::Ozd:
        return QStringLiteral("Ozd");
    case TargetFamily::Iqf:
        return QStringLiteral("Iqf");
    case TargetFamily::Yub:
        return QStringLiteral("Yub");
    // Leaves the switch, so that a value outside the enumeration gets the same answer as Ejd.
    case TargetFamily::Ejd:
        break;
    }
    return QStringLiteral("Ejd");
}

std::unique_ptr<CTargetProtocol> CreateTargetProtocol(TargetFamily family, CDeviceMng* device)
{
    switch (family) {
    case TargetFamily::Ozd:
        return std::make_unique<OzdProtocol>(device);
    case TargetFamily::Iqf:
        return std::make_unique<IqfProtocol>(device);
    case TargetFamily::Yub:
        return std::make_unique<YubProtocol>(device);
    case TargetFamily::Ejd:
        break;
    }
    return std::make_unique<EjdProtocol>(device);
}
