// CParValuePath: the write path, limits and the in-sync marks. Every change
// of a value ends in SetParValue: limits bounded by the data type,
// tolerance, forcing or refusal, the change events, dynamic limits and, on
// request, the write to the drive with its read-back.
#include "document/ParValuePath.h"

#include "device/DeviceMng.h"
#include "document/DocSeams.h"
#include "document/ValuePath.h"
#include "platform/DisplayFormat.h"
#include "platform/Enum.h"
#include "platform/ProgramError.h"
#include "platform/Trace.h"

#include <QSet>

#include <algorithm>
#include <cmath>

namespace {

constexpr const char* kSource = "QV-NomiraDoc";
// UpdateDynLimit, SetParValue and SetDynMinMax call one another when limits are chained.
// m_dynDepth counts the corrections open at one time: with 16 here, the corrections at depth 0 to
// 15 run, and the next nested one is dropped with a trace.
constexpr int kMaxLimitCorrectionDepth = 16;
// Menu ids above this value are treated as recipes: 50001 is one, 50000 is not. shownRecipeItem
// and prepareWrite both compare with it and must agree, or a recipe would show items that a write
// does not use.
constexpr int kRecipeFirstId = 50000;

QString num(double v)
{
    return QString::number(v, 'f', 6);
}

} // namespace

CParValuePath::CParValuePath(CParDatabase& db, IDocCommHost& host, CDriveSession& session)
    : m_db(db)
    , m_host(host)
    , m_session(session)
{ }

// ---------------------------------------------------------------- helpers

QString CParValuePath::text(unsigned id, const char* fallback) const
{
    return m_host.Translate(id, QString::fromUtf8(fallback));
}

void CParValuePath::commError(const QString& message)
{
    ViewHintData d;
    d.text = message;
    m_host.UpdateAllViews(HINT_COMM_ERROR_TEXT, d);
}

// Puts the number into the record and its twin, with no limit check, event or mark. Callers use it
// both to place a candidate value and to put the old one back. par->valStr is not touched, so
// whoever changes the text of a parameter has to set and restore that field as well.
void CParValuePath::storeValue(DBPARS* par, double value)
{
    par->val = value;
    if (par->twin) {
        std::lock_guard<std::mutex> g(dataMutex());
        par->twin->val = value;
    }
}

double CParValuePath::GetValueTolerance(const DBPARS* par) const
{
    return par ? valuepath::ValueTolerance(RecText(par->form), m_db.GetForceIntoLimits()) : 0.0;
}

// Tells a veto with an error from a quiet one. A pending error code is passed to OnError and gives
// true, which the callers turn into a failure; without a code the result is false and the write
// simply does not take place.
bool CParValuePath::handleVeto()
{
    const int code = events().TakePendingError();
    if (code != 0)
        events().OnError(code);
    return code != 0;
}

// Turns the error noted by WriteParToDevice into m_writeFailure and the error events. It has to
// run right after the failed call, while the noted code is still that of this write. The result is
// always false so that callers can return it directly.
bool CParValuePath::writeFailed()
{
    const int code = m_session.NotedCommError();
    // The busy code belongs to the session, not to the device, so its text comes from the
    // translations and not from the device's error table.
    m_writeFailure = code == CDriveSession::kErrDriveBusy
        ? text(CDriveSession::IDS_DRIVE_BUSY, "The drive is busy: another operation holds the connection")
        : CDeviceMng::GetErrorText(code);
    bool handled = false;
    // OnError is raised only when ManageCommErr returns true and leaves handled false; a handler
    // that sets handled keeps the general error event away.
    if (events().ManageCommErr(code, handled) && !handled)
        events().OnError(kErrorWriteFailed);
    return false;
}

// Uses the reason that the last WritePar left in m_writeFailure, or "refused" when there is none.
// It must therefore be called before another WritePar clears the reason.
void CParValuePath::reportWriteFailure(DBPARS* par)
{
    const QString message = valuepath::FillMessage(
        text(IDS_NOT_WRITTEN, "Parameter %s   (IPA %d) :\nValue not written to the drive: %s"),
        { RecText(par->name), QString::number(par->ipa),
            m_writeFailure.isEmpty() ? QStringLiteral("refused") : m_writeFailure });
    commError(message);
}

void CParValuePath::reportNotAValue(DBPARS* par, const QString& typed, const QString& shown)
{
    ViewHintData d;
    d.text = valuepath::FillMessage(
        text(IDS_NOT_A_VALUE, "Parameter %s   (IPA %d) :\n\"%s\" is not a value of this parameter\nType %s"),
        { RecText(par->name), QString::number(par->ipa), typed,
            valuepath::AcceptedForm(par->typePar, RecText(par->form), shown) });
    m_host.UpdateAllViews(HINT_VALUE_WARNING, d);
}

void CParValuePath::reportTextCut(DBPARS* par, int length, const QString& kept)
{
    ViewHintData d;
    d.text = valuepath::FillMessage(
        text(
            IDS_TEXT_CUT, "Parameter %s   (IPA %d) :\nThe text is longer than %d characters: \"%s\" is kept"),
        { RecText(par->name), QString::number(par->ipa), QString::number(length), kept });
    m_host.UpdateAllViews(HINT_VALUE_WARNING, d);
}

// Null means either that no recipe is shown or that the recipe does not contain this parameter;
// callers treat both alike.
DBRECIPEITEM* CParValuePath::shownRecipeItem(int ipa)
{
    const int menu = m_db.GetCurrentMenuId();
    if (menu <= kRecipeFirstId)
        return nullptr;
    return m_db.FindRecipeItem(menu, ipa);
}

// A script conversion of the limit is preferred, so the message shows the limit as the script
// shows values. Any answer other than Converted falls back to the parameter's display format.
QString CParValuePath::limitMessageText(DBPARS* par, double limit, int kind)
{
    QString t;
    if (events().ParValueToText(par->ipa, limit, kind, t) == ScriptConversion::Converted)
        return t;
    return valuepath::FormatNumber(limit, RecText(par->form));
}

// The entry keeps a pointer to the record until the outermost EndForcedValues reads its name and
// format, so the record has to live that long. An entry added while no block is open is not shown:
// the next outermost BeginForcedValues clears the list.
void CParValuePath::addForced(DBPARS* par, int kind, double value)
{
    m_forced.push_back({ par, kind, value });
}

// ---------------------------------------------------------------- entry points

bool CParValuePath::refusedWhileBusy(DBPARS* par)
{
    // An empty text means that writes are allowed; otherwise the text is the reason, and it
    // becomes the start of the warning. Each refused call posts its own warning, so callers return
    // at once on true.
    if (m_writesRefused.isEmpty())
        return false;
    // The comparison puts the saved values back at its end: a value stored
    // now would be lost, so it is not taken at all.
    ViewHintData d;
    d.text = QStringLiteral("%1: the value of %2 (%3) is not changed")
                 .arg(m_writesRefused, RecText(par->name))
                 .arg(par->ipa);
    m_host.UpdateAllViews(HINT_VALUE_WARNING, d);
    return true;
}

// Only reports; refusing the value is left to the caller. A missing limit is passed on as kNoLimit
// so that limitMessageText can still give it a text. The warning is posted before OnError is
// raised.
void CParValuePath::reportOutOfRange(DBPARS* par, std::optional<double> min, std::optional<double> max)
{
    const QString message = valuepath::FillMessage(
        text(IDS_OUT_OF_RANGE, "Parameter %s   (IPA %d) :\nValue is out of range\nmin : %s - max : %s"),
        { RecText(par->name), QString::number(par->ipa),
            limitMessageText(par, min.value_or(valuepath::kNoLimit), valuekind::Min),
            limitMessageText(par, max.value_or(valuepath::kNoLimit), valuekind::Max) });
    ViewHintData d;
    d.text = message;
    m_host.UpdateAllViews(HINT_VALUE_WARNING, d);
    events().OnError(kErrorOutOfRange);
}

// ---------------------------------------------------------------- recipe cells

bool CParValuePath::IsRecipeCellEditable(const DBPARS* par)
{
    // Passwords show masked and read-only parameters are never written:
    // neither is typed into a recipe.
    return par && !par->command && !par->var && par->passwordIpa == -1 && shownRecipeItem(par->ipa);
}

// Changes the recipe item only: par->val, the in-sync marks and the drive stay as they are. Number
// and text are stored together because prepareWrite later takes the text for text parameters and
// the number for the others.
celledit::Result CParValuePath::storeRecipeItem(
    DBPARS* par, DBRECIPEITEM& item, double value, const QString& itemText)
{
    item.value = value;
    item.text = itemText;
    TraceF(
        TraceParDb, QStringLiteral("Recipe %1: item %2 = %3"), m_db.GetCurrentMenuId(), par->ipa, itemText);
    m_host.SetModifiedFlag(true);
    return celledit::Taken;
}

celledit::Result CParValuePath::setRecipeText(DBPARS* par, const QString& typed)
{
    // IsRecipeCellEditable also rejects a null parameter, so a row without one ends here before
    // the record is used.
    DBRECIPEITEM* item = IsRecipeCellEditable(par) ? shownRecipeItem(par->ipa) : nullptr;
    if (!item)
        return celledit::NotTaken;
    // What the cell showed before the edit. It serves the messages below and tells an untouched
    // field from a wrong entry.
    QString shown;
    FormatParValue(par, shown, valuekind::Default, true);
    if (par->typePar == PT_STRINGEX) {
        QString kept = typed;
        // A length of 0 or less means no cut here. With lenStr 8, "ABCDEFGHIJ" is kept as
        // "ABCDEFGH", and the user is told what was kept.
        if (par->lenStr > 0 && kept.size() > par->lenStr) {
            kept.truncate(par->lenStr);
            reportTextCut(par, par->lenStr, kept);
        }
        return storeRecipeItem(par, *item, CParDatabase::ValueOfText(*par, kept), kept);
    }
    if (par->typePar == PT_STRING4) {
        const std::optional<uint32_t> code = valuepath::String4ValueFromText(typed);
        if (!code) {
            reportNotAValue(par, typed, shown);
            return celledit::NotTaken;
        }
        return storeRecipeItem(par, *item, double(*code), typed.left(4));
    }
    double v = 0;
    const QString form = RecText(par->form);
    // The blank test comes first, so an emptied field is handled as "not a value" whatever the
    // display format's parser would make of it.
    if (typed.trimmed().isEmpty() || !DisplayFormat::parse(form).parse(typed, v)) {
        // A field left as it showed is no edit.
        if (typed.trimmed() != shown.trimmed())
            reportNotAValue(par, typed, shown);
        return celledit::NotTaken;
    }
    // Types other than float drop the fraction towards zero: 12.9 becomes 12 and -3.7 becomes -3.
    // This happens before the limit check, so that the check sees the number that will be stored.
    if (par->typePar != PT_FLOAT)
        v = std::trunc(v);
    // The recipe's value goes to the drive later: it keeps the limits now.
    std::optional<double> min = limitOf(par, valuekind::Min);
    std::optional<double> max = limitOf(par, valuekind::Max);
    valuepath::BoundLimitsByType(par->typePar, min, max);
    // A recipe value outside its limits is refused and not moved to the limit, unlike in
    // SetParValue with forcing on. The limits are those of this moment, so they can differ when
    // the recipe is written.
    if (valuepath::CheckLimits(v, min, max, GetValueTolerance(par), m_db.GetAllowEqualLimits())
        != valuepath::LimitCheck::InRange) {
        reportOutOfRange(par, min, max);
        return celledit::NotTaken;
    }
    // List parameters take the other path so that the item's text is the list entry's name and not
    // the typed number. The cast loses nothing of a fraction, since v was truncated above unless
    // the type is float.
    if (valuepath::IsListType(par->typePar))
        return setRecipeValue(par, int(v));
    return storeRecipeItem(par, *item, v, valuepath::FormatTypedValue(par->typePar, v, form));
}

celledit::Result CParValuePath::setRecipeValue(DBPARS* par, int value)
{
    // Same entry rule as setRecipeText: a null or non-editable parameter gives no item. Without a
    // list for the parameter, the number itself becomes the item's text.
    DBRECIPEITEM* item = IsRecipeCellEditable(par) ? shownRecipeItem(par->ipa) : nullptr;
    if (!item || !(valuepath::IsListType(par->typePar) || par->typePar == PT_DIGITALOUTPUT))
        return celledit::NotTaken;
    const CEnum* list = m_host.GetParEnum(par);
    const QString itemText = list ? list->TextOf(value) : QString::number(value);
    return storeRecipeItem(par, *item, value, itemText);
}

celledit::Result CParValuePath::SetCellText(int row, int column, const QString& textIn)
{
    // The Default column edits the shown recipe and goes no further than its item; the Value
    // column edits the parameter and can reach the drive.
    if (column == gridcol::Default)
        return setRecipeText(m_db.GetVisibleParAt(row), textIn);
    if (column != gridcol::Value)
        return celledit::NotTaken;
    DBPARS* par = m_db.GetVisibleParAt(row);
    if (!par)
        return celledit::NotTaken;
    // Kept because the conversions below write the candidate into the record before SetParValue
    // judges it. The old text decides later whether anything visible changed; the old number and
    // string restore the record after a refusal.
    QString oldText;
    FormatParValue(par, oldText, valuekind::Value, false);
    const double oldVal = par->val;
    const QString oldValStr = RecText(par->valStr);

    // Only a handler that ran and cleared accept can veto; when no handler answers, the value
    // passes.
    auto validate = [&](double v) {
        bool accept = true;
        return !(events().OnValidateValue(par->ipa, Variant(v), accept) && !accept);
    };

    // The script has the first word on the text. Converted supplies the number, Rejected keeps the
    // old one, and any other answer leaves the text to the built-in conversion below.
    double v = 0;
    const ScriptConversion answer = events().ParTextToValue(par->ipa, textIn, par->typePar, v);
    if (answer == ScriptConversion::Converted) {
        if (!valuepath::IsFinite(v) || !validate(v))
            return celledit::NotTaken;
        storeValue(par, v);
    } else if (answer == ScriptConversion::Rejected) {
        // A rejected text is not reported here. The old number goes back into the record and its
        // twin, and the comparison of the shown texts further down then normally finds nothing to
        // do.
        storeValue(par, oldVal);
    } else if (!textIn.isEmpty() && par->typePar != PT_STRING4 && par->typePar != PT_STRINGEX) {
        // The text as the field shows it: the display format tells the
        // notation; never the user's locale, never grouped.
        if (!DisplayFormat::parse(RecText(par->form)).parse(textIn, v)) {
            // A field left as it showed ("---" for no value) is no edit.
            if (textIn.trimmed() != oldText.trimmed())
                reportNotAValue(par, textIn, oldText);
            return celledit::NotTaken;
        }
        // Truncated before validation, so for an entry of 12.9 on an integer parameter the script
        // is asked about 12, the number that would be stored.
        if (par->typePar != PT_FLOAT)
            v = std::trunc(v);
        if (!validate(v))
            return celledit::NotTaken;
        storeValue(par, v);
    } else {
        // An emptied number field, or a string4 text the drive cannot carry
        // (characters beyond Latin-1), is no value; a script that refuses a
        // text says so itself.
        const bool number = par->typePar != PT_STRING4 && par->typePar != PT_STRINGEX;
        // A number parameter gets into this branch only with an empty text and is turned away
        // here, so only the two text types go on to SetParFromText. A text of blanks alone is not
        // empty and is handled by the number branch above.
        if ((number && textIn.trimmed().isEmpty())
            || (par->typePar == PT_STRING4 && !valuepath::String4ValueFromText(textIn))) {
            reportNotAValue(par, textIn, oldText);
            return celledit::NotTaken;
        }
        // SetParFromText asks OnValidateValue itself, which is why validate is not called on this
        // path.
        if (!SetParFromText(par, textIn))
            return celledit::NotTaken;
    }
    double unused = 0;
    // Called once the candidate is in the record; neither its result nor the number it returns is
    // used.
    events().ParCustomValue(par->ipa, textIn, par->typePar, unused);

    QString newText;
    FormatParValue(par, newText, valuekind::Value, false);
    // The texts are compared, not the numbers: an entry that shows the same as before causes no
    // limit check, no change event and no write to the drive.
    if (newText != oldText) {
        // The block gathers every value that is forced into limits by this edit, including
        // dependent parameters, so that the user gets one box at the end and not one for each.
        BeginForcedValues();
        const SetResult r = SetParValue(par, par->val, true, m_session.IsOnline());
        // Only a refusal is rolled back. After WriteFailed the new value stays in the program and
        // remains marked as changed here unless the write itself had succeeded.
        if (r == Refused) {
            storeValue(par, oldVal);
            SetRecText(par->valStr, oldValStr);
        }
        // Closed after the rollback, so that a view refresh or message box started by it meets the
        // record in its final state.
        EndForcedValues();
        if (r == WriteFailed)
            reportWriteFailure(par);
    }
    // Taken says that the entry was dealt with, not that it was stored: a value refused by
    // SetParValue has been reported and the old one is back in place.
    return celledit::Taken;
}

celledit::Result CParValuePath::SetCellValue(int row, int column, int value)
{
    if (column == gridcol::Default)
        return setRecipeValue(m_db.GetVisibleParAt(row), value);
    if (column != gridcol::Value)
        return celledit::NotTaken;
    DBPARS* par = m_db.GetVisibleParAt(row);
    if (!par || !(valuepath::IsListType(par->typePar) || par->typePar == PT_DIGITALOUTPUT))
        return celledit::NotTaken;
    // Picking the entry that is already set ends here, without validation, events or a write to
    // the drive.
    if (par->val == value)
        return celledit::Taken;
    bool accept = true;
    if (events().OnValidateValue(par->ipa, Variant(static_cast<int32_t>(value)), accept) && !accept)
        return celledit::NotTaken;
    BeginForcedValues();
    // The candidate was not put into the record beforehand, so a refusal needs no rollback, unlike
    // in SetCellText. Limits are not checked because the value is a choice from a list or an
    // output state, not a typed number.
    const SetResult r = SetParValue(par, value, false, m_session.IsOnline());
    EndForcedValues();
    if (r == WriteFailed)
        reportWriteFailure(par);
    return celledit::Taken;
}

// The variant is both input and output. SetParFromVariant puts the candidate into the record,
// SetParValue judges and distributes it, and on refusal number and text are both restored.
bool CParValuePath::WriteParam(int ipa, Variant& value, bool toDevice)
{
    TraceF(TraceParDb, QStringLiteral("Writing parameter %1 = %2"), ipa, VariantToCString(value));
    DBPARS* par = m_db.GetParByIpa(ipa);
    if (!par || refusedWhileBusy(par))
        return false;
    const double oldVal = par->val;
    const QString oldValStr = RecText(par->valStr);
    bool accept = true;
    // A text value is validated a second time inside SetParFromText, so a script handler can be
    // called twice for one write of a VT_BSTR.
    if (events().OnValidateValue(ipa, value, accept) && !accept)
        return false;
    if (!SetParFromVariant(value, par))
        return false;
    BeginForcedValues();
    const SetResult r = SetParValue(par, par->val, true, toDevice);
    if (r == Refused) {
        storeValue(par, oldVal);
        SetRecText(par->valStr, oldValStr);
    }
    EndForcedValues();
    // After a drive write the caller gets what the record now holds, normally the value read back;
    // after a refusal it gets the old value. A value stored only in the program leaves the
    // caller's variant as it was passed.
    if (toDevice || r == Refused)
        GetParValueVariant(value, par);
    // A failed drive write also gives false, although the new value stays in the record; false
    // therefore does not mean that nothing changed.
    return r == Stored;
}

// Only places the candidate in the record: limits, change events, marks and the drive are left to
// the SetParValue call that follows in WriteParam. On false for an unknown type or a non-finite
// number the record is unchanged.
bool CParValuePath::SetParFromVariant(const Variant& value, DBPARS* par)
{
    if (!par) {
        ProgramError(kSource, 4867, QStringLiteral("SetParFromVariant without parameter"));
        return false;
    }
    if (refusedWhileBusy(par))
        return false;
    double v = 0;
    switch (value.vt()) {
    case VT_I2:
    case VT_I4:
    case VT_UI2:
    case VT_UI4:
    case VT_R8:
        v = value.toDouble();
        break;
    case VT_BOOL:
        // An automation "true" is -1; it is stored as 1, so that later comparisons and the raw
        // value do not see a negative number.
        v = value.boolVal() != 0 ? 1.0 : 0.0;
        break;
    case VT_BSTR:
        return SetParFromText(par, value.bstr());
    default:
        return false;
    }
    if (!valuepath::IsFinite(v))
        return false;
    storeValue(par, v);
    return true;
}

// Converts by parameter type and stores without limit check or write. Validation comes before each
// store, so a vetoed text leaves the record as it was. A text that is too long is shortened and
// reported, and still counts as success.
bool CParValuePath::SetParFromText(DBPARS* par, const QString& textIn)
{
    if (!par || refusedWhileBusy(par))
        return false;
    bool accept = true;
    if (par->typePar == PT_STRING4) {
        if (events().OnValidateValue(par->ipa, Variant(textIn), accept) && !accept)
            return false;
        const auto v = valuepath::String4ValueFromText(textIn);
        if (!v)
            return false;
        // This type keeps both forms, the number code and its four characters, and both must
        // change together: a write takes its raw value from the number and may send the text as
        // well.
        storeValue(par, *v);
        SetRecText(par->valStr, textIn.left(4));
        if (textIn.size() > 4)
            reportTextCut(par, 4, textIn.left(4));
        return true;
    }
    if (par->typePar == PT_STRINGEX) {
        if (events().OnValidateValue(par->ipa, Variant(textIn), accept) && !accept)
            return false;
        // QString::left returns the whole string for a negative count, so a negative length is
        // raised to 0 first. Only valStr changes for this type; par->val keeps its number.
        const int length = std::max(0, par->lenStr);
        SetRecText(par->valStr, textIn.left(length));
        if (textIn.size() > length)
            reportTextCut(par, length, textIn.left(length));
        return true;
    }
    double x = 0;
    // A plain decimal number is expected here, not the parameter's display format that SetCellText
    // uses for a typed cell. The script is then asked about the parsed number and not about the
    // text.
    if (!vnum::parseDecimal(textIn.trimmed(), x) || !valuepath::IsFinite(x))
        return false;
    if (events().OnValidateValue(par->ipa, Variant(x), accept) && !accept)
        return false;
    storeValue(par, x);
    return true;
}

bool CParValuePath::GetParValueVariant(Variant& out, DBPARS* par)
{
    if (!par)
        return false;
    // Set only for the integer types, which share the conversion at the end. Floats, texts and the
    // remaining types return directly from the switch.
    VarType vt = VT_EMPTY;
    switch (par->typePar) {
    case PT_SHORT:
    // A boolean parameter leaves as a 16-bit integer, so its stored 1 stays 1 and does not become
    // the automation value -1.
    case PT_BOOLEAN:
        vt = VT_I2;
        break;
    case PT_INT:
        vt = VT_I4;
        break;
    case PT_UNSIGNEDSHORT:
        vt = VT_UI2;
        break;
    case PT_UNSIGNEDINT:
        vt = VT_UI4;
        break;
    case PT_FLOAT:
        out = Variant(par->val);
        return true;
    case PT_STRING4:
    case PT_STRINGEX:
        out = Variant(GetParAsciiText(par, valuekind::Value));
        return true;
    case PT_BYTE:
        vt = VT_I1;
        break;
    case PT_UNSIGNEDBYTE:
        vt = VT_UI1;
        break;
    default:
        out = Variant(valuepath::FormatNumber(par->val, QStringLiteral("%g")));
        return true;
    }
    // A value beyond its type (a template that scales past it) travels as
    // a double rather than cut to the type's width.
    if (!Variant(std::trunc(par->val)).changeType(vt, out))
        out = Variant(par->val);
    return true;
}

// Stores and writes without going through SetParValue: no limit check, no change events and no
// update of dependent limits. What is left are the checks in SetParFromText and prepareWrite, and
// the result of the write is not passed on.
void CParValuePath::SetParTextValue(int ipa, const QString& textIn)
{
    DBPARS* par = m_db.GetParByIpa(ipa);
    if (!par)
        return;
    if (!SetParFromText(par, textIn))
        return;
    bool out = false;
    WritePar(par, out, false);
}

bool CParValuePath::WriteParByIndex(int row, bool& out)
{
    // A row without a parameter counts as success, in line with WritePar: nothing to write is not
    // an error.
    DBPARS* par = m_db.GetVisibleParAt(row);
    if (!par)
        return true;
    return WritePar(par, out, false);
}

// ---------------------------------------------------------------- SetParValue

CParValuePath::SetResult CParValuePath::SetParValue(DBPARS* par, double value, bool checkLimits, bool write)
{
    if (!par) {
        ProgramError(kSource, __LINE__, QStringLiteral("SetParValue without parameter"));
        return Refused;
    }
    if (refusedWhileBusy(par))
        return Refused;
    TraceF(TraceParDb, QStringLiteral("SetParValue %1 %2 : %3"), par->ipa, RecText(par->name), num(value));

    // The content of this type is in valStr, so its number is neither compared with limits nor
    // rejected as "no value".
    const bool isText = par->typePar == PT_STRINGEX;
    std::optional<double> min, max;
    bool outOfRange = false;
    // This test holds even when checkLimits is false. The limits are fetched only for the message,
    // and such a value is refused and not forced, because there is no side on which to force it.
    if (!isText && valuepath::IsNoLimit(value)) {
        // NaN, infinities and "no value" are never a value, whatever the caller.
        min = limitOf(par, valuekind::Min);
        max = limitOf(par, valuekind::Max);
        valuepath::BoundLimitsByType(par->typePar, min, max);
        outOfRange = true;
    } else if (checkLimits && !isText) {
        min = limitOf(par, valuekind::Min);
        max = limitOf(par, valuekind::Max);
        valuepath::BoundLimitsByType(par->typePar, min, max);
        const double t = GetValueTolerance(par);
        const auto check = valuepath::CheckLimits(value, min, max, t, m_db.GetAllowEqualLimits());
        if (check != valuepath::LimitCheck::InRange) {
            TraceF(TraceParDb, QStringLiteral("SetParValue: out of range %1 - %2"),
                num(min.value_or(valuepath::kNoLimit)), num(max.value_or(valuepath::kNoLimit)));
            // With a maximum of 100, an entry of 120 goes on as 100 and is noted for the box at
            // the end of the block. Without forcing the same entry is refused. The dereferences
            // below rely on CheckLimits naming only a side that has a limit.
            if (m_forceIntoLimits) {
                if (check == valuepath::LimitCheck::AboveMax) {
                    value = *max;
                    TraceF(TraceParDb, QStringLiteral("SetParValue: par %1 %2 forced below max value: %3"),
                        par->ipa, RecText(par->name), num(value));
                    addForced(par, valuekind::Max, value);
                } else {
                    value = *min;
                    TraceF(TraceParDb, QStringLiteral("SetParValue: par %1 %2 forced above min value: %3"),
                        par->ipa, RecText(par->name), num(value));
                    addForced(par, valuekind::Min, value);
                }
            } else {
                outOfRange = true;
            }
        }
    }
    // Nothing has been stored up to here, so a refusal leaves the record as the caller handed it
    // over. Callers that placed a candidate in it beforehand have to restore it themselves.
    if (outOfRange) {
        reportOutOfRange(par, min, max);
        return Refused;
    }

    storeValue(par, value);
    {
        // A value that goes to the drive is a change the drive has not seen
        // until it is written; one that stays in the program is simply not
        // in sync.
        std::lock_guard<std::mutex> g(dataMutex());
        // These are the same conditions under which prepareWrite skips a parameter; keep the two
        // in step. Otherwise a parameter that is not written could be marked as waiting for a
        // write.
        if (par->var || (par->command && !par->inWriteSeq) || !par->enabled || par->typeTarg == PT_VIRTUAL)
            m_inSync.Set(par->ipa, false);
        else
            m_inSync.SetChangedHere(par->ipa);
    }
    // Raised after the lock is released: a handler may ask for an in-sync mark, which takes the
    // same std::mutex and would deadlock if it were still held by this thread.
    events().OnChangeValue(par->ipa, value);
    // Can come back into SetParValue for parameters whose limits depend on this one. The flag is
    // only set here; the outermost EndForcedValues turns it into a single refresh of the views.
    if (SetDynMinMax(par->ipa, value, true))
        m_limitsChanged = true;
    SetResult r = Stored;
    // WritePar takes the number from the record and not from this function's argument, so a change
    // that an event handler or a limit correction made meanwhile is what goes out. A failure does
    // not undo the stored value.
    if (write) {
        bool out = false;
        if (!WritePar(par, out, false))
            r = WriteFailed;
    }
    // Raised after a failed write too. The argument is the value set here, which need not equal
    // what the drive gave back.
    events().OnAfterChangeValue(par->ipa, value);
    m_host.SetModifiedFlag(true);
    return r;
}

// ---------------------------------------------------------------- change blocks

void CParValuePath::BeginForcedValues()
{
    // Blocks nest: only the outermost one starts with empty notes. An inner block that cleared
    // them would lose the corrections already collected by the outer one.
    if (m_changeDepth == 0) {
        m_limitsChanged = false;
        m_forced.clear();
    }
    ++m_changeDepth;
}

void CParValuePath::EndForcedValues()
{
    if (m_changeDepth == 0) {
        // An automation client may end a block it never began; the depth
        // must not go below zero, or later blocks would never end.
        ULVEK_TRACE(TraceParDb, QStringLiteral("EndForcedValues without BeginForcedValues ignored"));
        return;
    }
    // With two nested blocks the first end brings the depth from 2 to 1 and returns; the second
    // brings it to 0 and shows the result.
    if (--m_changeDepth > 0)
        return;
    // The flag is cleared before the views are told, so that a block run from within the refresh
    // starts its own note.
    if (m_limitsChanged) {
        m_limitsChanged = false;
        m_host.UpdateAllViews(HINT_REFRESH_ALL, {});
    }
    if (m_forced.empty())
        return;
    // Taken before the box runs: its event loop may start another block.
    const std::vector<CForcedParInfo> forced = std::move(m_forced);
    m_forced.clear();
    QString lines;
    for (const CForcedParInfo& f : forced) {
        const QString fmt = f.kind == valuekind::Min
            ? QStringLiteral("Parameter %i %s forced above min value: %s\n")
            : QStringLiteral("Parameter %i %s forced below max value: %s\n");
        lines += valuepath::FillMessage(fmt,
            { QString::number(f.par->ipa), RecText(f.par->name),
                valuepath::FormatNumber(f.value, RecText(f.par->form)) });
    }
    m_host.MessageBox(lines, mb::Ok);
}

// ---------------------------------------------------------------- limits

std::optional<double> CParValuePath::limitOf(DBPARS* par, int kind)
{
    // The limit is searched in three places, in this order: the script handler, the referenced
    // parameter, the text in the record. The first two also refresh that text, so asking for a
    // limit can change the record.
    const bool isMin = kind == valuekind::Min;
    const bool hasHandler = isMin ? par->hasOnGetMin : par->hasOnGetMax;
    const QString key = isMin ? QStringLiteral("ongetmin") : QStringLiteral("ongetmax");
    if (hasHandler && !m_db.GetOptionAttr(par->ipa, key).isEmpty()) {
        double v = 0;
        const bool ran = isMin ? events().OnGetMin(par->ipa, v) : events().OnGetMax(par->ipa, v);
        // A handler that did not run or gave a non-finite number does not mean "no limit": the
        // search goes on with the reference and the text.
        if (ran && valuepath::IsFinite(v)) {
            // Called without correction. SetParValue asks for limits while it is judging a value,
            // and a correction made here would start another SetParValue in the middle of that.
            UpdateDynLimit(par, kind, v, false);
            return valuepath::IsNoLimit(v) ? std::nullopt : std::optional<double>(v);
        }
    }
    const int ref = isMin ? par->ipaMin : par->ipaMax;
    // -1 means no reference. A reference to a parameter that is not found falls back to the stored
    // text.
    if (ref != -1) {
        if (const DBPARS* p = m_db.GetParByIpa(ref)) {
            const double v = p->val;
            UpdateDynLimit(par, kind, v, false);
            return valuepath::IsNoLimit(v) ? std::nullopt : std::optional<double>(v);
        }
    }
    return valuepath::ParseLimitText(isMin ? RecTextView(par->pmin) : RecTextView(par->pmax));
}

bool CParValuePath::GetParLimit(DBPARS* par, int kind, double& limit)
{
    if (!par) {
        ProgramError(kSource, 2418, QStringLiteral("GetParLimit without parameter"));
        return false;
    }
    if (kind != valuekind::Min && kind != valuekind::Max)
        return false;
    // A missing limit is reported as kNoLimit with the result true; false is left for a missing
    // parameter or a kind other than Min and Max.
    limit = limitOf(par, kind).value_or(valuepath::kNoLimit);
    return true;
}

// Stores the limit and, if asked to, moves the parameter's value inside it. The result tells only
// whether the stored text changed, not whether the value was corrected.
bool CParValuePath::UpdateDynLimit(DBPARS* par, int kind, double limit, bool correct)
{
    if (!par || (kind != valuekind::Min && kind != valuekind::Max))
        return false;
    // "No limit" is stored as empty text: "%.12g" of the largest float would
    // read back as a real (slightly smaller) limit.
    const QString t = valuepath::LimitText(limit);
    char16_t* field = kind == valuekind::Min ? par->pmin : par->pmax;
    // The texts are compared, so limits that differ only in digits LimitText does not print count
    // as unchanged.
    const bool changed = kind == valuekind::Min ? RecTextView(par->pmin) != t : RecTextView(par->pmax) != t;
    if (changed)
        CopyRecText(field, 20, t);
    if (!correct || !m_db.GetForceIntoLimits() || valuepath::IsNoLimit(limit))
        return changed;
    // With a tolerance of 0.005 and a maximum lowered to 80, a value of 90 is forced to 80, while
    // 80.004 stays because it is not above 80.005.
    const double tol = GetValueTolerance(par);
    const bool below = kind == valuekind::Min && par->val < limit - tol;
    const bool above = kind == valuekind::Max && par->val > limit + tol;
    if (!below && !above)
        return changed;
    if (m_dynDepth >= kMaxLimitCorrectionDepth) {
        ULVEK_TRACE(TraceParDb,
            QStringLiteral(
                "UpdateDynLimit: par %1: limits depend on each other in a cycle, correction stopped")
                .arg(par->ipa));
        return changed;
    }
    TraceF(TraceParDb,
        below ? QStringLiteral("UpdateDynLimit: par %1 %2 forced above min value: %3")
              : QStringLiteral("UpdateDynLimit: par %1 %2 forced below max value: %3"),
        par->ipa, RecText(par->name), num(limit));
    // Noted before the value is set, so that the box lists this correction ahead of the ones that
    // follow from it.
    addForced(par, kind, limit);
    ++m_dynDepth;
    // The value is the limit itself, so no check is requested. The call runs SetDynMinMax for this
    // parameter in turn, which is how a chain of limits is followed and why the depth is counted.
    SetParValue(par, limit, false, m_session.IsOnline());
    --m_dynDepth;
    return changed;
}

// The index records the table's address, its row count and the template path. A record whose limit
// references change in place alters none of these, so such a change needs this call for the index
// to be built again.
void CParValuePath::InvalidateDynLimitIndex()
{
    m_dynIndex[0] = DynLimitIndex();
    m_dynIndex[1] = DynLimitIndex();
}

const CParValuePath::DynLimitIndex& CParValuePath::dynIndex(bool primary)
{
    CZelRecordset_DBPARS& table = m_db.GetParTable(primary);
    DynLimitIndex& index = m_dynIndex[primary ? 0 : 1];
    if (index.Describes(table, m_db.GetTemplatePath()))
        return index;
    index = DynLimitIndex();
    index.rows = table.ConstData();
    index.count = table.GetCount();
    index.templatePath = m_db.GetTemplatePath();
    for (int row = 0; row < index.count; ++row) {
        const DBPARS* p = table.GetAt(row);
        // Such rows are visited on every change of any parameter, because nothing here tells which
        // parameters a script reads.
        if (p->hasOnGetMin || p->hasOnGetMax)
            index.handlerRows.push_back(row);
        // A side with a handler is not listed by its reference, matching the handler-first
        // branches in SetDynMinMax. A row with a handler for its minimum and a reference for its
        // maximum stands in both lists.
        if (!p->hasOnGetMin && p->ipaMin != -1)
            index.byIpa[p->ipaMin].push_back(row);
        if (!p->hasOnGetMax && p->ipaMax != -1)
            index.byIpa[p->ipaMax].push_back(row); // twice for min and max: made unique per change
    }
    return index;
}

bool CParValuePath::SetDynMinMax(int ipa, double value, bool refresh)
{
    // Dynamic limits change records of the primary table: GUI thread only.
    if (!m_session.OnGuiThread())
        return false;
    // While this very parameter is being polled, its limits are left alone unless the database
    // allows updates on polling.
    const SysCmdAddr& polling = m_session.PollingCmd();
    if (!polling.IsNone() && !m_db.GetDynLimitsOnPolling() && ipa == polling.ipa)
        return false;
    const bool primary = m_db.IsMainParTable();
    CZelRecordset_DBPARS& table = m_db.GetParTable(primary);
    // Only the rows that can change, in table order (the order in which
    // their events are raised).
    const DynLimitIndex& index = dynIndex(primary);
    // A copy, because it is merged and sorted below, and because a correction in the loop can
    // re-enter this function and rebuild the index.
    std::vector<int> rows = index.handlerRows;
    if (const auto it = index.byIpa.constFind(ipa); it != index.byIpa.constEnd())
        rows.insert(rows.end(), it->begin(), it->end());
    if (rows.empty())
        return false;
    // With handler rows 3 and 7, and row 5 listed twice since it takes both limits from this
    // parameter, the list becomes 3, 5, 7. Without the removal of duplicates row 5 would be
    // handled twice.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());

    bool shown = false;
    std::vector<int> changedIpas;
    const bool minEnabled = m_host.IsEventCallEnabled(QStringLiteral("ongetmin"));
    const bool maxEnabled = m_host.IsEventCallEnabled(QStringLiteral("ongetmax"));
    for (int row : rows) {
        DBPARS* p = table.GetAt(row);
        if (!p)
            continue;
        bool changed = false;
        if (p->hasOnGetMin) {
            double v = 0;
            // When the event is disabled, the option is empty or the handler gives no finite
            // value, this side keeps its stored limit. It does not fall back to the reference as
            // limitOf does.
            if (minEnabled && !m_db.GetOptionAttr(p->ipa, QStringLiteral("ongetmin")).isEmpty()
                && events().OnGetMin(p->ipa, v) && valuepath::IsFinite(v))
                changed |= UpdateDynLimit(p, valuekind::Min, v, refresh);
        } else if (p->ipaMin == ipa) {
            changed |= UpdateDynLimit(p, valuekind::Min, value, refresh);
        }
        if (p->hasOnGetMax) {
            double v = 0;
            if (maxEnabled && !m_db.GetOptionAttr(p->ipa, QStringLiteral("ongetmax")).isEmpty()
                && events().OnGetMax(p->ipa, v) && valuepath::IsFinite(v))
                changed |= UpdateDynLimit(p, valuekind::Max, v, refresh);
        } else if (p->ipaMax == ipa) {
            changed |= UpdateDynLimit(p, valuekind::Max, value, refresh);
        }
        // Only a changed limit of a visible parameter asks for a refresh, yet each changed
        // parameter is reported to the event after the loop. The result false therefore does not
        // mean that no limit changed.
        if (changed) {
            changedIpas.push_back(p->ipa);
            if (m_db.FindVisiblePar(p->ipa))
                shown = true;
        }
    }
    if (!changedIpas.empty())
        events().OnAfterSetDynamicLimits(changedIpas);
    TraceF(TraceParDb, QStringLiteral("SetDynMinMax: par %1, value %2, refresh: %3"), ipa, num(value), shown);
    return shown;
}

// ---------------------------------------------------------------- in-sync marks

void CParValuePath::SetParInSync(int ipa, bool inSync)
{
    // A mark set now goes after the marks a block store holds back.
    if (m_session.OnGuiThread() && m_storesDeferred && !m_pendingStores.empty())
        flushPendingStores();
    std::lock_guard<std::mutex> g(dataMutex());
    m_inSync.Set(ipa, inSync);
}

bool CParValuePath::IsParInSync(int ipa) const
{
    std::lock_guard<std::mutex> g(dataMutex());
    return m_inSync.Get(ipa);
}

bool CParValuePath::HasParInSyncMark(int ipa) const
{
    std::lock_guard<std::mutex> g(dataMutex());
    return m_inSync.HasMark(ipa);
}

bool CParValuePath::IsParChangedHere(int ipa) const
{
    std::lock_guard<std::mutex> g(dataMutex());
    return m_inSync.IsChangedHere(ipa);
}

void CParValuePath::ClearInSync()
{
    std::lock_guard<std::mutex> g(dataMutex());
    m_inSync.Clear();
}

// The callback runs with the data mutex held. It must not call the other mark methods of this
// class, which lock the same non-recursive mutex.
void CParValuePath::WithInSyncMarks(const std::function<void(CInSyncMarks&)>& use)
{
    std::lock_guard<std::mutex> g(dataMutex());
    use(m_inSync);
}

// ---------------------------------------------------------------- WritePar

CParValuePath::Prepared CParValuePath::prepareWrite(
    DBPARS* par, bool useStored, double& raw, QString& textOut, bool& out)
{
    // Skip means that there is nothing to send and is no error. A command passes only when it
    // belongs to the write sequence; otherwise it goes out through SendCommand or SendParCommand.
    if (par->var || (par->command && !par->inWriteSeq) || !par->enabled)
        return Prepared::Skip;
    // A virtual parameter lives in the program only.
    if (par->typeTarg == PT_VIRTUAL)
        return Prepared::Skip;
    DBRECIPEITEM* item = nullptr;
    // While a recipe is shown, "stored" means its items and not the defaults; parameters that the
    // recipe does not contain are skipped, so their defaults do not reach the drive by this way.
    if (useStored && m_db.GetCurrentMenuId() > kRecipeFirstId) {
        item = shownRecipeItem(par->ipa);
        if (!item)
            return Prepared::Skip;
    }
    raw = 0;
    if (par->typePar == PT_STRINGEX) {
        if (int(RecTextLength(par->valStr, 200)) > par->lenStr) {
            m_writeFailure = QStringLiteral("the text is longer than %1 characters").arg(par->lenStr);
            events().OnError(kErrorStringTooLong);
            return Prepared::Fail;
        }
        textOut = useStored ? (item ? item->text : RecText(par->defValStr)) : RecText(par->valStr);
    } else {
        out = false;
        const double value = useStored ? (item ? item->value : par->defVal) : par->val;
        // A scale of 0 cannot be inverted, so it counts as 1. The record itself is changed, and
        // later conversions see the 1 too.
        if (par->scale == 0.0)
            par->scale = 1.0;
        double scaled = 0;
        if (!valuepath::ScaleToRaw(value, par->scale, par->offs, scaled)
            || !valuepath::RoundRawValue(par->typeTarg, scaled, raw)
            || !valuepath::FitsDriveType(par->typeTarg, raw)) {
            // Never sent as its low bits: a value the drive type cannot carry
            // is refused like a value out of its limits.
            ULVEK_TRACE(TraceParDb,
                QStringLiteral("WritePar: par %1: raw value %2 does not fit drive type %3")
                    .arg(par->ipa)
                    .arg(num(scaled))
                    .arg(par->typeTarg));
            m_writeFailure = QStringLiteral("the drive's data type cannot carry it");
            events().OnError(kErrorOutOfRange);
            return Prepared::Fail;
        }
        // This type travels as its number or as its text, depending on m_sendVariant in
        // WriteParToDevice, so both are prepared.
        if (par->typePar == PT_STRING4)
            textOut
                = item ? item->text : GetParAsciiText(par, useStored ? valuekind::Default : valuekind::Value);
    }
    if (m_host.IsEventCallEnabled(QStringLiteral("onbeforewrite"))) {
        bool allow = true;
        // The handler is given the raw number in drive units; for a PT_STRINGEX parameter that is
        // 0. A veto without an error skips the write, and WritePar then reports success.
        if (events().OnBeforeWritePar(par->ipa, raw, allow) && !allow) {
            if (!handleVeto())
                return Prepared::Skip;
            m_writeFailure = QStringLiteral("refused by the script");
            return Prepared::Fail;
        }
    }
    return Prepared::Go;
}

bool CParValuePath::WritePar(DBPARS* par, bool& out, bool useStored)
{
    if (!par) {
        ProgramError(kSource, 4932, QStringLiteral("WritePar without parameter"));
        return true;
    }
    // Cleared first, so that a reason left by an earlier write cannot appear in the report on this
    // one.
    m_writeFailure.clear();
    double raw = 0;
    QString textOut;
    switch (prepareWrite(par, useStored, raw, textOut, out)) {
    case Prepared::Skip:
        return true;
    case Prepared::Fail:
        return false;
    case Prepared::Go:
        break;
    }
    // The password is coded only after the length check and the script's veto, which both work
    // with the uncoded text. Only the coded text goes on to the drive.
    if (par->passwordIpa != -1 && (par->typeTarg == PT_STRING4 || par->typeTarg == PT_STRINGEX)) {
        QString stored;
        if (!m_db.EncodePasswordText(par, true, textOut, stored)) {
            m_writeFailure = QStringLiteral("the password cannot be coded");
            return false;
        }
        textOut = stored;
    }
    if (!WriteParToDevice(par, par->typeTarg, raw, textOut))
        return writeFailed();
    // This event comes before the read-back, so it is raised even if reading the value back fails
    // afterwards.
    if (m_host.IsEventCallEnabled(QStringLiteral("onafterwrite")))
        events().OnAfterWritePar(par->ipa, raw);
    // The read-back raises OnError(4) itself when it fails.
    if (ReadParFromDevice(par))
        return true;
    // The drive has accepted the value and WriteParToDevice has already marked it in sync; false
    // refers to the missing confirmation.
    m_writeFailure = QStringLiteral("written, but reading it back failed");
    return false;
}

bool CParValuePath::WriteParToDevice(DBPARS* par, int type, double raw, const QString& textIn)
{
    if (!par)
        return false;
    // Nothing is sent and no mark is set: success without a connection.
    if (type == PT_VIRTUAL)
        return true;
    const bool isText = type == PT_STRINGEX || (type == PT_STRING4 && m_sendVariant);
    // List types and digital outputs are excepted: a list value is tested against its register's
    // range below, and an output only against 0.
    if (!isText && type != PT_STRING4 && !valuepath::FitsDriveType(type, raw)
        && !(valuepath::IsListType(type) || type == PT_DIGITALOUTPUT)) {
        m_session.NoteCommError(CDeviceMng::ErrBadArgument);
        return false;
    }
    // Still needed for the types excepted above, because converting NaN or infinity to an integer
    // is undefined.
    if (!valuepath::IsFinite(raw)) {
        m_session.NoteCommError(CDeviceMng::ErrBadArgument);
        return false;
    }

    // What goes out, decided before the lock is taken.
    Variant v;
    int vartype = 0;
    enum class Call { Variant, Word, DWord, Float, Coil, None } call = Call::Variant;
    const CCommAddr addr = par->commAddr;
    if (type == PT_DIGITALOUTPUT) {
        call = Call::Coil;
    } else if (type == PT_ANALOGOUTPUT) {
        call = Call::None;
    } else if (type == PT_STRINGEX) {
        if (!valuepath::MakeVariantValue(v, PT_STRINGEX, raw, &textIn)) {
            m_session.NoteCommError(CDeviceMng::ErrBadArgument);
            return false;
        }
    } else {
        const int devType = valuepath::TypeToDeviceType(type);
        const bool typed = type == PT_SHORT || type == PT_UNSIGNEDSHORT || type == PT_BOOLEAN
            || type == PT_BYTE || type == PT_UNSIGNEDBYTE || type == PT_INT || type == PT_UNSIGNEDINT
            || type == PT_FLOAT;
        // Without variants the plain calls are used: two 16-bit halves for the 32-bit integers,
        // the float call for floats, and one word for the 16-bit, 8-bit and boolean types.
        if (!m_sendVariant && typed) {
            call = (type == PT_INT || type == PT_UNSIGNEDINT) ? Call::DWord
                : type == PT_FLOAT                            ? Call::Float
                                                              : Call::Word;
        } else if (devType == 0 && type != PT_STRING4) {
            // Enumerations, selectors and other codes live in one register
            // (unsigned 16 bits): a VT_I4 would be laid out as two.
            const double t = std::trunc(raw);
            // -1 goes out as a signed and 40000 as an unsigned 16-bit value; 70000 fits neither
            // and is refused rather than cut.
            if (t < -32768.0 || t > 65535.0) {
                m_session.NoteCommError(CDeviceMng::ErrBadArgument);
                return false;
            }
            v = t < 0 ? Variant(static_cast<int16_t>(t)) : Variant(static_cast<uint16_t>(t));
        } else if (!valuepath::MakeVariantValue(v, type, raw, &textIn)) {
            m_session.NoteCommError(CDeviceMng::ErrBadArgument);
            return false;
        }
    }

    bool busy = false;
    // From here to UnlockDevice there is no early return: every outcome is collected in error, so
    // the lock is released on each path.
    CDeviceMng* dev = m_session.LockDevice(true, CDriveSession::Wait::Worker, &busy);
    if (!dev) {
        m_session.NoteCommError(busy ? CDriveSession::kErrDriveBusy : int(CDeviceMng::ErrNotConnected));
        return false;
    }
    bool ok = false;
    const short saved = dev->GetAddress();
    bool nodeSet = true;
    bool nodeChanged = false;
    // -1 keeps the current node. With the relative flag the number is added to the current
    // address: node 2 at address 3 gives 5. A result outside 0 to 255, or one that the device
    // rejects, prevents the transfer and ends as a bad argument.
    auto setNode = [&] {
        if (addr.node == -1)
            return;
        const int node = addr.node + ((addr.flag & CCommAddr::kNodeRelative) ? saved : 0);
        nodeSet = node >= 0 && node <= 255 && dev->SetAddress(static_cast<short>(node));
        nodeChanged = nodeSet;
    };
    switch (call) {
    case Call::Coil:
        setNode();
        if (nodeSet)
            ok = dev->SetOutputD(raw != 0.0, addr.index, addr.subindex);
        break;
    case Call::None:
        ok = false;
        break;
    case Call::Word: {
        setNode();
        // Through int, so that a negative number keeps its two's complement pattern: -1 becomes
        // 0xFFFF. Converting a negative double straight to an unsigned type is undefined.
        const int w = static_cast<int>(raw);
        if (nodeSet)
            ok = dev->SetParWord(static_cast<unsigned short>(w & 0xFFFF), addr.index, addr.subindex);
        break;
    }
    case Call::DWord:
        // Through a signed 64-bit integer for the same reason: -1 becomes 4294967295.
        setNode();
        if (nodeSet)
            ok = dev->SetParDWord(
                static_cast<unsigned long>(static_cast<uint32_t>(static_cast<int64_t>(raw))), addr.index,
                addr.subindex);
        break;
    case Call::Float:
        setNode();
        if (nodeSet)
            ok = dev->SetParFloat(static_cast<float>(raw), addr.index, addr.subindex);
        break;
    case Call::Variant:
        // Over Modbus the subindex carries the text length. For lenStr 8 it is 8, and 20 for a
        // password parameter (2 * 8 + 4). The node is not set separately here, since the whole
        // address is passed on.
        if (type == PT_STRINGEX && m_session.IsModbus()) {
            CCommAddr a = addr;
            a.subindex = par->passwordIpa != -1 ? 2 * par->lenStr + 4 : par->lenStr;
            a.flag |= CCommAddr::kString;
            ok = dev->SetPar(v, a, VT_BSTR);
        } else {
            ok = dev->SetPar(v, addr, vartype);
        }
        break;
    }
    // Put back before the lock is released, so that the next user of the connection finds the node
    // it had.
    if (nodeChanged)
        dev->SetAddress(saved);
    // Read while the lock is still held; after the release another exchange could replace the
    // device's error code.
    int error = 0;
    if (!nodeSet)
        error = CDeviceMng::ErrBadArgument;
    else if (call == Call::None)
        error = CDeviceMng::ErrNotSupported;
    else if (!ok || !dev->GetSuccess())
        error = dev->GetErrorCode();
    ok = error == 0;
    m_session.UnlockDevice();
    if (!ok) {
        m_session.NoteCommError(error);
        return false;
    }
    SetParInSync(par->ipa, true);
    m_session.SetWritten(true);
    return true;
}

// ---------------------------------------------------------------- commands

bool CParValuePath::executeCommandPar(DBPARS* par)
{
    if (!par->command)
        return true;
    // A command sends its default value as it stands, without scale or offset, and is not read
    // back.
    const double value = par->defVal;
    if (m_host.IsEventCallEnabled(QStringLiteral("onbeforewrite"))) {
        bool allow = true;
        if (events().OnBeforeWritePar(par->ipa, value, allow) && !allow) {
            if (handleVeto())
                return false;
            // A quiet veto counts as done: the command is marked in sync and reported as a success
            // although nothing was sent.
            SetParInSync(par->ipa, true);
            return true;
        }
    }
    if (!WriteParToDevice(par, par->typeTarg, value, {}))
        return writeFailed();
    if (m_host.IsEventCallEnabled(QStringLiteral("onafterwrite")))
        events().OnAfterWritePar(par->ipa, value);
    return true;
}

bool CParValuePath::SendCommand(int ipa)
{
    DBPARS* par = m_db.GetParByIpa(ipa);
    return par ? executeCommandPar(par) : false;
}

bool CParValuePath::SendParCommand(int row)
{
    DBPARS* par = m_db.GetVisibleParAt(row);
    return par ? executeCommandPar(par) : false;
}

// ---------------------------------------------------------------- task hooks

bool CParValuePath::FireBeforeWriteEvent(DBPARS* par, double& raw, bool useStored, bool& out)
{
    if (!par)
        return false;
    // The prepared text is dropped and only raw is handed back. Skip and Fail both become false,
    // so the caller cannot tell a skipped parameter from a refused one by the result.
    QString unused;
    return prepareWrite(par, useStored, raw, unused, out) == Prepared::Go;
}

bool CParValuePath::FireWriteEvent(DBPARS* par, double raw)
{
    if (!par)
        return false;
    // Sets the same marks as a successful WriteParToDevice, so it belongs after a write that has
    // already succeeded.
    SetParInSync(par->ipa, true);
    m_session.SetWritten(true);
    if (!m_host.IsEventCallEnabled(QStringLiteral("onafterwrite")))
        return true;
    const QString handler = m_db.GetOptionAttr(par->ipa, QStringLiteral("onafterwrite"));
    if (!handler.isEmpty() && m_db.IsAggregableEvent(QStringLiteral("onafterwrite"), handler)) {
        int count = 0;
        {
            // The count is read and raised under one lock, so that only one caller sees 0. That
            // first call raises the event after the lock is released; later calls with the same
            // handler text only add to the count.
            std::lock_guard<std::mutex> g(dataMutex());
            count = m_eventCounts[3].value(handler, 0);
            m_eventCounts[3][handler] = count + 1;
        }
        if (count >= 1)
            return true;
    }
    events().OnAfterWritePar(par->ipa, raw);
    return true;
}

// Yields positions in the table, or in the visible list when all is false. They hold only as long
// as that list stays unchanged, and the reader has to look them up in the same one.
void CParValuePath::PrepareWriteOrder(bool all)
{
    m_writeOrder.clear();
    std::vector<DBPARS*> list;
    if (all) {
        CZelRecordset_DBPARS& table = m_db.GetParTable(m_db.IsMainParTable());
        list.reserve(table.GetCount());
        for (DBPARS& p : table)
            list.push_back(&p);
    } else {
        list = m_db.VisibleList();
    }
    QHash<int, int> position;
    for (int i = 0; i < int(list.size()); ++i) {
        if (list[i] && !position.contains(list[i]->ipa))
            position.insert(list[i]->ipa, i);
    }
    QSet<int> taken;
    // For ids 10, 20, 30, 20 and the sequence 30, 99, 30, 10 this gives positions 2 and 0: unknown
    // ids and repeats are passed over. The loop after it adds position 1, and the second 20 is
    // left out.
    for (int i = 0; i < m_db.GetSeqCount(); ++i) {
        const DBSEQ* s = m_db.GetSeqAt(i);
        if (!s)
            continue;
        const auto it = position.constFind(s->ipa);
        if (it != position.constEnd() && !taken.contains(s->ipa)) {
            taken.insert(s->ipa);
            m_writeOrder.push_back(it.value());
        }
    }
    if (m_db.GetWriteSeqOnly())
        return;
    for (int i = 0; i < int(list.size()); ++i) {
        if (list[i] && !taken.contains(list[i]->ipa)) {
            taken.insert(list[i]->ipa);
            m_writeOrder.push_back(i);
        }
    }
}

int CParValuePath::GetWriteOrderAt(int i) const
{
    // -1 marks the end, so a caller can count upwards until it appears.
    return i >= 0 && i < int(m_writeOrder.size()) ? m_writeOrder[i] : -1;
}
