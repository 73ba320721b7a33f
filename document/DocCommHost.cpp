/*
 * Default host answers: message boxes go to the default user prompt, and a missing string-table
 * text yields the caller's fallback.
 */
#include "document/DocCommHost.h"

#include "document/DocSeams.h"
#include "platform/ResourceString.h"

int IDocCommHost::MessageBox(const QString& text, unsigned type)
{
    return DefaultUserPrompt().MessageBox(text, type);
}

QString IDocCommHost::Translate(unsigned id, const QString& fallback) const
{
    const QString s = GetResourceString(id);
    return s.isEmpty() ? fallback : s;
}
