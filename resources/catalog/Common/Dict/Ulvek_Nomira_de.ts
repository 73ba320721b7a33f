<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<!-- German texts of Ulvek_Nomira (docs/dictionary.md). Edit with Qt Linguist. -->
<TS version="2.1" language="de_DE" sourcelanguage="en">
<context>
    <name>Ulvek_Nomira</name>
    <message>
        <source>Ulvek_Nomira</source>
        <translation>Ulvek_Nomira</translation>
    </message>
    <message>
        <source>Untitled</source>
        <translation>Unbenannt</translation>
    </message>
    <message>
        <source>Save changes to %s ?</source>
        <translation>Änderungen an %s speichern?</translation>
    </message>
    <message>
        <source>No template file</source>
        <translation>Keine Vorlagendatei</translation>
    </message>
    <message>
        <source>File '%s' is not present or is a bad file.
Unable to save</source>
        <translation>Die Datei „%s“ fehlt oder ist beschädigt.
Speichern nicht möglich</translation>
    </message>
    <message>
        <source>'%s' is a read-only file.
Unable to save</source>
        <translation>„%s“ ist schreibgeschützt.
Speichern nicht möglich</translation>
    </message>
    <message>
        <source>Unable to save '%s':
%s</source>
        <translation>„%s“ kann nicht gespeichert werden:
%s</translation>
    </message>
    <message>
        <source>Can not open file: file is missing or corrupt</source>
        <translation>Datei kann nicht geöffnet werden: sie fehlt oder ist beschädigt</translation>
    </message>
    <message>
        <source>Error loading XML from QVT file:
%s</source>
        <translation>Fehler beim Laden der Vorlage:
%s</translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation>&amp;Datei</translation>
    </message>
    <message>
        <source>&amp;Open...</source>
        <translation>Ö&amp;ffnen...</translation>
    </message>
    <message>
        <source>&amp;Save</source>
        <translation>&amp;Speichern</translation>
    </message>
    <message>
        <source>&amp;Target</source>
        <translation>&amp;Ziel</translation>
    </message>
    <message>
        <source>&amp;Parameters</source>
        <translation>&amp;Parameter</translation>
    </message>
    <message>
        <source>&amp;View</source>
        <translation>&amp;Ansicht</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Hilfe</translation>
    </message>
    <message>
        <source>&amp;New configuration...</source>
        <translation>&amp;Neue Konfiguration...</translation>
    </message>
    <message>
        <source>&amp;Close</source>
        <translation>&amp;Schließen</translation>
    </message>
    <message>
        <source>Save &amp;As...</source>
        <translation>Speichern &amp;unter...</translation>
    </message>
    <message>
        <source>E&amp;xit</source>
        <translation>&amp;Beenden</translation>
    </message>
    <message>
        <source>&amp;Print...</source>
        <translation>&amp;Drucken...</translation>
    </message>
    <message>
        <source>&amp;Language...</source>
        <translation>Sp&amp;rache...</translation>
    </message>
    <message>
        <source>&amp;Connect</source>
        <translation>&amp;Verbinden</translation>
    </message>
    <message>
        <source>&amp;Communication settings...</source>
        <translation>&amp;Kommunikationseinstellungen...</translation>
    </message>
    <message>
        <source>On &amp;line mode</source>
        <translation>On&amp;line-Betrieb</translation>
    </message>
    <message>
        <source>&amp;Read parameter</source>
        <translation>Parameter &amp;lesen</translation>
    </message>
    <message>
        <source>&amp;Write parameter</source>
        <translation>Parameter &amp;schreiben</translation>
    </message>
    <message>
        <source>&amp;Compare parameters...</source>
        <translation>Parameter &amp;vergleichen...</translation>
    </message>
    <message>
        <source>&amp;Load default values in the drive</source>
        <translation>&amp;Werkseinstellung in den Antrieb laden</translation>
    </message>
    <message>
        <source>&amp;Properties...</source>
        <translation>&amp;Eigenschaften...</translation>
    </message>
    <message>
        <source>&amp;Full screen</source>
        <translation>&amp;Vollbild</translation>
    </message>
    <message>
        <source>&amp;User Manual</source>
        <translation>&amp;Benutzerhandbuch</translation>
    </message>
    <message>
        <source>&amp;About Ulvek_Nomira...</source>
        <translation>&amp;Über Ulvek_Nomira...</translation>
    </message>
    <message>
        <source>&amp;Hide column</source>
        <translation>Spalte &amp;ausblenden</translation>
    </message>
    <message>
        <source>&amp;Show columns...</source>
        <translation>Spalten &amp;anzeigen...</translation>
    </message>
    <message>
        <source>&amp;Delete from recipe</source>
        <translation>Aus Rezept &amp;löschen</translation>
    </message>
    <message>
        <source>&amp;Add recipe</source>
        <translation>Rezept &amp;hinzufügen</translation>
    </message>
    <message>
        <source>&amp;Import recipe...</source>
        <translation>Rezept &amp;importieren...</translation>
    </message>
    <message>
        <source>E&amp;xport recipe...</source>
        <translation>Rezept e&amp;xportieren...</translation>
    </message>
    <message>
        <source>Export as &amp;production recipe...</source>
        <translation>Als &amp;Produktionsrezept exportieren...</translation>
    </message>
    <message>
        <source>&amp;Rename</source>
        <translation>&amp;Umbenennen</translation>
    </message>
    <message>
        <source>&amp;Delete</source>
        <translation>&amp;Löschen</translation>
    </message>
    <message>
        <source>&amp;Menu window</source>
        <translation>&amp;Menüfenster</translation>
    </message>
    <message>
        <source>M&amp;onitor window</source>
        <translation>&amp;Anzeigefenster</translation>
    </message>
    <message>
        <source>&amp;Graphic window</source>
        <translation>&amp;Grafikfenster</translation>
    </message>
    <message>
        <source>Toolbar</source>
        <translation>Symbolleiste</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>&amp;OK</source>
        <translation>&amp;OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation>&amp;Abbrechen</translation>
    </message>
    <message>
        <source>Apply</source>
        <translation>Übernehmen</translation>
    </message>
    <message>
        <source>&amp;Apply</source>
        <translation>Ü&amp;bernehmen</translation>
    </message>
    <message>
        <source>&amp;Abort</source>
        <translation>&amp;Abbrechen</translation>
    </message>
    <message>
        <source>Compare parameters options</source>
        <translation>Optionen des Parametervergleichs</translation>
    </message>
    <message>
        <source>Report</source>
        <translation>Bericht</translation>
    </message>
    <message>
        <source>Show the report only</source>
        <translation>Bericht nur anzeigen</translation>
    </message>
    <message>
        <source>Save the report to a file</source>
        <translation>Bericht in einer Datei speichern</translation>
    </message>
    <message>
        <source>Compare with</source>
        <translation>Vergleichen mit</translation>
    </message>
    <message>
        <source>Online comparison with the drive</source>
        <translation>Online-Vergleich mit dem Antrieb</translation>
    </message>
    <message>
        <source>Another configuration file</source>
        <translation>Einer anderen Konfigurationsdatei</translation>
    </message>
    <message>
        <source>The default values</source>
        <translation>Den Standardwerten</translation>
    </message>
    <message>
        <source>Compare</source>
        <translation>Vergleichen</translation>
    </message>
    <message>
        <source>All parameters</source>
        <translation>Alle Parameter</translation>
    </message>
    <message>
        <source>The current menu or recipe</source>
        <translation>Aktuelles Menü oder Rezept</translation>
    </message>
    <message>
        <source>Operation in progress, please wait...</source>
        <translation>Vorgang läuft, bitte warten...</translation>
    </message>
    <message>
        <source>Load default values</source>
        <translation>Werkseinstellung laden</translation>
    </message>
    <message>
        <source>Loading default values in progress...</source>
        <translation>Werkseinstellung wird geladen...</translation>
    </message>
    <message>
        <source>Oscilloscope settings</source>
        <translation>Oszilloskop-Einstellungen</translation>
    </message>
    <message>
        <source>Tracks</source>
        <translation>Kurven</translation>
    </message>
    <message>
        <source>Unit</source>
        <translation>Einheit</translation>
    </message>
    <message>
        <source>Value/div</source>
        <translation>Wert/Teil</translation>
    </message>
    <message>
        <source>Hide</source>
        <translation>Ausblenden</translation>
    </message>
    <message>
        <source>Oscilloscope</source>
        <translation>Oszilloskop</translation>
    </message>
    <message>
        <source>Show grid</source>
        <translation>Raster anzeigen</translation>
    </message>
    <message>
        <source>Show time bar</source>
        <translation>Zeitleiste anzeigen</translation>
    </message>
    <message>
        <source>Show tracks list</source>
        <translation>Kurvenliste anzeigen</translation>
    </message>
    <message>
        <source>Horizontal scale (ms/div)</source>
        <translation>Horizontale Skala (ms/Teil)</translation>
    </message>
    <message>
        <source>Sample polling rate (ms)</source>
        <translation>Abtastzeit (ms)</translation>
    </message>
    <message>
        <source>Buffer size (samples)</source>
        <translation>Puffergröße (Abtastwerte)</translation>
    </message>
    <message>
        <source>Real rate (ms)</source>
        <translation>Tatsächliche Abtastzeit (ms)</translation>
    </message>
    <message>
        <source>Milliseconds</source>
        <translation>Millisekunden</translation>
    </message>
    <message>
        <source>Time relative</source>
        <translation>Relative Zeit</translation>
    </message>
    <message>
        <source>Time absolute</source>
        <translation>Absolute Zeit</translation>
    </message>
    <message>
        <source>Square</source>
        <translation>Eckig</translation>
    </message>
    <message>
        <source>Round</source>
        <translation>Rund</translation>
    </message>
    <message>
        <source>Show</source>
        <translation>Anzeigen</translation>
    </message>
    <message>
        <source>User Note</source>
        <translation>Benutzernotiz</translation>
    </message>
    <message>
        <source>Parameter comparison</source>
        <translation>Parametervergleich</translation>
    </message>
</context>
</TS>
