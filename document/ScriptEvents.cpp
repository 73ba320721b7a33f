/*
 * Hands out one shared do-nothing event object, built on first use.
 */
#include "document/ScriptEvents.h"

namespace {

class CNoValueScriptEvents final : public IValueScriptEvents { };

} // namespace

IValueScriptEvents& NoValueScriptEvents()
{
    static CNoValueScriptEvents none;
    return none;
}
