// The drive family of a target name, and its protocol
// (docs/service-programs.md): the first letters of the name, compared with
// case, choose it: "IQF" Iqf, "YUB" or "ZORP" Yub, "OLBEN" Ozd, anything
// else the default family Ejd.
#pragma once

#include <QString>

#include <memory>

class CDeviceMng;
class CTargetProtocol;

enum class TargetFamily { Ejd, Ozd, Iqf, Yub };

TargetFamily FamilyOfTarget(const QString& targetName);
QString FamilyName(TargetFamily family); // "Ejd", "Ozd", "Iqf", "Yub"
// The family's protocol on the owner's open device (not owned).
std::unique_ptr<CTargetProtocol> CreateTargetProtocol(TargetFamily family, CDeviceMng* device);
