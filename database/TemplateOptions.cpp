// The template's options section: named switches and settings of the drive
// model (connection, scripts, limits handling, block limits, ...).
//
// Presence switches are written on every read (present true, absent false);
// valued options keep their value when absent. Texts carried in an element's
// content (block limits, handler names, "true" switches) are taken without
// the white space around them, which is the file's indentation.
#include "database/ConnectionProfile.h"
#include "database/LoaderNumbers.h"
#include "database/ParDatabase.h"

#include "platform/Trace.h"

namespace {

CZelXmlNode findOption(const CZelXmlNode& options, const char* name)
{
    CZelXmlNode found;
    // The names are ours, never outside text: no quoting needed.
    if (options.GoToXPath(QStringLiteral("option[@name='%1']").arg(QLatin1String(name)), found) != 0)
        return CZelXmlNode();
    return found;
}

} // namespace

bool CParDatabase::ReadOptions(const CZelXmlNode& options)
{
    TemplateOptions& o = m_options;

    if (const CZelXmlNode opt = findOption(options, "DEFMENU"))
        o.defaultPageId = dbtext::LeadingInt(opt.NodeAttribute("pageid"));
    if (const CZelXmlNode opt = findOption(options, "ACCLEV"))
        o.accessLevel = dbtext::LeadingInt(opt.NodeAttribute("level"));

    if (const CZelXmlNode opt = findOption(options, "COMMCONF")) {
        o.connection.clear();
        for (const CZelXmlAttribute& attr : opt.Attributes()) {
            if (attr.name == u"commstring")
                o.connection = attr.value;
        }
        // The template names a port of the PC it was made on; this PC's last
        // port for the protocol replaces it.
        o.connection = AdjustConnectionToPorts(o.connection, m_readSettings.lastPorts);
    }

    const std::vector<CZelXmlNode> scripts = options.SelectNodes(QStringLiteral("option[@name='SCRIPT']"));
    if (!scripts.empty()) {
        SCRIPTDEF def;
        for (const CZelXmlNode& script : scripts)
            def.files << script.NodeAttribute("filename");
        const QString lang = scripts.front().NodeAttribute("lang").toUpper();
        if (lang.isEmpty() || lang == u"JS")
            def.lang = 1;
        else if (lang == u"VB")
            def.lang = 0;
        else if (lang == u"PYS")
            def.lang = 2;
        else
            def.lang = -1; // unknown: the scripting host decides
        o.scriptDef = std::move(def);
    }

    {
        const CZelXmlNode opt = findOption(options, "ALARMDEF");
        o.alarmCodeNumeric = opt && opt.NodeAttribute("alarmcodemode") == u"NUM";
    }
    if (const CZelXmlNode opt = findOption(options, "ALARMHANDLER"))
        o.alarmHandler = opt.NodeAttribute("handler");
    o.comboEdit = !findOption(options, "COMBOEDIT").isNull();

    if (const CZelXmlNode opt = findOption(options, "HTMLMANUAL")) {
        HTMLMANUALDEF def;
        def.url = opt.NodeAttribute("url");
        const QString cx = opt.NodeAttribute("cx");
        const QString cy = opt.NodeAttribute("cy");
        const QString ext = opt.NodeAttribute("createWinExt");
        def.cx = cx.isEmpty() ? 800 : dbtext::LeadingInt(cx);
        def.cy = cy.isEmpty() ? 600 : dbtext::LeadingInt(cy);
        def.createWinExt = ext.isEmpty() ? true : dbtext::LeadingInt(ext) != 0;
        o.htmlManual = std::move(def);
    }

    {
        const CZelXmlNode opt = findOption(options, "SENDVARIANT");
        o.sendVariant = !opt || opt.NodeAttribute("value") != u"0";
    }

    o.readTimeout = 100;
    if (const CZelXmlNode opt = findOption(options, "TIMEOUTREAD"))
        o.readTimeout = dbtext::LeadingInt(opt.NodeAttribute("timeout"));

    o.writeSeqOnly = !findOption(options, "WRITESEQONLY").isNull();
    o.forceIntoLimits = !findOption(options, "FORCEINTOLIMITS").isNull();
    o.allowEqualLimits = !findOption(options, "ALLOWEQUALLIMITS").isNull();
    o.hideParCounterInProgress = !findOption(options, "HIDEPARCOUNTERINPROGRESS").isNull();
    o.recipesRespectParVis = !findOption(options, "RECIPES_RESPECT_PARVIS").isNull();
    o.newScriptVar = !findOption(options, "NEWSCRIPTVAR").isNull();

    if (const CZelXmlNode opt = findOption(options, "READMULTIPLEPARS_MAXREGS"))
        o.readMultipleMaxRegs = dbtext::LeadingInt(opt.Text());
    if (const CZelXmlNode opt = findOption(options, "WRITEMULTIPLEPARS_MAXREGS"))
        o.writeMultipleMaxRegs = dbtext::LeadingInt(opt.Text());
    if (const CZelXmlNode opt = findOption(options, "READMULTIPLEPARS_MAXHOLES"))
        o.readMultipleMaxHoles = dbtext::LeadingInt(opt.Text());

    for (const CZelXmlNode& opt : options.SelectNodes(QStringLiteral("option[@name='aggregable_event']"))) {
        const int event = AggregableEventIndex(opt.NodeAttribute("filter"));
        const QString handler = opt.Text().trimmed();
        if (event < 0) {
            LoadWarning(opt.Line(),
                QStringLiteral("aggregable_event for unknown event \"%1\" passed over")
                    .arg(opt.NodeAttribute("filter")));
            continue;
        }
        if (!handler.isEmpty())
            o.aggregableEvents[size_t(event)].insert(handler);
    }

    if (const CZelXmlNode opt = findOption(options, "STRING_LITTLE_ENDIANESS"))
        o.stringLittleEndianess = opt.Text().trimmed() == u"true";
    if (const CZelXmlNode opt = findOption(options, "DYNLIMITS_ON_POLLING"))
        o.dynLimitsOnPolling = opt.Text().trimmed() == u"true";

    return true;
}
