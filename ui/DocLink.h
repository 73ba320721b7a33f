// The document's parts that the user interface works with, in one place:
// the grid data, the menus and the drive component. Null while a part is
// missing (no document).
#pragma once

class CDocComm;
class CDocGridData;
class CDocMenus;
class CQVNomiraDoc;

namespace uidoc {
CDocGridData* GridData(CQVNomiraDoc* doc);
CDocMenus* Menus(CQVNomiraDoc* doc);
CDocComm* Comm(CQVNomiraDoc* doc);
} // namespace uidoc
