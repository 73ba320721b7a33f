// The agent script of the browser feeder: Qt's channel client and our agent,
// which sends the page's snapshot and events to the bridge and applies its
// command batches (docs/html-pages.md).
#pragma once

#include <QString>

namespace uiweb {

QString AgentSource();

// The setter hooks, in the page's own world of every frame: a page script
// that sets a control's value, checked state or selection tells the agent
// (a "ulvek-set" event on the element), which sends the control's state, so
// the model holds what the page shows before the element's next event.
QString SetterHookSource();

} // namespace uiweb
