#include "platform/Profile.h"

#include "platform/SafeFile.h"
#include "platform/Variant.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace {

struct Line {
    bool isKey = false;
    QString raw; // the line as it is saved
    QString key; // trimmed, as written (isKey only)
    QString value; // decoded (isKey only)
};

struct Section {
    bool hasHeader = false; // false only for the lines before the first section
    QString name; // trimmed, as written
    QString headerRaw;
    std::vector<Line> lines;
};

bool sameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool isQuote(QChar c)
{
    return c == u'"' || c == u'\'';
}

// One pair of matching quotes around a value is not part of it (so that a value
// may keep leading or trailing blanks).
QString decodeValue(const QString& stored)
{
    if (stored.size() >= 2 && isQuote(stored.front()) && stored.back() == stored.front())
        return stored.mid(1, stored.size() - 2);
    return stored;
}

QString encodeValue(const QString& value)
{
    const bool needsQuotes = !value.isEmpty()
        && (value.front().isSpace() || value.back().isSpace()
            || (value.size() >= 2 && isQuote(value.front()) && value.back() == value.front()));
    return needsQuotes ? QLatin1Char('"') + value + QLatin1Char('"') : value;
}

bool hasLineBreak(const QString& s)
{
    return s.contains(u'\n') || s.contains(u'\r');
}

bool validSectionName(const QString& s)
{
    const QString t = s.trimmed();
    return !t.isEmpty() && !hasLineBreak(t) && !t.contains(u']');
}

bool validKeyName(const QString& s)
{
    const QString t = s.trimmed();
    return !t.isEmpty() && !hasLineBreak(t) && !t.contains(u'=') && !t.startsWith(u'[')
        && !t.startsWith(u';');
}

Line parseLine(const QString& raw)
{
    Line line;
    line.raw = raw;
    const QString t = raw.trimmed();
    if (t.isEmpty() || t.startsWith(u';'))
        return line;
    const qsizetype eq = t.indexOf(u'=');
    if (eq <= 0)
        return line; // not a key: kept as written, never looked up
    line.key = t.left(eq).trimmed();
    if (line.key.isEmpty())
        return line;
    line.isKey = true;
    line.value = decodeValue(t.mid(eq + 1).trimmed());
    return line;
}

// Integers as the Windows profile reads them: blanks, an optional sign, then
// "0x" and hex digits or decimal digits, up to the first other character;
// the result is taken modulo 2^32. No digits give 0.
int parseProfileInt(const QString& text)
{
    QStringView s = QStringView(text).trimmed();
    bool negative = false;
    if (!s.isEmpty() && (s.front() == u'-' || s.front() == u'+')) {
        negative = s.front() == u'-';
        s = s.mid(1);
    }
    uint32_t value = 0;
    if (s.size() > 2 && s[0] == u'0' && (s[1] == u'x' || s[1] == u'X') && vnum::hexDigitValue(s[2]) >= 0) {
        for (QChar c : s.mid(2)) {
            const int digit = vnum::hexDigitValue(c);
            if (digit < 0)
                break;
            value = value * 16 + uint32_t(digit);
        }
    } else {
        for (QChar c : s) {
            if (c < u'0' || c > u'9')
                break;
            value = value * 10 + uint32_t(c.unicode() - u'0');
        }
    }
    return int(negative ? 0u - value : value);
}

// The file's text without its byte-order mark; *hadBom tells whether it had
// one, so that a save writes it back. Only the first mark is the file's: any
// further one is content and stays, or every load would eat one more.
QString decodeFile(const QByteArray& data, bool* hadBom)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringConverter::Flag::ConvertInitialBom);
    QString text = utf8.decode(data);
    if (utf8.hasError())
        text = QString::fromLatin1(data); // written by an older Windows build in its ANSI code page
    *hadBom = text.startsWith(QChar(0xfeff));
    if (*hadBom)
        text.remove(0, 1);
    return text;
}

// The file's line end is the one that ends its first line: a stray CR further
// down must not turn an LF file into a CR LF one on the next save.
bool endsLinesWithCrLf(const QString& text)
{
    const qsizetype lf = text.indexOf(u'\n');
    return lf > 0 && text[lf - 1] == u'\r';
}

} // namespace

struct CProfile::Data {
    QString path;
    bool writeThrough = false;
    // The file at `path` exists but could not be read: writing through would
    // replace settings nobody has seen, so changes stay in memory.
    bool unread = false;
    QString newline = QStringLiteral("\n");
    bool bom = false; // the file began with a byte-order mark
    std::vector<Section> sections; // [0] holds the lines before the first header

    Data() { sections.emplace_back(); }

    Section* find(const QString& name)
    {
        const QString t = name.trimmed();
        for (Section& s : sections) {
            if (s.hasHeader && sameName(s.name, t))
                return &s;
        }
        return nullptr;
    }
    const Section* find(const QString& name) const { return const_cast<Data*>(this)->find(name); }

    static Line* findKey(Section& s, const QString& key)
    {
        const QString t = key.trimmed();
        for (Line& l : s.lines) {
            if (l.isKey && sameName(l.key, t))
                return &l;
        }
        return nullptr;
    }

    const Line* findKey(const QString& section, const QString& key) const
    {
        const Section* s = find(section);
        return s ? findKey(const_cast<Section&>(*s), key) : nullptr;
    }
};

CProfile::CProfile()
    : d_(std::make_unique<Data>())
{ }

CProfile::~CProfile() = default;

bool CProfile::load(const QString& path)
{
    QFile file(path);
    QByteArray data;
    bool ok = true;
    if (file.exists()) {
        ok = file.open(QIODevice::ReadOnly);
        if (ok)
            data = file.readAll();
        ok = ok && file.error() == QFileDevice::NoError;
        if (!ok)
            data.clear();
    }
    QMutexLocker lock(&mutex_);
    const bool writeThrough = d_->writeThrough;
    d_ = std::make_unique<Data>();
    d_->writeThrough = writeThrough;
    d_->path = path;
    d_->unread = !ok;
    lock.unlock();
    loadFromData(data);
    return ok;
}

void CProfile::loadFromData(const QByteArray& data)
{
    bool hadBom = false;
    const QString text = decodeFile(data, &hadBom);
    QMutexLocker lock(&mutex_);
    auto fresh = std::make_unique<Data>();
    fresh->path = d_->path;
    fresh->writeThrough = d_->writeThrough;
    fresh->unread = d_->unread;
    fresh->bom = hadBom;
    if (endsLinesWithCrLf(text))
        fresh->newline = QStringLiteral("\r\n");

    QStringList rows = text.split(u'\n');
    if (!rows.isEmpty() && rows.back().isEmpty())
        rows.removeLast(); // the final line break ends the last line, it does not start one
    for (QString row : rows) {
        // CRs before the line end belong to the line end, however many
        // there are; the line is saved with the file's own line end.
        while (row.endsWith(u'\r'))
            row.chop(1);
        const QString t = row.trimmed();
        if (t.startsWith(u'[')) {
            const qsizetype close = t.lastIndexOf(u']');
            if (close > 0) {
                Section s;
                s.hasHeader = true;
                s.name = t.mid(1, close - 1).trimmed();
                s.headerRaw = row;
                fresh->sections.push_back(std::move(s));
                continue;
            }
        }
        fresh->sections.back().lines.push_back(parseLine(row));
    }
    d_ = std::move(fresh);
}

QByteArray CProfile::toData() const
{
    QMutexLocker lock(&mutex_);
    QString out;
    if (d_->bom)
        out += QChar(0xfeff);
    for (const Section& s : d_->sections) {
        if (s.hasHeader)
            out += s.headerRaw + d_->newline;
        for (const Line& l : s.lines)
            out += l.raw + d_->newline;
    }
    return out.toUtf8();
}

bool CProfile::save()
{
    const QString target = path();
    if (target.isEmpty())
        return false;
    return saveAs(target);
}

bool CProfile::saveAs(const QString& path)
{
    QMutexLocker saveLock(&saveMutex_);
    const QByteArray data = toData();
    QDir().mkpath(QFileInfo(path).absolutePath());
    return WriteFileAtomically(path, data);
}

QString CProfile::path() const
{
    QMutexLocker lock(&mutex_);
    return d_->path;
}

void CProfile::setPath(const QString& path)
{
    QMutexLocker lock(&mutex_);
    d_->path = path;
    d_->unread = false;
}

void CProfile::setWriteThrough(bool on)
{
    QMutexLocker lock(&mutex_);
    d_->writeThrough = on;
}

QString CProfile::getString(const QString& section, const QString& key, const QString& def) const
{
    QMutexLocker lock(&mutex_);
    const Line* l = d_->findKey(section, key);
    return l ? l->value : def;
}

int CProfile::getInt(const QString& section, const QString& key, int def) const
{
    QMutexLocker lock(&mutex_);
    const Line* l = d_->findKey(section, key);
    if (!l || l->value.trimmed().isEmpty())
        return def;
    return parseProfileInt(l->value);
}

bool CProfile::contains(const QString& section, const QString& key) const
{
    QMutexLocker lock(&mutex_);
    return d_->findKey(section, key) != nullptr;
}

QStringList CProfile::sections() const
{
    QMutexLocker lock(&mutex_);
    QStringList names;
    for (const Section& s : d_->sections) {
        if (s.hasHeader && !names.contains(s.name, Qt::CaseInsensitive))
            names += s.name;
    }
    return names;
}

QStringList CProfile::keys(const QString& section) const
{
    QMutexLocker lock(&mutex_);
    QStringList names;
    if (const Section* s = d_->find(section)) {
        for (const Line& l : s->lines) {
            if (l.isKey && !names.contains(l.key, Qt::CaseInsensitive))
                names += l.key;
        }
    }
    return names;
}

bool CProfile::writeString(const QString& section, const QString& key, const QString& value)
{
    if (!validSectionName(section) || !validKeyName(key) || hasLineBreak(value))
        return false;
    QMutexLocker lock(&mutex_);
    Section* s = d_->find(section);
    if (!s) {
        Section& last = d_->sections.back();
        const bool hasContent = last.hasHeader || !last.lines.empty();
        if (hasContent && (last.lines.empty() ? last.hasHeader : !last.lines.back().raw.trimmed().isEmpty()))
            last.lines.push_back(Line {}); // a blank line between sections, as editors write them
        Section fresh;
        fresh.hasHeader = true;
        fresh.name = section.trimmed();
        fresh.headerRaw = QLatin1Char('[') + fresh.name + QLatin1Char(']');
        d_->sections.push_back(std::move(fresh));
        s = &d_->sections.back();
    }
    Line line;
    line.isKey = true;
    line.value = value;
    if (Line* existing = Data::findKey(*s, key)) {
        line.key = existing->key;
        line.raw = line.key + QLatin1Char('=') + encodeValue(value);
        *existing = std::move(line);
    } else {
        line.key = key.trimmed();
        line.raw = line.key + QLatin1Char('=') + encodeValue(value);
        auto at = s->lines.begin();
        for (auto it = s->lines.begin(); it != s->lines.end(); ++it) {
            if (it->isKey)
                at = it + 1;
        }
        s->lines.insert(at, std::move(line));
    }
    lock.unlock();
    return commit();
}

bool CProfile::writeInt(const QString& section, const QString& key, int value)
{
    return writeString(section, key, QString::number(value));
}

bool CProfile::deleteKey(const QString& section, const QString& key)
{
    QMutexLocker lock(&mutex_);
    Section* s = d_->find(section);
    if (!s)
        return true;
    const QString t = key.trimmed();
    const auto removed
        = std::erase_if(s->lines, [&](const Line& l) { return l.isKey && sameName(l.key, t); });
    lock.unlock();
    return removed == 0 || commit();
}

bool CProfile::deleteSection(const QString& section)
{
    QMutexLocker lock(&mutex_);
    const QString t = section.trimmed();
    const auto removed
        = std::erase_if(d_->sections, [&](const Section& s) { return s.hasHeader && sameName(s.name, t); });
    lock.unlock();
    return removed == 0 || commit();
}

void CProfile::clear()
{
    QMutexLocker lock(&mutex_);
    auto fresh = std::make_unique<Data>();
    fresh->path = d_->path;
    fresh->writeThrough = d_->writeThrough;
    fresh->unread = d_->unread;
    d_ = std::move(fresh);
}

// Saves after a change when writing through. Saves are serialised and each
// takes its snapshot inside the serialised part, so the file never ends up
// older than the last change that reported success.
bool CProfile::commit()
{
    QMutexLocker saveLock(&saveMutex_);
    QString target;
    {
        QMutexLocker lock(&mutex_);
        if (!d_->writeThrough || d_->path.isEmpty())
            return true;
        if (d_->unread)
            return false;
        target = d_->path;
    }
    return saveAs(target);
}

CProfile& AppProfile()
{
    static CProfile profile;
    return profile;
}

bool SetAppProfilePath(const QString& path)
{
    CProfile& p = AppProfile();
    p.setWriteThrough(true);
    return p.load(path);
}

QString GetProfileString(const QString& section, const QString& key, const QString& def)
{
    return AppProfile().getString(section, key, def);
}

int GetProfileInt(const QString& section, const QString& key, int def)
{
    return AppProfile().getInt(section, key, def);
}

bool WriteProfileString(const QString& section, const QString& key, const QString& value)
{
    return AppProfile().writeString(section, key, value);
}

bool WriteProfileInt(const QString& section, const QString& key, int value)
{
    return AppProfile().writeInt(section, key, value);
}
