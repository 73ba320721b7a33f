/*
 * Turns the state of a loaded database into line-based text and compares that text with a stored
 * copy. The dump is built by appending section after section to one string, with small helpers
 * formatting texts, numbers, paths and whole tables. Output has to be deterministic, so hashed
 * containers are sorted before printing, and texts are escaped so that a line break inside a value
 * cannot split a line. The comparison depends on this, since it matches the two texts line by line
 * and reports the first pair that differs.
 */
#include "tests/database/LoaderDump.h"

#include "database/ParDatabase.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStringList>

#include <algorithm>

namespace loadertest {

namespace {

QString escaped(QString text)
{
    // Backslashes must be doubled first. Done later, this would also double the ones added below,
    // and a real line break would come out the same as a literal backslash followed by n.
    text.replace(u'\\', QLatin1String("\\\\"));
    text.replace(u'\r', QLatin1String("\\r"));
    text.replace(u'\n', QLatin1String("\\n"));
    text.replace(u'\t', QLatin1String("\\t"));
    return text;
}

QString fieldValue(const CZelRecordset& table, int row, const tagFIELDDEF* field)
{
    const Variant v = table.GetValue(row, field);
    // Only string fields are quoted and escaped, so an empty text shows as name="" and spaces
    // inside a value stay distinguishable from the spaces between fields.
    if (field->vt == VT_LPWSTR || field->vt == VT_LPSTR)
        return u'"' + escaped(v.bstr()) + u'"';
    return v.toString();
}

void dumpTable(QString& out, const QString& tag, const CZelRecordset& table)
{
    const TABLEDEF* def = table.GetTableDef();
    out += QStringLiteral("== %1: %2 rows\n").arg(tag).arg(table.GetCount());
    for (int row = 0; row < table.GetCount(); ++row) {
        QStringList fields;
        // Columns follow the table definition, so a field added, renamed or moved there changes
        // every row of that table's dump.
        for (int f = 0; f < def->fieldCount; ++f) {
            const tagFIELDDEF* field = &def->fields[f];
            fields << QString::fromUtf16(field->name) + u'=' + fieldValue(table, row, field);
        }
        out += QStringLiteral("  [%1] %2\n").arg(row).arg(fields.join(u' '));
    }
}

// Seventeen significant digits are enough to tell any two doubles apart, so even a last-bit change
// shows. The price is output such as 0.10000000000000001 for 0.1.
QString number(double v)
{
    return QString::number(v, 'g', 17);
}

// With base /cat, /cat/a/t.qvt becomes a/t.qvt, while /other/t.qvt would become ../other/t.qvt and
// is therefore returned unchanged. An empty base turns the shortening off.
QString relative(const QString& path, const QString& base)
{
    if (base.isEmpty())
        return path;
    const QString rel = QDir(base).relativeFilePath(path);
    return rel.startsWith(QLatin1String("..")) ? path : rel;
}

} // namespace

QString DumpDatabase(CParDatabase& db, const QString& baseFolder)
{
    QString out;
    out += QStringLiteral("loaded=%1 bare=%2 template=%3\n")
               .arg(db.IsLoaded())
               .arg(db.IsBareTemplate())
               .arg(relative(db.GetTemplatePath(), baseFolder));
    out += QStringLiteral("device=\"%1\"\n").arg(escaped(RecText(db.GetDeviceInfo()->name)));
    out += QStringLiteral("note=\"%1\"\n").arg(escaped(db.GetNote()));
    out += QStringLiteral("connection=\"%1\"\n").arg(escaped(db.GetConnection()));

    const CZelRecordset_DBPARS& pars = db.GetParTable(true);
    dumpTable(out, QStringLiteral("PAR"), pars);
    out += QStringLiteral("== PAR in memory\n");
    for (int row = 0; row < pars.size(); ++row) {
        const DBPARS& r = pars[row];
        // A twin counts as ok only if it exists, has the same ipa, has no twin of its own and sits
        // at the same row of the other parameter table. For example, the twin of row 3 must be row
        // 3 there.
        const bool twinOk = r.twin && r.twin->ipa == r.ipa && r.twin->twin == nullptr
            && db.GetParTable(false).RowOf(r.twin) == row;
        // Each arg call fills the lowest-numbered marker still left, so the calls must stay in
        // marker order; the two-string call fills %10 and %11 together.
        out += QStringLiteral("  [%1] ipa=%2 commAddr=%3/%4/%5/%6 inWriteSeq=%7 writeOrder=%8 valueGiven=%9 "
                              "graphVScale=%10 graphOffset=%11 hasOnGetMin=%12 hasOnGetMax=%13 twin=%14\n")
                   .arg(row)
                   .arg(r.ipa)
                   .arg(r.commAddr.index)
                   .arg(r.commAddr.subindex)
                   .arg(r.commAddr.node)
                   .arg(r.commAddr.flag)
                   .arg(int(r.inWriteSeq))
                   .arg(r.writeOrder)
                   .arg(int(r.valueGiven))
                   .arg(number(r.graphVScale), number(r.graphOffset))
                   .arg(int(r.hasOnGetMin))
                   .arg(int(r.hasOnGetMax))
                   .arg(twinOk ? QStringLiteral("ok") : QStringLiteral("BAD"));
    }
    out += QStringLiteral("== PAR attributes\n");
    for (const DBPARS& r : pars) {
        const QHash<QString, QString>* attrs = db.GetParAttributes(r.ipa);
        // Parameters without attributes get no line at all, so an absent set and an empty one look
        // the same in the dump.
        if (!attrs || attrs->isEmpty())
            continue;
        // QHash iteration order can differ from run to run, so the keys are sorted to keep the
        // dump stable.
        QStringList keys = attrs->keys();
        std::sort(keys.begin(), keys.end());
        QStringList parts;
        for (const QString& k : keys)
            parts << k + QStringLiteral("=\"") + escaped(attrs->value(k)) + u'"';
        out += QStringLiteral("  ipa %1: %2\n").arg(r.ipa).arg(parts.join(u' '));
    }

    dumpTable(out, QStringLiteral("MENUPOS"), db.MenuPosTable());
    dumpTable(out, QStringLiteral("SEQ"), db.SeqTable());
    dumpTable(out, QStringLiteral("ENUM"), db.EnumTable());
    dumpTable(out, QStringLiteral("CMD"), db.CommandTable());
    dumpTable(out, QStringLiteral("ALA"), db.AlarmTable());
    dumpTable(out, QStringLiteral("MENU"), db.MenuTable());
    dumpTable(out, QStringLiteral("PAGE"), db.PageTable());
    dumpTable(out, QStringLiteral("SYSCMD"), db.SysCmdTable());
    dumpTable(out, QStringLiteral("PASSW"), db.PasswordTable());

    auto dumpTree = [&](const char* kind, const MenuTreeNode* root) {
        out += QStringLiteral("== %1 tree\n").arg(QLatin1String(kind));
        // Depth-first without recursion: (node, depth) pairs.
        std::vector<std::pair<const MenuTreeNode*, int>> pending;
        if (root)
            pending.emplace_back(root, 0);
        while (!pending.empty()) {
            auto [node, depth] = pending.back();
            pending.pop_back();
            // Depth 0 is indented by two spaces and each level adds two more, so a node at depth 2
            // starts after six.
            out += QString(2 + 2 * depth, u' ')
                + QStringLiteral("%1 %2 order=%3 visible=%4%5\n")
                      .arg(node->isFolder ? QStringLiteral("folder") : QStringLiteral("par"))
                      .arg(node->id)
                      .arg(node->order)
                      .arg(int(node->visible))
                      .arg(node->source.isEmpty() ? QString() : QStringLiteral(" source=") + node->source);
            // The sibling is pushed before the child because the last pair pushed is popped first.
            // If A has child B and sibling C, the output is A, B, C, with B one level deeper;
            // swapping the pushes would print C before B.
            if (node->next)
                pending.emplace_back(node->next, depth);
            if (node->firstChild)
                pending.emplace_back(node->firstChild, depth + 1);
        }
    };
    dumpTree("menu", db.GetMenuTree());
    dumpTree("page", db.GetPageTree());

    out += QStringLiteral("== protocols: %1\n").arg(db.GetProtocolDefCount());
    for (int i = 0; i < db.GetProtocolDefCount(); ++i) {
        const PROTOCOLDEF* def = db.GetProtocolDefAt(i);
        QList<int32_t> ipas = def->addresses.keys();
        // Ascending ipa order makes the line independent of how the addresses are stored.
        std::sort(ipas.begin(), ipas.end());
        out += QStringLiteral("  \"%1\" mode \"%2\":").arg(def->name, def->mode);
        for (int32_t ipa : ipas) {
            const CCommAddr a = def->addresses.value(ipa);
            out += QStringLiteral(" %1=%2/%3/%4/%5")
                       .arg(ipa)
                       .arg(a.index)
                       .arg(a.subindex)
                       .arg(a.node)
                       .arg(a.flag);
        }
        out += u'\n';
    }

    auto dumpVars = [&](const char* kind, const QMap<QString, QString>& vars) {
        out += QStringLiteral("== %1 variables: %2\n").arg(QLatin1String(kind)).arg(vars.size());
        // QMap iterates in ascending key order, so no sort is needed. Passing both strings to one
        // arg call keeps a %2 inside a key from being taken for a marker.
        for (auto it = vars.cbegin(); it != vars.cend(); ++it)
            out += QStringLiteral("  %1=\"%2\"\n").arg(it.key(), escaped(it.value()));
    };
    dumpVars("template", db.TemplateVars());
    dumpVars("configuration", db.ConfigVars());
    dumpVars("temporary", db.TemporaryVars());

    out += QStringLiteral("== recipes: %1\n").arg(db.GetRecipeCount());
    for (const std::unique_ptr<DBRECIPE>& recipe : db.Recipes()) {
        out += QStringLiteral("  %1 \"%2\":").arg(recipe->id).arg(escaped(recipe->name));
        for (const DBRECIPEITEM& item : recipe->items)
            out += QStringLiteral(" %1=%2/\"%3\"").arg(item.ipa).arg(number(item.value), escaped(item.text));
        out += u'\n';
    }

    out += QStringLiteral("== load report: %1\n").arg(db.GetLoadMessages().size());
    for (const LoaderMessage& m : db.GetLoadMessages())
        out += QStringLiteral("  %1:%2: %3\n")
                   .arg(relative(m.file, baseFolder))
                   .arg(m.line)
                   .arg(escaped(m.text));
    return out;
}

QString CompareWithGolden(const QString& actual, const QString& goldenPath)
{
    // Only the presence of the variable counts, so even an empty value or 0 triggers the rewrite.
    // Nothing is compared in this mode, and a successful write returns the same empty text as a
    // match.
    if (qEnvironmentVariableIsSet("ULVEK_UPDATE_GOLDEN")) {
        // QSaveFile replaces the target only on commit, so a failed write leaves the previous
        // golden file intact.
        QSaveFile file(goldenPath);
        if (!file.open(QIODevice::WriteOnly) || file.write(actual.toUtf8()) < 0 || !file.commit())
            return QStringLiteral("cannot write %1").arg(goldenPath);
        return {};
    }
    QFile file(goldenPath);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read %1 (run with ULVEK_UPDATE_GOLDEN=1 to create it)").arg(goldenPath);
    // The file is read without text translation, so CR LF line ends in the golden file would count
    // as differences.
    const QString expected = QString::fromUtf8(file.readAll());
    if (expected == actual)
        return {};
    const QStringList a = actual.split(u'\n');
    const QStringList e = expected.split(u'\n');
    for (qsizetype i = 0; i < std::max(a.size(), e.size()); ++i) {
        const QString al = i < a.size() ? a[i] : QStringLiteral("<end>");
        const QString el = i < e.size() ? e[i] : QStringLiteral("<end>");
        if (al != el)
            return QStringLiteral("line %1\n  expected: %2\n  actual:   %3").arg(i + 1).arg(el, al);
    }
    // Reached only when the texts differ but every compared pair matched, which takes an extra
    // line that itself reads <end>.
    return QStringLiteral("differs");
}

} // namespace loadertest
