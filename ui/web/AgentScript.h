// The agent script of the browser feeder: Qt's channel client and our agent,
// which sends the page's snapshot and events to the bridge and applies its
// command batches (docs/html-pages.md).
#pragma once

#include <QString>

namespace uiweb {

QString AgentSource();

} // namespace uiweb
