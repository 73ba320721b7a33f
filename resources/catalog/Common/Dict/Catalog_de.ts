<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<!-- German texts of the device catalog (docs/dictionary.md). -->
<TS version="2.1" language="de_DE" sourcelanguage="en">
<context>
    <name>Catalog</name>
    <message>
        <source>ULV 400 compact drive 4 kW</source>
        <translation>ULV 400 Kompaktumrichter 4 kW</translation>
    </message>
    <message>
        <source>ULV 800 vector drive 22 kW</source>
        <translation>ULV 800 Vektorumrichter 22 kW</translation>
    </message>
    <message>
        <source>ULS 30 soft drive 1.5 kW</source>
        <translation>ULS 30 Kleinumrichter 1,5 kW</translation>
    </message>
</context>
</TS>
