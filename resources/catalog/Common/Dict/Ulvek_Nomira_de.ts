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
</context>
</TS>
