/*
 * Turns the document's references to its parts into pointers, so that a missing document becomes a
 * null part.
 */
#include "ui/DocLink.h"

#include "document/QVNomiraDoc.h"

namespace uidoc {

CDocGridData* GridData(CQVNomiraDoc* doc)
{
    return doc ? &doc->GridData() : nullptr;
}

CDocMenus* Menus(CQVNomiraDoc* doc)
{
    return doc ? &doc->Menus() : nullptr;
}

CDocComm* Comm(CQVNomiraDoc* doc)
{
    return doc ? &doc->Comm() : nullptr;
}

} // namespace uidoc
