<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<!-- German texts of the ULV templates, loaded by their option DICTIONARY
     (docs/dictionary.md). Context "Template". -->
<TS version="2.1" language="de_DE" sourcelanguage="en">
<context>
    <name>Template</name>
    <message><source>Monitor</source><translation>Anzeige</translation></message>
    <message><source>Drive values</source><translation>Antriebswerte</translation></message>
    <message><source>Inputs and outputs</source><translation>Ein- und Ausgänge</translation></message>
    <message><source>Counters</source><translation>Zähler</translation></message>
    <message><source>Basic settings</source><translation>Grundeinstellungen</translation></message>
    <message><source>Motor data</source><translation>Motordaten</translation></message>
    <message><source>Control</source><translation>Steuerung</translation></message>
    <message><source>Ramps</source><translation>Rampen</translation></message>
    <message><source>Limits</source><translation>Grenzwerte</translation></message>
    <message><source>Preset speeds</source><translation>Festdrehzahlen</translation></message>
    <message><source>Protection</source><translation>Schutzfunktionen</translation></message>
    <message><source>Communication</source><translation>Kommunikation</translation></message>
    <message><source>Alarm history</source><translation>Alarmspeicher</translation></message>
    <message><source>Output frequency</source><translation>Ausgangsfrequenz</translation></message>
    <message><source>Motor current (RMS)</source><translation>Motorstrom (effektiv)</translation></message>
    <message><source>Acceleration time from 0 to maximum frequency</source><translation>Hochlaufzeit von 0 bis zur Maximalfrequenz</translation></message>
    <message><source>Deceleration time from maximum frequency to 0</source><translation>Rücklaufzeit von der Maximalfrequenz bis 0</translation></message>
    <message><source>Minimum frequency</source><translation>Minimalfrequenz</translation></message>
    <message><source>Maximum frequency</source><translation>Maximalfrequenz</translation></message>
    <message><source>Off</source><translation>Aus</translation></message>
    <message><source>On</source><translation>Ein</translation></message>
    <message><source>Overcurrent</source><translation>Überstrom</translation></message>
    <message><source>Overvoltage</source><translation>Überspannung</translation></message>
    <message><source>Undervoltage</source><translation>Unterspannung</translation></message>
    <message><source>Load factory defaults</source><translation>Werkseinstellung laden</translation></message>
    <message><source>Jog mode</source><translation>Tippbetrieb</translation></message>
    <message><source>Reference from keypad</source><translation>Sollwert vom Bedienfeld</translation></message>
    <message><source>Read all parameters</source><translation>Alle Parameter lesen</translation></message>
</context>
</TS>
