#include "document/BckGndGraphic.h"

// 8 tracks of 100,000 samples: a GUI thread that stalls loses the oldest
// beyond what the buffers could keep anyway.
CBckGndGraphic::CBckGndGraphic(CDocComm& comm, int periodMs)
    : CBckGndReader(QStringLiteral("Graphic"), comm, periodMs, Policy {}, CReadingMailbox::Keep::All, 800000)
{ }
