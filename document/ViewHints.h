// View-update hints: what the document tells its views. Views connect to
// CQVNomiraDoc::viewUpdate and switch on the code.
#pragma once

#include <QString>

struct DBPARS;
struct DBPAGE;

enum ViewHint : int {
    HINT_DOC_RESET = 102,
    HINT_REFILL_ROWS = 103,
    HINT_OPEN_FAILED = 106,
    HINT_OPEN_WARNING = 107, // the file was opened with warnings
    HINT_COMM_FAILED = 108, // communication failed: the device will be disconnected
    HINT_COMM_ERROR_TEXT = 109,
    HINT_ACCESS_CHANGED = 110,
    HINT_ASK_PASSWORD = 111,
    HINT_REFRESH_ALL = 112,
    HINT_SHOW_PAGE = 114,
    HINT_ONLINE_CHANGED = 115,
    HINT_SHOW_GRID = 116,
    HINT_SHOW_HTML = 117,
    HINT_VALUE_WARNING = 119,
    HINT_SAVE_PAR_ERROR = 122, // the parameter's number in the text
    HINT_ADD_TO_MONITOR = 123,
    HINT_ADD_TO_GRAPH = 124,
    HINT_CLOSING = 125,
    HINT_SELECT_MENU_ITEM = 131,
    HINT_SHOW_MENU_PAGE = 132,
    HINT_NEW_DOCUMENT = 135,
    HINT_PAR_WRITTEN = 137,
    HINT_COMMAND_FAILED = 138, // the parameter's number in the text
    HINT_MENUS_CHANGED = 139,
    HINT_MESSAGE_BOX = 142,
    HINT_READ_ERROR = 144, // the parameter's number in the text; abort, retry or ignore goes back
    HINT_PAR_SELECTED = 145,
    HINT_REFRESH_SELECTED = 146,
    // Sent by automation members on the document.
    HINT_AUTOMATION_120 = 120,
    HINT_AUTOMATION_121 = 121,
    HINT_AUTOMATION_126 = 126,
    HINT_AUTOMATION_147 = 147,
    HINT_AUTOMATION_148 = 148,
    HINT_PAR_ATTRIBUTE_CHANGED = 149, // par and the field name (text): the monitor updates that cell
};

// What a hint carries; only the member its code names is set.
struct ViewHintData {
    QString text; // error text, URL, message text
    unsigned type = 0; // message box type of HINT_MESSAGE_BOX
    DBPARS* par = nullptr; // parameter record of 123, 124, 137, 145, 149
    DBPAGE* page = nullptr; // page record of 131
};
