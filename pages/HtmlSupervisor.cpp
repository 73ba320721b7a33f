/*
 * Connects the controls of a loaded page with drive parameters reached through intf_.
 * SetHtmlDocDispatch builds a binding for each element, with a descriptor from a hidden input or
 * from the element's own name, and resolves its parameter index; the interface must be set before
 * that, or aliases stay unresolved. Refresh and RefreshAll walk the bindings from cursor_ a piece
 * per call, while ReadAll and WriteAll run in one go with inBulk_ set. The event handlers turn
 * user actions into reads and writes, and focused_, pushed_ and each binding's edited and
 * committed state keep them and the refresh from disturbing each other.
 */
#include "pages/HtmlSupervisor.h"

#include "document/DocSeams.h"
#include "pagebind/ValueText.h"
#include "platform/DisplayFormat.h"
#include "platform/ProgramError.h"
#include "platform/Trace.h"

#include <QElapsedTimer>
#include <QSet>

#include <algorithm>
#include <unordered_map>

namespace {

constexpr const char* kSource = "HTMLSupervisor";
constexpr int kHiddenRoom = 258;
constexpr int kTextRoom = 259;

// The answers of the question after a failed read or write.
constexpr int kAnswerRetry = 1;
constexpr int kAnswerAbort = 2;
constexpr int kAnswerIgnore = 3;
constexpr int kReadKind = 0;
constexpr int kWriteKind = 1;

bool isText(const CCtrlElement& b)
{
    return b.element && b.element->GetCtrlType() == HTML_CTRL_INPUTTEXT;
}

int typeOf(const CCtrlElement& b)
{
    return b.element ? b.element->GetCtrlType() : HTML_CTRL_NONE;
}

bool isStringType(int dataType)
{
    return dataType == BIND_TYPE_S || dataType == BIND_TYPE_STRINGEX;
}

} // namespace

// ------------------------------------------------------------ host proxy

bool CHTMLSupervisor::HostProxy::ReadParam(int index, QString& text, bool show, int& error)
{
    // Each proxy call answers false while no interface is set.
    return owner_.intf_ && owner_.intf_->ReadParam(index, text, show, error);
}

bool CHTMLSupervisor::HostProxy::WriteParam(int index, Variant& value, bool send)
{
    // Counted before the call, so that an attempt shows even when it fails; libraryWrite compares
    // the counter to tell a refused value from a failed write.
    ++writes;
    lastOk = owner_.intf_ && owner_.intf_->WriteParam(index, value, send);
    return lastOk;
}

bool CHTMLSupervisor::HostProxy::SendCommand(int32_t index)
{
    ++writes;
    lastOk = owner_.intf_ && owner_.intf_->SendCommand(index);
    return lastOk;
}

bool CHTMLSupervisor::HostProxy::SendValue()
{
    return owner_.intf_ && owner_.intf_->SendValue();
}

bool CHTMLSupervisor::HostProxy::LoadValueList(int index, std::vector<uint32_t>& values, QStringList& texts)
{
    return owner_.intf_ && owner_.intf_->LoadValueList(index, values, texts);
}

// ------------------------------------------------------------ binding

CHTMLSupervisor::CHTMLSupervisor() = default;

CHTMLSupervisor::~CHTMLSupervisor()
{
    pushed_ = nullptr; // no write from a destructor: the view released it
    // Bindings point into data_ and to the elements of docs_, so they go first.
    bindings_.clear();
    data_.clear();
    docs_.RemoveAll();
}

bool CHTMLSupervisor::isValueControl(int type)
{
    return type == HTML_CTRL_INPUTTEXT || type == HTML_CTRL_SELECT || type == HTML_CTRL_IMAGE
        || type == HTML_CTRL_RADIO || type == HTML_CTRL_CHECKBOX || type == HTML_CTRL_PRE;
}

void CHTMLSupervisor::Clear()
{
    // Comes first, since the release writes through a control that bindings_ owns and that is
    // destroyed below.
    ReleasePush();
    writeList_.clear();
    focused_ = nullptr;
    settings_ = nullptr;
    currentDoc_ = nullptr;
    bindings_.clear();
    data_.clear();
    docs_.RemoveAll();
    cursor_ = 0;
    passFromFirst_ = false;
    passes_ = 0;
}

CCtrlElement* CHTMLSupervisor::GetBinding(int i) const
{
    return i >= 0 && i < int(bindings_.size()) ? bindings_[size_t(i)].ctrl.get() : nullptr;
}

int CHTMLSupervisor::SetHtmlDocDispatch(pagebind::PageModel* page)
{
    // The former page goes first, so a failure below leaves none of its bindings behind.
    Clear();
    if (!docs_.Add(page, this))
        return 0;
    for (int d = 0; d < docs_.GetDocNum(); ++d) {
        if (!bindDocument(docs_.GetDocument(d)))
            return 0;
        if (d == 0)
            currentDoc_ = docs_.GetDocument(0);
    }
    if (intf_) {
        for (Binding& b : bindings_) {
            CDataElement* data = b.ctrl->data;
            // An alias is looked up just when the descriptor gave no index. Elements of one name
            // share a descriptor, so the second of them finds the index already set.
            if (data->index == -1 && !data->parName.isEmpty()) {
                data->index = intf_->GetIpaFromAlias(data->parName);
                if (data->index == -1)
                    TraceF(TraceHtml,
                        QStringLiteral("CHTMLSupervisor::SetHtmlDocDispatch : DataElem %1 not found"),
                        data->parName);
            }
            if (data->index == -1)
                continue;
            // The page left the type open, so the parameter's own type takes its place; typedValue
            // later chooses between text and number by it.
            if (data->dataType == BIND_TYPE_OWN)
                data->dataType = intf_->GetParType(data->index);
            // The options are loaded before RefreshFromDatabase below sets the select's value.
            if (typeOf(*b.ctrl) == HTML_CTRL_SELECT && intf_->IsLoadEnumsEnabled())
                b.ctrl->LoadValues();
            // A format given by the page wins over the parameter's own.
            b.ctrl->SetFormat(data->format.isEmpty() ? intf_->GetParFormat(data->index) : data->format);
        }
    }
    cursor_ = 0;
    RefreshFromDatabase();
    OnSetFocus(currentDoc_, nullptr);
    return 1;
}

// Works in two steps: the hidden inputs become descriptors in data_, then each element gets a
// binding to the descriptor of its name. data_ holds unique_ptr, so the raw pointers in the
// bindings stay valid while the vector grows.
bool CHTMLSupervisor::bindDocument(CHtmlDocument* doc)
{
    if (!doc)
        return false;
    // Marks where this document's descriptors begin. With five entries from earlier frames the
    // search by name starts at index 5, so equal names in two frames do not mix.
    const size_t firstOwn = data_.size();
    for (int i = 0; i < doc->GetHiddenNum(); ++i) {
        CHtmlHidden* hidden = doc->GetHiddenElement(i);
        auto data = std::make_unique<CDataElement>();
        data->name = hidden->GetName();
        CHiddenParse().Parse(data.get(), hidden->GetValue().left(kHiddenRoom));
        // This descriptor supplies the refresh settings for the whole page, which GetRefreshPeriod
        // and GetRefreshCount return; with several of them the last one counts.
        if (data->name == QLatin1String("GENERALVALUE"))
            settings_ = data.get();
        data_.push_back(std::move(data));
    }
    // Taken before the loop below appends more descriptors to data_, so the search by name covers
    // the hidden inputs alone.
    const size_t lastOwn = data_.size();
    for (int i = 0; i < doc->GetElementNum(); ++i) {
        CHtmlElement* element = doc->GetElement(i);
        Binding b;
        b.ctrl = std::make_unique<CCtrlElement>();
        b.ctrl->element = element;
        b.ctrl->host = &proxy_;
        const QString name = element->GetName();
        if (!name.isEmpty()) {
            // The descriptors of this document's hidden inputs; with several
            // of one name the last one binds.
            for (size_t k = firstOwn; k < lastOwn; ++k) {
                if (data_[k]->name == name) {
                    b.ctrl->data = data_[k].get();
                    // Starts red, the colour for a value not confirmed yet; showRead turns a text
                    // black after a successful read.
                    element->SetTextColor(kRed);
                    b.ctrl->CheckCommand();
                }
            }
        }
        // Without a hidden input of that name, the element's name itself is parsed as the
        // descriptor.
        if (!b.ctrl->data) {
            auto own = std::make_unique<CDataElement>();
            CHiddenParse().Parse(own.get(), name);
            b.ctrl->data = own.get();
            element->SetHostWord(own.get());
            data_.push_back(std::move(own));
        }
        bindings_.push_back(std::move(b));
    }
    for (int i = 0; i < doc->GetElementNum(); ++i) {
        CHtmlElement* element = doc->GetElement(i);
        if (element->GetCtrlType() == HTML_CTRL_TITLE) {
            if (intf_)
                intf_->PageTitle(element->GetValue().left(kTextRoom));
            break;
        }
    }
    return true;
}

// Answers null also for a control without a resolved parameter, so the event handlers can ignore
// it by testing one pointer.
CHTMLSupervisor::Binding* CHTMLSupervisor::find(CHtmlElement* element)
{
    if (!element)
        return nullptr;
    for (Binding& b : bindings_) {
        if (b.ctrl->element == element && b.ctrl->data)
            return b.ctrl->data->index < 0 ? nullptr : &b;
    }
    return nullptr;
}

CHTMLSupervisor::Binding* CHTMLSupervisor::find(CCtrlElement* ctrl)
{
    for (Binding& b : bindings_) {
        if (b.ctrl.get() == ctrl)
            return &b;
    }
    return nullptr;
}

CCtrlElement* CHTMLSupervisor::FindByName(const QString& name) const
{
    if (name.isEmpty())
        return nullptr;
    for (const Binding& b : bindings_) {
        if (b.ctrl->element->GetName() == name)
            return b.ctrl.get();
    }
    return nullptr;
}

CCtrlElement* CHTMLSupervisor::findByPar(int ipa, int type) const
{
    for (const Binding& b : bindings_) {
        const CDataElement* d = b.ctrl->data;
        // The test for index >= 0 keeps a lookup of -1 from matching the first unresolved control.
        if (d && d->index == ipa && d->index >= 0 && typeOf(*b.ctrl) == type)
            return b.ctrl.get();
    }
    return nullptr;
}

CCtrlElement* CHTMLSupervisor::findTarget(const CCtrlElement& b, bool imagesOnly) const
{
    // A named target decides alone: when no control has that name the answer is null, with no
    // fallback to the association by parameter.
    if (!b.data->target.isEmpty()) {
        // TARGET is kept upper-cased, as are the names of value controls.
        for (const Binding& o : bindings_) {
            if (pagebind::UpperName(o.ctrl->element->GetName()) == b.data->target)
                return o.ctrl.get();
        }
        return nullptr;
    }
    if (!b.data->assoc)
        return nullptr;
    // Takes the first control on the same parameter, of b's own kind unless pictures are asked
    // for.
    return findByPar(b.data->index, imagesOnly ? HTML_CTRL_IMAGE : typeOf(b));
}

// -1 tells the caller that the page has no settings descriptor.
int CHTMLSupervisor::GetRefreshPeriod() const
{
    return settings_ ? settings_->refreshTime : -1;
}

int CHTMLSupervisor::GetRefreshCount() const
{
    return settings_ ? settings_->refreshCount : -1;
}

// ------------------------------------------------------------ showing

void CHTMLSupervisor::setColour(CCtrlElement& b, uint32_t colour)
{
    if (b.element)
        b.element->SetTextColor(colour);
}

// Fills the value controls from the texts the interface holds, whatever their refresh flag. The
// text of a failed call is still put into the control, but the colour stays as it was; a picture
// is then left alone.
void CHTMLSupervisor::RefreshFromDatabase()
{
    if (!intf_)
        return;
    for (Binding& b : bindings_) {
        CCtrlElement& c = *b.ctrl;
        c.element->Focus(false);
        const int type = typeOf(c);
        if (!isValueControl(type) || c.data->index < 0)
            continue;
        QString text;
        const bool ok = intf_->GetParText(c.data->index, text);
        if (type != HTML_CTRL_IMAGE) {
            c.SetValue(text);
            if (ok)
                setColour(c, intf_->IsParInSync(c.data->index) ? kBlack : kRed);
        } else if (ok) {
            c.CheckInp(pagebind::PlainInt(text));
        }
    }
}

void CHTMLSupervisor::showRead(Binding& b, const QString& text)
{
    CCtrlElement& c = *b.ctrl;
    // Ends a run of failures, so that the next one is traced again and GetFailingCount drops.
    b.failTraced = false;
    if (typeOf(c) == HTML_CTRL_IMAGE) {
        // As the value itself: bits and lists of more than two pictures.
        c.CheckInp(pagebind::PlainDouble(text));
        return;
    }
    c.SetValue(text);
    setColour(c, kBlack);
    // The field shows the drive's text now: a change back to the committed
    // one would be the user's.
    if (b.committed && *b.committed != c.element->GetValue())
        b.committed.reset();
}

void CHTMLSupervisor::readFailed(Binding& b, const char* where)
{
    if (typeOf(*b.ctrl) != HTML_CTRL_IMAGE)
        setColour(*b.ctrl, kRed);
    // One trace line per run of failures: a parameter that fails on every tick would fill the
    // trace otherwise.
    if (!b.failTraced) {
        b.failTraced = true;
        TraceF(TraceHtml, QStringLiteral("CHTMLSupervisor::%1 : error while reading par %2"),
            QString::fromLatin1(where), b.ctrl->data->index);
    }
}

bool CHTMLSupervisor::readOne(Binding& b, bool showFirst)
{
    QString text;
    int error = 0;
    const bool ok = intf_->ReadParam(b.ctrl->data->index, text, false, error);
    // RefreshAll shows the returned text even when the read failed; a picture waits for a good
    // read.
    if (showFirst && typeOf(*b.ctrl) != HTML_CTRL_IMAGE)
        b.ctrl->SetValue(text);
    if (ok)
        showRead(b, text);
    else
        readFailed(b, showFirst ? "RefreshAll" : "Refresh");
    return ok;
}

// ------------------------------------------------------------ refresh

void CHTMLSupervisor::Refresh(bool* done, int count)
{
    // One tick: passes up to count bindings from cursor_, with -1 standing for as many as there
    // are. A binding uses up the count whether it is read or not. With 10 bindings, a count of 4
    // and time enough, the cursor goes to 4, 8 and 10, and the next tick starts at 0 again. done
    // is set to true on each way out, also when the lock was refused.
    bool finished = false;
    const auto end = [&] {
        if (done)
            *done = finished;
    };
    if (!intf_ || bindings_.empty()) {
        finished = true;
        return end();
    }
    const int n = int(bindings_.size());
    if (cursor_ >= n || cursor_ < 0)
        cursor_ = 0;
    if (count == -1)
        count = n;
    // A taken lock skips the tick: the holder's work is never waited for here.
    if (intf_->TryLockDevice() != PageLock::Taken) {
        finished = true;
        return end();
    }
    passBegins();
    // A block read that fails leaves cursor_ where it was, and the loop below reads the same
    // bindings one by one under the same lock.
    if (intf_->CanReadBlock() && blockRound(&finished, count)) {
        passEnds();
        intf_->UnlockDevice();
        return end();
    }
    QElapsedTimer clock;
    clock.start();
    int i = cursor_;
    while (i < n) {
        // The clock is looked at before the read, so a tick handles at least one binding even when
        // the budget is already used up.
        const bool last = count <= 1 || clock.elapsed() >= budgetMs_;
        Binding& b = bindings_[size_t(i)];
        const CCtrlElement& c = *b.ctrl;
        // The focused control is passed over, or the refresh would overwrite what the user is
        // typing.
        if (&c != focused_ && isValueControl(typeOf(c)) && c.data->refresh && c.data->index != -1)
            readOne(b, false);
        ++i;
        --count;
        if (last) {
            finished = true;
            break;
        }
    }
    cursor_ = i;
    if (i >= n)
        finished = true;
    passEnds();
    intf_->UnlockDevice();
    end();
}

// Collects the parameters of the round, each once, with the bindings that show them: three
// controls on parameter 12 cost one entry in the block and are filled from one text. Unlike the
// single reads, the round has no time budget.
bool CHTMLSupervisor::blockRound(bool* done, int count)
{
    const int n = int(bindings_.size());
    std::vector<int> ipas;
    std::unordered_map<int, std::vector<size_t>> shown; // ipa -> bindings
    int i = cursor_;
    while (i < n) {
        const bool last = count <= 1;
        const CCtrlElement& c = *bindings_[size_t(i)].ctrl;
        if (&c != focused_ && isValueControl(typeOf(c)) && c.data->refresh && c.data->index != -1) {
            auto& list = shown[c.data->index];
            if (list.empty())
                ipas.push_back(c.data->index);
            list.push_back(size_t(i));
        }
        ++i;
        --count;
        if (last)
            break;
    }
    // A stretch with nothing to read, such as a row of buttons, still moves the cursor on, or the
    // refresh would stay there.
    if (ipas.empty()) {
        cursor_ = i;
        *done = true;
        return true;
    }
    std::vector<int> unread;
    if (!intf_->ReadBlock(ipas, unread))
        return false; // the one-by-one read of the same round
    cursor_ = i;
    *done = true;
    const QSet<int> failed(unread.begin(), unread.end());
    for (int ipa : ipas) {
        QString text;
        // A parameter reported as unread fails by itself; the others of the block are still shown.
        const bool ok = !failed.contains(ipa) && intf_->GetReadText(ipa, text);
        for (size_t k : shown[ipa]) {
            if (ok)
                showRead(bindings_[k], text);
            else
                readFailed(bindings_[k], "Refresh");
        }
    }
    return true;
}

// Reads on from cursor_ whatever the descriptors' refresh flags say, until the end or until the
// time budget is used up. In the second case done is false and the next call resumes at cursor_. A
// refused lock or a page without bindings reports true.
void CHTMLSupervisor::RefreshAll(bool* done)
{
    bool finished = false;
    const auto end = [&] {
        if (done)
            *done = finished;
    };
    if (!intf_ || bindings_.empty()) {
        finished = true;
        return end();
    }
    const int n = int(bindings_.size());
    if (cursor_ >= n || cursor_ < 0)
        cursor_ = 0;
    if (intf_->TryLockDevice() != PageLock::Taken) {
        finished = true;
        return end();
    }
    passBegins();
    QElapsedTimer clock;
    clock.start();
    int i = cursor_;
    while (i < n) {
        const bool last = clock.elapsed() >= budgetMs_;
        Binding& b = bindings_[size_t(i)];
        const CCtrlElement& c = *b.ctrl;
        if (&c != focused_ && isValueControl(typeOf(c)) && c.data->index != -1)
            readOne(b, true);
        ++i;
        if (last)
            break;
    }
    cursor_ = i;
    finished = i >= n;
    passEnds();
    intf_->UnlockDevice();
    end();
}

// A pass can stretch over several ticks, so its start at the first binding is remembered in
// passFromFirst_ until passEnds sees the cursor at the end.
void CHTMLSupervisor::passBegins()
{
    if (cursor_ == 0)
        passFromFirst_ = true;
}

void CHTMLSupervisor::passEnds()
{
    if (cursor_ < int(bindings_.size()))
        return;
    // A pass that did not start at the first binding has not covered the page and is not counted.
    if (passFromFirst_)
        ++passes_;
    passFromFirst_ = false;
}

// The trace flag doubles as the failing mark: readFailed sets it and showRead clears it.
int CHTMLSupervisor::GetFailingCount() const
{
    int failing = 0;
    for (const Binding& b : bindings_)
        failing += b.failTraced ? 1 : 0;
    return failing;
}

// Reads the one control the refresh passes over. A good read replaces what the user typed, so the
// binding no longer counts as edited.
void CHTMLSupervisor::ReadFocused()
{
    if (!intf_ || !focused_)
        return;
    const int type = typeOf(*focused_);
    if (!isValueControl(type) || type == HTML_CTRL_PRE || focused_->data->index == -1)
        return;
    QString text;
    int error = 0;
    if (intf_->ReadParam(focused_->data->index, text, true, error)) {
        focused_->SetValue(text);
        setColour(*focused_, kBlack);
        if (Binding* b = find(focused_))
            b->edited = false;
    }
}

void CHTMLSupervisor::ShowSyncColour(int ipa)
{
    if (!intf_)
        return;
    for (Binding& b : bindings_) {
        if (b.ctrl->data->index == ipa) {
            setColour(*b.ctrl, intf_->IsParInSync(ipa) ? kBlack : kRed);
            return;
        }
    }
}

void CHTMLSupervisor::ReloadValueList(int ipa)
{
    for (Binding& b : bindings_) {
        if (b.ctrl->data->index == ipa) {
            if (typeOf(*b.ctrl) == HTML_CTRL_SELECT)
                b.ctrl->LoadValues();
            return;
        }
    }
}

// ------------------------------------------------------------ writes

Variant CHTMLSupervisor::typedValue(const CCtrlElement& b) const
{
    // A string is taken from the element as it stands, cut to kTextRoom characters; other types go
    // through the control's own GetValue. Callers test the result with isNoValue before they
    // write.
    if (isStringType(b.data->dataType)) {
        const Variant v = b.element->GetValue(VT_BSTR);
        return v.vt() == VT_BSTR ? Variant(v.bstr().left(kTextRoom)) : Variant::null();
    }
    return b.GetValue();
}

// Lets the control write itself and learns the outcome from the proxy. made stays false when no
// write was attempted, which WriteAll treats as a refused value and not as a failed write.
bool CHTMLSupervisor::libraryWrite(CCtrlElement& b, bool send, bool& made)
{
    const int before = proxy_.writes;
    b.Write(send);
    made = proxy_.writes != before;
    return made && proxy_.lastOk;
}

// WriteParam takes the value by reference, so the control shows what the value holds after the
// call, printed according to its type.
void CHTMLSupervisor::showBack(CCtrlElement& b, const Variant& value)
{
    switch (value.vt()) {
    case VT_I2:
        b.element->PutValue(int32_t(value.toDouble()));
        break;
    case VT_I4:
        b.element->PutValue(int32_t(value.toDouble()));
        break;
    case VT_UI2:
        b.element->PutValue(uint16_t(value.toDouble()));
        break;
    case VT_UI4:
        b.element->PutValue(uint32_t(value.toDouble()));
        break;
    case VT_R4:
    case VT_R8: {
        const QString format = b.data->format.isEmpty() ? QStringLiteral("%g") : b.data->format;
        b.element->PutValue(DisplayFormat::parse(format).format(value.toDouble()));
        break;
    }
    case VT_BOOL:
        // True shows as 1, also when it is held as -1, as in a VARIANT_BOOL.
        b.element->PutValue(int32_t(value.toDouble() != 0));
        break;
    default:
        if (value.vt() == VT_BSTR)
            b.element->PutValue(value.bstr());
        break;
    }
}

// Writes the given control, or the focused one for null. The control turns black just when the
// write succeeded with send set; after a success without send its colour stays as it was.
bool CHTMLSupervisor::WriteElement(CCtrlElement* binding, bool send)
{
    CCtrlElement* c = binding ? binding : focused_;
    if (!intf_ || !c || c->data->index < 0)
        return false;
    const int type = typeOf(*c);
    Binding* b = find(c);
    // These kinds have no typed text to check or to show back, so the control writes itself.
    if (type == HTML_CTRL_CHECKBOX || type == HTML_CTRL_RADIO || type == HTML_CTRL_IMAGE) {
        bool made = false;
        const bool ok = libraryWrite(*c, send, made);
        if (ok && send)
            setColour(*c, kBlack);
        return ok;
    }
    if (type != HTML_CTRL_INPUTTEXT && type != HTML_CTRL_SELECT)
        return false;
    // Cleared before the write, so that a refused or failed text is not committed a second time
    // when the focus leaves.
    if (b)
        b->edited = false;
    Variant value = typedValue(*c);
    if (value.isNoValue()) {
        // Never a changed number: the field keeps what was typed, in red.
        setColour(*c, kRed);
        intf_->ReportNotAValue(c->data->index, c->element->GetValue());
        return false;
    }
    const bool ok = intf_->WriteParam(c->data->index, value, send);
    if (ok && send)
        setColour(*c, kBlack);
    if (!ok) {
        // After a failed write the field goes back to the text the interface holds, in red.
        QString text;
        intf_->GetParText(c->data->index, text);
        value = Variant(text);
        setColour(*c, kRed);
    }
    showBack(*c, value);
    return ok;
}

int CHTMLSupervisor::ask(int kind, int ipa)
{
    const QString text = intf_->GetErrorText(
        kind == kReadKind ? CHTMLSupervisorIntf::kReadError : CHTMLSupervisorIntf::kWriteError);
    // The interface's text carries %d where the parameter's number belongs: parameter 12 puts "12"
    // there.
    const int answer = intf_->AskUser(QString(text).replace(QLatin1String("%d"), QString::number(ipa)),
        mb::AbortRetryIgnore | mb::IconExclamation);
    switch (answer) {
    case mb::IdAbort:
        return kAnswerAbort;
    case mb::IdRetry:
        return kAnswerRetry;
    case mb::IdIgnore:
        return kAnswerIgnore;
    default:
        // The 0 returned here matches none of the three answers, so the bulk loops treat it like
        // Ignore and go on with the next control.
        ProgramError(kSource, 2164, QStringLiteral("unexpected answer %1").arg(answer));
        return 0;
    }
}

// Reads the value controls in page order, the focused one included. With prompt the user is asked
// after each failed read; without it a failure just makes the closing event report false.
void CHTMLSupervisor::ReadAll(bool prompt)
{
    if (!intf_ || inBulk_)
        return;
    // Set before the first event, because a handler or the question may lead back here: OnClick,
    // commit and both bulk calls return at once while it is set. Each way out below has to clear
    // it.
    inBulk_ = true;
    bool go = true;
    // A handler cancels by setting go to false; an event call that fails does not cancel. The
    // After event is fired even then, so a Before is followed by its After.
    if (bulkresult::Succeeded(intf_->FireBulkEvent(bulkevent::BeforeReadAll, &go, false)) && !go) {
        intf_->FireBulkEvent(bulkevent::AfterReadAll, nullptr, false);
        inBulk_ = false;
        return;
    }
    bool all = true;
    for (size_t i = 0; i < bindings_.size(); ++i) {
        Binding& b = bindings_[i];
        CCtrlElement& c = *b.ctrl;
        const int type = typeOf(c);
        if (!isValueControl(type) || c.data->index == -1)
            continue;
        // Retry goes round again for the same control; the other outcomes leave the loop.
        for (;;) {
            QString text;
            int error = 0;
            const bool ok = intf_->ReadParam(c.data->index, text, false, error);
            if (type != HTML_CTRL_IMAGE)
                c.SetValue(text);
            if (ok) {
                showRead(b, text);
                b.edited = false;
                break;
            }
            if (type != HTML_CTRL_IMAGE)
                setColour(c, kRed);
            if (!prompt) {
                all = false;
                break;
            }
            const int answer = ask(kReadKind, c.data->index);
            if (answer == kAnswerRetry)
                continue;
            if (answer == kAnswerAbort) {
                // Abort ends the whole run, and the controls read so far keep their new values.
                intf_->FireBulkEvent(bulkevent::AfterReadAll, nullptr, false);
                inBulk_ = false;
                return;
            }
            all = false;
            break;
        }
    }
    intf_->FireBulkEvent(bulkevent::AfterReadAll, nullptr, all);
    inBulk_ = false;
}

// The interface names the parameters and their order; a control whose parameter is not listed is
// not written. A list of 5, 7, 5 writes the control of 5, then that of 7, because listed drops the
// repeat.
void CHTMLSupervisor::WriteAll()
{
    if (!intf_) {
        ProgramError(kSource, 1527, QStringLiteral("write all without a data interface"));
        return;
    }
    if (inBulk_)
        return;
    writeList_.clear();
    std::vector<int> order;
    intf_->GetWriteList(order);
    QSet<const CCtrlElement*> listed;
    for (int ipa : order) {
        // Buttons are passed over, since one can carry the same parameter as the field it acts on.
        CCtrlElement* first = nullptr;
        for (const Binding& b : bindings_) {
            if (b.ctrl->data->index == ipa && typeOf(*b.ctrl) != HTML_CTRL_BUTTON) {
                first = b.ctrl.get();
                break;
            }
        }
        // A radio group's value is its checked radio, wherever it stands.
        if (first && typeOf(*first) == HTML_CTRL_RADIO) {
            for (const Binding& b : bindings_) {
                if (b.ctrl->data->index == ipa && typeOf(*b.ctrl) == HTML_CTRL_RADIO
                    && static_cast<CHtmlRadio*>(b.ctrl->element)->IsChecked()) {
                    first = b.ctrl.get();
                    break;
                }
            }
        }
        if (first && !listed.contains(first)) {
            listed.insert(first);
            writeList_.push_back(first);
        }
    }
    inBulk_ = true;
    bool go = true;
    if (bulkresult::Succeeded(intf_->FireBulkEvent(bulkevent::BeforeWriteAll, &go, false)) && !go) {
        intf_->FireBulkEvent(bulkevent::AfterWriteAll, nullptr, false);
        inBulk_ = false;
        return;
    }
    bool all = true;
    for (CCtrlElement* c : writeList_) {
        const int type = typeOf(*c);
        const int ipa = c->data->index;
        if (ipa == -1
            || (type != HTML_CTRL_INPUTTEXT && type != HTML_CTRL_SELECT && type != HTML_CTRL_CHECKBOX
                && type != HTML_CTRL_RADIO))
            continue;
        for (;;) {
            bool ok = false;
            bool refused = false;
            // Met when no radio of the parameter was checked while the list was built: nothing is
            // written and the entry counts as done.
            if (type == HTML_CTRL_RADIO && !static_cast<CHtmlRadio*>(c->element)->IsChecked()) {
                ok = true; // another radio of the group carries the value
            } else if (type == HTML_CTRL_CHECKBOX || type == HTML_CTRL_RADIO) {
                bool made = false;
                ok = libraryWrite(*c, true, made);
                refused = !made;
            } else {
                Variant value = typedValue(*c);
                if (value.isNoValue()) {
                    refused = true;
                } else {
                    ok = intf_->WriteParam(ipa, value, true);
                    if (ok)
                        showBack(*c, value);
                }
            }
            if (refused) {
                // Asking again would find the same text: told once, passed.
                setColour(*c, kRed);
                intf_->ReportNotAValue(ipa, c->element->GetValue());
                all = false;
                break;
            }
            if (ok) {
                // Without this, leaving the field later would write the same text again.
                if (Binding* b = find(c))
                    b->edited = false;
                ShowSyncColour(ipa);
                break;
            }
            const int answer = ask(kWriteKind, ipa);
            if (answer == kAnswerRetry)
                continue;
            if (answer == kAnswerAbort) {
                intf_->FireBulkEvent(bulkevent::AfterWriteAll, nullptr, false);
                inBulk_ = false;
                return;
            }
            all = false;
            break;
        }
    }
    intf_->FireBulkEvent(bulkevent::AfterWriteAll, nullptr, all);
    inBulk_ = false;
}

// ------------------------------------------------------------ events

void CHTMLSupervisor::commit(Binding* b)
{
    if (!b || !intf_ || inBulk_)
        return;
    CCtrlElement& c = *b->ctrl;
    // A write command on a descriptor marked as read is dropped, and the field stays edited.
    if (c.data->attribute == BIND_ATTR_READ && c.data->command == BIND_CMD_WI)
        return;
    const bool send = intf_->SendValue();
    if (c.data->command == BIND_CMD_RI) {
        b->edited = false;
        c.Read();
    } else if (c.data->command == BIND_CMD_WI) {
        WriteElement(&c, send);
    }
    // Taken after the write, when the field may have been printed anew: a typed "7" can stand
    // there as "7.00", and that is the text a late change event brings to OnChangeValue.
    if (isText(c))
        b->committed = c.element->GetValue();
}

void CHTMLSupervisor::OnClick(CHtmlDocument*, CHtmlElement* element)
{
    Binding* b = find(element);
    if (!b || !intf_ || inBulk_)
        return;
    CCtrlElement& c = *b->ctrl;
    const int command = c.data->command;
    switch (typeOf(c)) {
    case HTML_CTRL_BUTTON: {
        // find has made sure that the button has a parameter, but the target can still be null, so
        // each case that uses it tests for that.
        CCtrlElement* target = findTarget(c, false);
        const bool nonImage = target && typeOf(*target) != HTML_CTRL_IMAGE;
        switch (command) {
        case BIND_CMD_RI:
            if (nonImage)
                target->Read();
            break;
        case BIND_CMD_WI:
            // With a field as target, its content is written without send; otherwise the button
            // writes its own value, with send.
            if (nonImage)
                WriteElement(target, false);
            else
                c.Write(true);
            break;
        case BIND_CMD_RA:
            ReadAll(true);
            break;
        case BIND_CMD_WA:
            WriteAll();
            break;
        case BIND_CMD_CD:
            if (target)
                target->Write(false);
            break;
        case BIND_CMD_CNF:
            intf_->ConfigCommand();
            break;
        default:
            break;
        }
        break;
    }
    case HTML_CTRL_CHECKBOX:
    case HTML_CTRL_RADIO:
        // The choice is complete with the click, so it is written with send set, without asking
        // SendValue.
        if (command == BIND_CMD_WI)
            WriteElement(&c, true);
        break;
    case HTML_CTRL_IMAGE: {
        CCtrlElement* target = findTarget(c, true);
        const bool image = target && typeOf(*target) == HTML_CTRL_IMAGE;
        switch (command) {
        case BIND_CMD_RI:
            if (target && !image)
                target->Read();
            break;
        case BIND_CMD_WI:
            // Without a target the picture writes its own value. A field as target is written
            // without send. A picture as target is written with send and read back, and then the
            // whole page is filled again from the texts the interface holds.
            if (!target) {
                c.Write(true);
            } else if (!image) {
                WriteElement(target, false);
            } else {
                target->Write(true);
                target->Read();
                RefreshFromDatabase();
            }
            break;
        case BIND_CMD_RA:
            ReadAll(true);
            break;
        case BIND_CMD_WA:
            WriteAll();
            break;
        default:
            break;
        }
        break;
    }
    default:
        break;
    }
}

void CHTMLSupervisor::OnMouseDown(CHtmlDocument*, CHtmlElement* element)
{
    Binding* b = find(element);
    if (!b || !intf_)
        return;
    const int type = typeOf(*b->ctrl);
    if ((type == HTML_CTRL_BUTTON || type == HTML_CTRL_IMAGE) && b->ctrl->data->command == BIND_CMD_PU) {
        // A control still held from an earlier press is released first, since pushed_ can remember
        // just one and the other would stay pressed.
        ReleasePush();
        b->ctrl->WriteDown(true);
        pushed_ = b->ctrl.get();
    }
}

void CHTMLSupervisor::OnMouseUp(CHtmlDocument*, CHtmlElement* element)
{
    // A push control other than the held one gets its release written here. For the held one
    // ReleasePush does it, so that it is released once and not twice.
    Binding* b = find(element);
    if (b && intf_) {
        const int type = typeOf(*b->ctrl);
        if ((type == HTML_CTRL_BUTTON || type == HTML_CTRL_IMAGE) && b->ctrl->data->command == BIND_CMD_PU
            && b->ctrl.get() != pushed_)
            b->ctrl->WriteUp(true);
    }
    // Released wherever the button comes up: the drive must not stay pressed.
    ReleasePush();
}

// pushed_ is emptied before the write, so a nested call during WriteUp finds nothing left to
// release. Without an interface the press is forgotten and nothing is written.
void CHTMLSupervisor::ReleasePush()
{
    CCtrlElement* pushed = std::exchange(pushed_, nullptr);
    if (pushed && intf_)
        pushed->WriteUp(true);
}

// Commits whether or not the text was edited, unlike OnKillFocus, and then has the current
// document set the focus to the field.
void CHTMLSupervisor::OnEnter(CHtmlDocument*, CHtmlElement* element)
{
    Binding* b = find(element);
    if (!b || !isText(*b->ctrl))
        return;
    commit(b);
    if (currentDoc_)
        currentDoc_->SetFocus(element);
}

// The three keys tested here commit the field as Enter does, except on parameter 0.
void CHTMLSupervisor::OnKeyMove(CHtmlDocument* document, CHtmlElement* element, int32_t key)
{
    Binding* b = find(element);
    if (!b || b->ctrl->data->index == 0)
        return;
    if (key == 9 || key == 38 || key == 40)
        OnEnter(document, element);
}

void CHTMLSupervisor::OnAlphaKey(CHtmlDocument*, CHtmlElement* element, int32_t)
{
    Binding* b = find(element);
    if (!b || !isText(*b->ctrl))
        return;
    // Lets OnKillFocus commit the text later. Red shows that it is not written yet; a field on
    // parameter 0 keeps its colour but is marked as well.
    b->edited = true;
    if (b->ctrl->data->index != 0)
        setColour(*b->ctrl, kRed);
}

// Drops what was typed: the parameter is read into the field and edited is cleared. OnKillFocus
// then gets a null element, so it ends the focus state and finds no field to commit.
void CHTMLSupervisor::OnEsc(CHtmlDocument*, CHtmlElement* element)
{
    Binding* b = find(element);
    if (!b || !isText(*b->ctrl) || !intf_)
        return;
    QString text;
    int error = 0;
    const bool ok = intf_->ReadParam(b->ctrl->data->index, text, false, error);
    b->ctrl->SetValue(text);
    if (ok)
        setColour(*b->ctrl, kBlack);
    b->edited = false;
    OnKillFocus(nullptr, nullptr);
}

void CHTMLSupervisor::OnChangeValue(CHtmlDocument*, CHtmlElement* element)
{
    Binding* b = find(element);
    if (!b || !intf_)
        return;
    CCtrlElement& c = *b->ctrl;
    // A text field is not written here but on Enter or when it loses the focus; this just notes
    // whether there is something to write.
    if (isText(c)) {
        // Pasted or dropped without a key; the text a commit left is the
        // browser telling of that commit once more, after the focus moved.
        if (!b->committed || *b->committed != c.element->GetValue())
            b->edited = true;
        return;
    }
    // A select's choice is written as soon as it changes, unless a bulk run is under way or the
    // descriptor does not allow a write.
    if (typeOf(c) != HTML_CTRL_SELECT || inBulk_ || c.data->attribute == BIND_ATTR_READ
        || c.data->command != BIND_CMD_WI)
        return;
    const bool send = intf_->SendValue();
    Variant value = typedValue(c);
    if (value.isNoValue()) {
        setColour(c, kRed);
        intf_->ReportNotAValue(c.data->index, c.element->GetValue());
        return;
    }
    if (intf_->WriteParam(c.data->index, value, send)) {
        // Written without send, the value is not confirmed by the drive yet and shows red.
        setColour(c, send ? kBlack : kRed);
    } else {
        QString text;
        intf_->GetParText(c.data->index, text);
        c.SetValue(text);
    }
}

void CHTMLSupervisor::OnSetFocus(CHtmlDocument* document, CHtmlElement* element)
{
    currentDoc_ = document;
    Binding* b = find(element);
    if (!b || b->ctrl.get() == focused_)
        return;
    // The former field gets its flag back before the new one's is saved below. Two fields of one
    // name share a descriptor: saving first would store the false set for the former, and their
    // refresh would stay off.
    if (focused_)
        focused_->data->refresh = savedRefresh_;
    focused_ = b->ctrl.get();
    if (intf_)
        intf_->SelectPar(focused_->data->index);
    const int type = typeOf(*focused_);
    // Just text fields and selects are kept as focused. For other controls the interface is told
    // of the selection, and their refresh goes on.
    if (type != HTML_CTRL_INPUTTEXT && type != HTML_CTRL_SELECT) {
        focused_ = nullptr;
        return;
    }
    // The flag sits in the descriptor, so other controls bound to the same one pause too until the
    // focus leaves.
    savedRefresh_ = focused_->data->refresh;
    focused_->data->refresh = false;
}

void CHTMLSupervisor::OnKillFocus(CHtmlDocument*, CHtmlElement* element)
{
    // The pressed control itself lost the focus (a mouse-down elsewhere moves
    // the focus too, before its own mouse-up: that one is not a release).
    if (pushed_ && element && pushed_->element == element)
        ReleasePush();
    if (!focused_)
        return;
    // The focus state ends before the commit below, so the refresh flag is restored whatever
    // becomes of the write.
    focused_->data->refresh = savedRefresh_;
    focused_ = nullptr;
    if (intf_)
        intf_->SelectPar(-1);
    // When the interface requires Enter, text typed without it stays unwritten. Otherwise just an
    // edited field is committed, so clicking through the fields causes no writes.
    if (intf_ && !intf_->IsEnterRequired()) {
        Binding* b = find(element);
        if (b && isText(*b->ctrl) && b->edited)
            commit(b);
    }
}
