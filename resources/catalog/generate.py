#!/usr/bin/env python3
"""Writes the sample catalog: three device templates of our own drive range,
their page placeholders, the catalog file and a sample configuration.

The generated files are committed; run this script again only after changing
it (python3 resources/catalog/generate.py from the repository root or from
this folder). The output is deterministic.

Layout (docs/catalog.md):
  Catalog/catalog.xml                      the device catalog
  Catalog/Ulvek/<model>/<model>.qvt        device templates
  Catalog/Ulvek/<model>/Html/*.htm         the templates' pages
  Catalog/Ulvek/ULV400/ULV400.js           the script of ULV400's custom commands
  Catalog/Ulvek/ULV400/Icons/keypad.bmp    a toolbar picture of one of them
  Catalog/Ulvek/ULV_de.ts                  the templates' dictionary (by hand)
  Common/Dict/*.ts                         the program's dictionaries (by hand)
  Ulvek_Nomira/                            program data folder
  Samples/PumpStation.uln                  a configuration of the ULV400
"""

import os
from xml.sax.saxutils import quoteattr, escape

HERE = os.path.dirname(os.path.abspath(__file__))
CATALOG = os.path.join(HERE, "Catalog")

# ---------------------------------------------------------------------------
# Shared tables
# ---------------------------------------------------------------------------

ENUMS = {
    1: ("Off/On", ["Off", "On"]),
    2: ("Control mode", ["V/f", "V/f with slip compensation", "Sensorless vector", "Closed-loop vector"]),
    3: ("Start source", ["Keypad", "Terminals 2-wire", "Terminals 3-wire", "Fieldbus"]),
    4: ("Reference source", ["Keypad", "Analog input 1", "Analog input 2", "Preset speeds",
                             "Motor potentiometer", "Fieldbus", "PID output"]),
    5: ("Stop mode", ["Ramp", "Coast", "DC brake"]),
    6: ("Ramp shape", ["Linear", "S-curve soft", "S-curve medium", "S-curve hard"]),
    7: ("Digital input function", ["Not used", "Run forward", "Run reverse", "Stop", "Alarm reset",
                                   "External fault", "Preset bit 0", "Preset bit 1", "Preset bit 2",
                                   "Preset bit 3", "Ramp 2 select", "Jog", "Motor pot up",
                                   "Motor pot down", "PID disable", "Coast stop"]),
    8: ("Digital output function", ["Not used", "Ready", "Running", "Alarm", "Warning",
                                    "At speed", "Speed above limit", "Current above limit",
                                    "Reverse", "Fieldbus controlled"]),
    9: ("Analog input mode", ["0-10 V", "2-10 V", "0-20 mA", "4-20 mA", "-10..10 V"]),
    10: ("Analog output source", ["Output frequency", "Motor current", "Motor torque",
                                  "Output power", "DC bus voltage", "PID feedback"]),
    11: ("Motor type", ["Induction", "Permanent magnet", "Synchronous reluctance"]),
    12: ("Baud rate", ["9600", "19200", "38400", "57600", "115200"]),
    13: ("Parity", ["None", "Even", "Odd"]),
    14: ("Fault reaction", ["Ignore", "Warning", "Fault, coast", "Fault, ramp stop"]),
    15: ("Display language", ["English", "Deutsch", "Italiano", "Français"]),
    16: ("Drive state", ["Stopped", "Accelerating", "Running", "Decelerating", "DC braking",
                         "Fault", "Auto-tuning"]),
    17: ("Switching frequency", ["2 kHz", "4 kHz", "8 kHz", "12 kHz", "16 kHz"]),
    18: ("Auto restart", ["Disabled", "After undervoltage", "After any fault"]),
}

# command<N>: number -> (value, text) rows
COMMANDS = {
    20: [(0, "No command"), (1, "Load factory defaults"), (2, "Save to memory"), (3, "Restore from memory")],
    21: [(0, "Idle"), (1, "Start auto-tuning (standstill)"), (2, "Start auto-tuning (rotating)")],
    22: [(0, "No action"), (1, "Reset alarm"), (2, "Clear alarm history"), (3, "Reset energy counter")],
}

ALARMS = [
    "Overcurrent", "Overvoltage", "Undervoltage", "Drive overtemperature", "Motor overload",
    "Earth fault", "Phase loss", "External fault", "Communication lost", "Motor stalled",
    "Analog input lost", "Brake resistor overload", "Memory error", "Auto-tuning failed",
    "Encoder fault", "Internal fault",
]


class Par:
    def __init__(self, ipa, name, typepar, typetarg=None, **kw):
        self.ipa = ipa
        self.name = name
        self.typepar = typepar
        self.typetarg = typetarg or typepar
        # The tables below give scaled values as the drive holds them, with
        # `scale` as the factor from the drive's number to the shown one. A
        # template works the other way round (raw = value x scale + offs, and
        # limits and defaults in shown units): convert once here.
        self.unit_factor = 1.0
        if kw.get("scale"):
            self.unit_factor = float(kw["scale"])
            kw["scale"] = "%.10g" % (1.0 / self.unit_factor)
            if self.unit_factor < 1 and self.typepar in ("short", "unsignedShort", "int", "unsignedInt"):
                self.typepar = "float"  # shown with decimals, held as an integer
            for key in ("defval", "min", "max"):
                if kw.get(key):
                    kw[key] = self.shown(kw[key])
        self.kw = kw
        self.menus = []  # (menu id, order)
        self.index = None  # Modbus index, when it is not the ipa

    def shown(self, raw_text):
        """A number in the drive's units as the template shows it."""
        return "%.10g" % (float(raw_text) * self.unit_factor)


def password_slots(typetarg):
    """Slots of a password string: its stored form has 2 N + 4 characters."""
    n = int(typetarg[len("stringex"):])
    return (2 * n + 4 + 3) // 4


def string_slots(typetarg):
    """Slots (indexes) a parameter of this drive type occupies."""
    if typetarg.startswith("stringex"):
        n = int(typetarg[len("stringex"):])
        return (n + 3) // 4
    return 1


class Builder:
    """Collects parameters for one template, allocating ipas by group."""

    def __init__(self):
        self.pars = []
        self.next_ipa = 1
        self.menus = []  # (id, parent, level, name)
        self.pages = []  # (id, parent, level, title, source)

    def group(self, start):
        assert start >= self.next_ipa, (start, self.next_ipa)
        self.next_ipa = start

    def add(self, name, typepar, menu, typetarg=None, order=None, extra_menus=(), **kw):
        typepar = enum_type(typepar)
        tt = typetarg or typepar
        p = Par(self.next_ipa, name, typepar, tt, **kw)
        self.next_ipa += string_slots(tt)
        p.menus.append((menu, order if order is not None else len([q for q in self.pars if menu in [m for m, _ in q.menus]]) + 1))
        for m in extra_menus:
            p.menus.append((m, 9999))
        self.pars.append(p)
        return p

    def menu(self, mid, parent, level, name):
        self.menus.append((mid, parent, level, name))
        return mid


# An enumerated parameter carries its enumeration's number as its type code,
# and codes from 100 up mean "enumerated": the tables above number their
# enumerations from 1, the templates from ENUM_BASE + 1.
ENUM_BASE = 100


def enum_type(typepar):
    if typepar.startswith("enum") and typepar[4:].isdigit():
        return "enum%d" % (ENUM_BASE + int(typepar[4:]))
    return typepar


def fmt_num(v):
    if isinstance(v, float):
        s = repr(v)
        if s.endswith(".0"):
            s = s[:-2]
        return s
    return str(v)


# ---------------------------------------------------------------------------
# The drive range
# ---------------------------------------------------------------------------

def build_drive(model):
    """model: dict with name, caption, power list, features."""
    b = Builder()
    vector = model["vector"]
    soft = model.get("softstarter", False)

    # Menus: ids below the first page id (1000). Level = access level needed.
    M_MON = b.menu(1, 0, 0, "Monitor")
    M_MON_DRIVE = b.menu(2, 1, 0, "Drive values")
    M_MON_IO = b.menu(3, 1, 0, "Inputs and outputs")
    M_MON_CNT = b.menu(4, 1, 0, "Counters")
    M_BASIC = b.menu(10, 0, 0, "Basic settings")
    M_MOTOR = b.menu(11, 0, 1, "Motor data")
    M_CTRL = b.menu(12, 0, 1, "Control")
    M_RAMPS = b.menu(13, 12, 1, "Ramps")
    M_LIM = b.menu(14, 12, 1, "Limits")
    M_PRESET = b.menu(15, 12, 1, "Preset speeds")
    M_IO = b.menu(20, 0, 1, "Inputs and outputs")
    M_DI = b.menu(21, 20, 1, "Digital inputs")
    M_DO = b.menu(22, 20, 1, "Digital outputs")
    M_AI = b.menu(23, 20, 1, "Analog inputs")
    M_AO = b.menu(24, 20, 1, "Analog outputs")
    M_PID = b.menu(30, 0, 1, "PID controller") if not soft else None
    M_PROT = b.menu(40, 0, 2, "Protection")
    M_COMM = b.menu(50, 0, 1, "Communication")
    M_ALARM = b.menu(60, 0, 0, "Alarm history")
    M_SERV = b.menu(70, 0, 2, "Service")
    M_DISP = b.menu(71, 70, 2, "Keypad and identity")
    if vector:
        M_VEC = b.menu(80, 12, 2, "Vector control")
        M_ENC = b.menu(81, 80, 2, "Encoder")

    # -- Monitor (read-only) --
    b.group(1)
    status = b.add("STATUS_WORD", "unsignedShort", M_MON_DRIVE, readonly="yes", defval="0",
                   form="0x%04X", descr="Drive status word: bit 0 ready, bit 1 running, bit 2 alarm",
                   shortdescr="Status word", alias="status")
    alarm_word = b.add("ALARM_WORD", "unsignedInt", M_MON_DRIVE, readonly="yes", defval="0",
                       form="0x%08X", descr="Active alarms, one bit per alarm", shortdescr="Alarm word")
    b.add("DRIVE_STATE", "enum16", M_MON_DRIVE, typetarg="unsignedShort", readonly="yes", defval="0",
          descr="State of the drive", shortdescr="State")
    fout = b.add("OUT_FREQ", "float", M_MON_DRIVE, readonly="yes", defval="0", um="Hz", form="%.2f",
                 descr="Output frequency", shortdescr="Frequency", alias="freq", aggregable="true")
    b.add("MOTOR_SPEED", "short", M_MON_DRIVE, readonly="yes", defval="0", um="rpm", form="%d",
          descr="Estimated motor speed", shortdescr="Speed")
    b.add("MOTOR_CURRENT", "unsignedShort", M_MON_DRIVE, readonly="yes", defval="0", um="A", scale="0.1",
          form="%.1f", descr="Motor current (RMS)", shortdescr="Current")
    b.add("MOTOR_VOLTAGE", "unsignedShort", M_MON_DRIVE, readonly="yes", defval="0", um="V", form="%d",
          descr="Output voltage", shortdescr="Voltage")
    b.add("MOTOR_TORQUE", "short", M_MON_DRIVE, readonly="yes", defval="0", um="%", scale="0.1",
          form="%.1f", descr="Motor torque in percent of nominal", shortdescr="Torque")
    b.add("OUT_POWER", "float", M_MON_DRIVE, readonly="yes", defval="0", um="kW", form="%.2f",
          descr="Output power", shortdescr="Power")
    b.add("DC_BUS", "unsignedShort", M_MON_DRIVE, readonly="yes", defval="0", um="V", form="%d",
          descr="DC bus voltage", shortdescr="DC bus")
    b.add("HEATSINK_TEMP", "byte", M_MON_DRIVE, readonly="yes", defval="25", um="°C", form="%d",
          descr="Heat sink temperature", shortdescr="Heat sink")
    b.add("MOTOR_THERMAL", "unsignedByte", M_MON_DRIVE, readonly="yes", defval="0", um="%", form="%d",
          descr="Motor thermal load", shortdescr="Motor load")
    b.add("REF_ACTUAL", "float", M_MON_DRIVE, readonly="yes", defval="0", um="Hz", form="%.2f",
          descr="Frequency reference in use", shortdescr="Reference")

    b.group(20)
    for i in range(1, 7 if not soft else 4):
        b.add("DI%d_STATE" % i, "digitalInput", M_MON_IO, readonly="yes", defval="0",
              descr="State of digital input %d" % i, shortdescr="DI%d" % i)
    for i in range(1, 3):
        b.add("AI%d_VALUE" % i, "short", M_MON_IO, readonly="yes", defval="0", um="%", scale="0.01",
              form="%.2f", descr="Analog input %d in percent of its range" % i, shortdescr="AI%d" % i)
    for i in range(1, 4 if not soft else 3):
        b.add("DO%d_STATE" % i, "digitalOutput", M_MON_IO, defval="0",
              descr="Digital output %d (writable when its function is Fieldbus controlled)" % i,
              shortdescr="DO%d" % i)

    b.group(40)
    b.add("RUN_HOURS", "unsignedInt", M_MON_CNT, readonly="yes", defval="0", um="h", form="%u",
          descr="Hours the motor ran", shortdescr="Run hours")
    b.add("POWER_ON_HOURS", "unsignedInt", M_MON_CNT, readonly="yes", defval="0", um="h", form="%u",
          descr="Hours the drive was powered", shortdescr="On hours")
    b.add("ENERGY_KWH", "float", M_MON_CNT, readonly="yes", defval="0", um="kWh", form="%.1f",
          descr="Energy delivered to the motor", shortdescr="Energy")
    b.add("START_COUNT", "unsignedInt", M_MON_CNT, readonly="yes", defval="0", form="%u",
          descr="Number of starts", shortdescr="Starts")
    b.add("FAN_HOURS", "unsignedShort", M_MON_CNT, readonly="yes", defval="0", um="h", form="%u",
          descr="Fan operating hours (hundreds)", shortdescr="Fan hours", scale="100")
    b.add("REVOLUTIONS", "int", M_MON_CNT, readonly="yes", defval="0", um="rev", form="%d",
          descr="Motor revolutions since the last reset (negative in reverse)", shortdescr="Revolutions")

    # -- Basic settings --
    b.group(60)
    b.add("CONTROL_MODE", "enum2", M_BASIC, typetarg="unsignedShort",
          defval="0" if not vector else "2", descr="Motor control method", shortdescr="Control mode",
          writeorder="10", extra_menus=[M_CTRL])
    b.add("START_SOURCE", "enum3", M_BASIC, typetarg="unsignedShort", defval="1",
          descr="Where run commands come from", shortdescr="Start source", onchange="OnSourceChange")
    b.add("REF_SOURCE", "enum4", M_BASIC, typetarg="unsignedShort", defval="1",
          descr="Where the frequency reference comes from", shortdescr="Reference source")
    b.add("KEYPAD_REF", "float", M_BASIC, defval="0", min="-400", max="400", um="Hz", form="%.2f",
          descr="Reference set on the keypad", shortdescr="Keypad reference")
    b.add("STOP_MODE", "enum5", M_BASIC, typetarg="unsignedShort", defval="0",
          descr="How the drive stops", shortdescr="Stop mode")
    b.add("REVERSE_ENABLE", "enum1", M_BASIC, typetarg="unsignedShort", defval="1",
          descr="Reverse direction allowed", shortdescr="Reverse")
    b.add("AUTO_RESTART", "enum18", M_BASIC, typetarg="unsignedShort", defval="0",
          descr="Restart after a fault or a mains loss", shortdescr="Auto restart")
    b.add("RESTART_DELAY", "unsignedShort", M_BASIC, defval="5", min="1", max="600", um="s", form="%d",
          descr="Wait before an automatic restart", shortdescr="Restart delay")

    # -- Motor data --
    b.group(80)
    pw = model["power"]
    b.add("MOTOR_TYPE", "enum11", M_MOTOR, typetarg="unsignedShort", defval="0",
          descr="Type of the connected motor", shortdescr="Motor type", writeorder="1")
    b.add("MOTOR_NOM_POWER", "float", M_MOTOR, defval=fmt_num(pw), min=fmt_num(round(pw * 0.1, 2)),
          max=fmt_num(pw * 1.5), um="kW", form="%.2f", descr="Nominal power from the motor plate",
          shortdescr="Nominal power", writeorder="2")
    b.add("MOTOR_NOM_VOLTAGE", "unsignedShort", M_MOTOR, defval="400", min="100", max="690", um="V",
          form="%d", descr="Nominal voltage from the motor plate", shortdescr="Nominal voltage",
          writeorder="3")
    b.add("MOTOR_NOM_CURRENT", "unsignedShort", M_MOTOR, defval=str(int(pw * 20)),
          min=str(int(pw * 2)), max=str(int(pw * 40)), scale="0.1", um="A", form="%.1f",
          descr="Nominal current from the motor plate", shortdescr="Nominal current", writeorder="4")
    b.add("MOTOR_NOM_FREQ", "float", M_MOTOR, defval="50", min="10", max="400", um="Hz", form="%.1f",
          descr="Nominal frequency from the motor plate", shortdescr="Nominal frequency", writeorder="5")
    b.add("MOTOR_NOM_SPEED", "unsignedShort", M_MOTOR, defval="1450", min="100", max="24000", um="rpm",
          form="%d", descr="Nominal speed from the motor plate", shortdescr="Nominal speed", writeorder="6")
    b.add("MOTOR_COS_PHI", "float", M_MOTOR, defval="0.85", min="0.3", max="1", form="%.2f",
          descr="Power factor from the motor plate", shortdescr="cos phi", writeorder="7")
    b.add("MOTOR_POLES", "unsignedByte", M_MOTOR, defval="4", min="2", max="24", form="%d",
          descr="Number of motor poles", shortdescr="Poles", writeorder="8")
    b.add("STATOR_RES", "float", M_MOTOR, defval="1.2", min="0", max="100", um="Ohm", form="%.3f",
          descr="Stator resistance (measured by auto-tuning)", shortdescr="Rs")
    b.add("MAGN_CURRENT", "unsignedShort", M_MOTOR, defval=str(int(pw * 7)), scale="0.1", um="A",
          form="%.1f", min="0", max=str(int(pw * 40)), descr="Magnetising current", shortdescr="Im")
    b.add("AUTOTUNE", "command21", M_MOTOR, typetarg="unsignedShort",
          descr="Measures the motor (the motor must be stopped)", shortdescr="Auto-tuning")

    # -- Ramps --
    b.group(100)
    b.add("ACC_TIME_1", "float", M_RAMPS, defval="5", min="0.1", max="3600", um="s", form="%.1f",
          descr="Acceleration time from 0 to maximum frequency", shortdescr="Accel 1", writeorder="20")
    b.add("DEC_TIME_1", "float", M_RAMPS, defval="5", min="0.1", max="3600", um="s", form="%.1f",
          descr="Deceleration time from maximum frequency to 0", shortdescr="Decel 1", writeorder="21")
    b.add("ACC_TIME_2", "float", M_RAMPS, defval="10", min="0.1", max="3600", um="s", form="%.1f",
          descr="Second acceleration time", shortdescr="Accel 2")
    b.add("DEC_TIME_2", "float", M_RAMPS, defval="10", min="0.1", max="3600", um="s", form="%.1f",
          descr="Second deceleration time", shortdescr="Decel 2")
    b.add("RAMP_SHAPE", "enum6", M_RAMPS, typetarg="unsignedShort", defval="0",
          descr="Shape of the ramps", shortdescr="Ramp shape")
    b.add("JOG_FREQ", "float", M_RAMPS, defval="5", min="0", max="50", um="Hz", form="%.1f",
          descr="Jog frequency", shortdescr="Jog")
    b.add("DC_BRAKE_CURRENT", "unsignedByte", M_RAMPS, defval="50", min="0", max="150", um="%",
          form="%d", descr="DC brake current in percent of nominal", shortdescr="DC brake")
    b.add("DC_BRAKE_TIME", "float", M_RAMPS, defval="0", min="0", max="60", um="s", form="%.1f",
          descr="DC brake time at stop", shortdescr="DC brake time")

    # -- Limits --
    b.group(120)
    fmax = 400 if vector else 200
    b.add("MIN_FREQ", "float", M_LIM, defval="0", min="0", max=str(fmax), um="Hz", form="%.2f",
          descr="Minimum frequency", shortdescr="Min frequency", writeorder="30")
    b.add("MAX_FREQ", "float", M_LIM, defval="50", min="1", max=str(fmax), um="Hz", form="%.2f",
          descr="Maximum frequency", shortdescr="Max frequency", writeorder="31")
    b.add("CURRENT_LIMIT", "unsignedShort", M_LIM, defval="150", min="10", max="200", um="%", form="%d",
          descr="Current limit in percent of the motor's nominal current", shortdescr="Current limit")
    b.add("TORQUE_LIMIT_MOT", "short", M_LIM, defval="150", min="0", max="300", um="%", form="%d",
          descr="Motoring torque limit", shortdescr="Torque limit +")
    b.add("TORQUE_LIMIT_GEN", "short", M_LIM, defval="-150", min="-300", max="0", um="%", form="%d",
          descr="Generating torque limit", shortdescr="Torque limit -")
    b.add("SWITCH_FREQ", "enum17", M_LIM, typetarg="unsignedShort", defval="2",
          descr="PWM switching frequency", shortdescr="Switching freq")
    for i in range(1, 4):
        b.add("SKIP_FREQ_%d" % i, "float", M_LIM, defval="0", min="0", max=str(fmax), um="Hz",
              form="%.1f", descr="Skip frequency %d (0 = off)" % i, shortdescr="Skip %d" % i)
    b.add("SKIP_BAND", "float", M_LIM, defval="1", min="0", max="10", um="Hz", form="%.1f",
          descr="Width of the skip bands", shortdescr="Skip band")

    # -- Preset speeds --
    b.group(140)
    for i in range(1, 17 if not soft else 5):
        b.add("PRESET_%d" % i, "float", M_PRESET, defval=fmt_num(float(i * 5 if i * 5 <= 50 else 50)),
              min="-%d" % fmax, max=str(fmax), um="Hz", form="%.2f",
              descr="Preset speed %d" % i, shortdescr="Preset %d" % i)

    # -- Digital inputs --
    b.group(170)
    di_defaults = [1, 2, 4, 6, 7, 5]
    for i in range(1, 7 if not soft else 4):
        b.add("DI%d_FUNC" % i, "enum7", M_DI, typetarg="unsignedShort", defval=str(di_defaults[i - 1]),
              descr="Function of digital input %d" % i, shortdescr="DI%d function" % i)
        b.add("DI%d_INVERT" % i, "boolean", M_DI, defval="0",
              descr="Invert digital input %d" % i, shortdescr="DI%d invert" % i)
    b.add("DI_FILTER", "unsignedByte", M_DI, defval="10", min="1", max="100", um="ms", form="%d",
          descr="Debounce time of the digital inputs", shortdescr="DI filter")

    # -- Digital outputs --
    b.group(190)
    for i in range(1, 4 if not soft else 3):
        b.add("DO%d_FUNC" % i, "enum8", M_DO, typetarg="unsignedShort", defval=str(i),
              descr="Function of digital output %d" % i, shortdescr="DO%d function" % i)
        b.add("DO%d_DELAY" % i, "unsignedShort", M_DO, defval="0", min="0", max="60000", um="ms",
              form="%d", descr="Switch-on delay of digital output %d" % i, shortdescr="DO%d delay" % i)
    b.add("SPEED_LIMIT_LEVEL", "float", M_DO, defval="40", min="0", max=str(fmax), um="Hz", form="%.1f",
          descr="Level of the function Speed above limit", shortdescr="Speed level")

    # -- Analog inputs --
    b.group(210)
    for i in range(1, 3):
        b.add("AI%d_MODE" % i, "enum9", M_AI, typetarg="unsignedShort", defval="0" if i == 1 else "3",
              descr="Signal range of analog input %d" % i, shortdescr="AI%d mode" % i)
        b.add("AI%d_MIN" % i, "short", M_AI, defval="0", min="-10000", max="10000", scale="0.01", um="%",
              form="%.2f", descr="Analog input %d value at the bottom of its range" % i,
              shortdescr="AI%d min" % i, ipamax=str(b.next_ipa + 1))
        b.add("AI%d_MAX" % i, "short", M_AI, defval="10000", min="-10000", max="10000", scale="0.01", um="%",
              form="%.2f", descr="Analog input %d value at the top of its range" % i,
              shortdescr="AI%d max" % i, ipamin=str(b.next_ipa - 1))
        b.add("AI%d_FILTER" % i, "unsignedShort", M_AI, defval="100", min="0", max="10000", um="ms",
              form="%d", descr="Filter time of analog input %d" % i, shortdescr="AI%d filter" % i)
        b.add("AI%d_LOSS" % i, "enum14", M_AI, typetarg="unsignedShort", defval="1",
              descr="Reaction to a lost signal on analog input %d (live zero only)" % i,
              shortdescr="AI%d loss" % i)

    # -- Analog outputs --
    b.group(230)
    for i in range(1, 3 if not soft else 2):
        b.add("AO%d_SOURCE" % i, "enum10", M_AO, typetarg="unsignedShort", defval=str(i - 1),
              descr="Signal of analog output %d" % i, shortdescr="AO%d source" % i)
        b.add("AO%d_MODE" % i, "enum9", M_AO, typetarg="unsignedShort", defval="0",
              descr="Range of analog output %d" % i, shortdescr="AO%d mode" % i)
        b.add("AO%d_GAIN" % i, "float", M_AO, defval="100", min="0", max="1000", um="%", form="%.1f",
              descr="Gain of analog output %d" % i, shortdescr="AO%d gain" % i)

    # -- PID --
    if M_PID:
        b.group(250)
        b.add("PID_ENABLE", "enum1", M_PID, typetarg="unsignedShort", defval="0",
              descr="Process controller on", shortdescr="PID on")
        b.add("PID_SETPOINT", "float", M_PID, defval="50", min="0", max="100", um="%", form="%.1f",
              descr="Process set point", shortdescr="Set point")
        b.add("PID_FEEDBACK_SRC", "enum4", M_PID, typetarg="unsignedShort", defval="2",
              descr="Feedback signal of the process controller", shortdescr="Feedback")
        b.add("PID_KP", "float", M_PID, defval="1", min="0", max="100", form="%.2f",
              descr="Proportional gain", shortdescr="Kp")
        b.add("PID_TI", "float", M_PID, defval="2", min="0", max="1000", um="s", form="%.2f",
              descr="Integral time (0 = off)", shortdescr="Ti")
        b.add("PID_TD", "float", M_PID, defval="0", min="0", max="100", um="s", form="%.2f",
              descr="Derivative time", shortdescr="Td")
        b.add("PID_OUT_MIN", "float", M_PID, defval="0", min="-100", max="100", um="%", form="%.1f",
              descr="Lowest controller output", shortdescr="Out min")
        b.add("PID_OUT_MAX", "float", M_PID, defval="100", min="-100", max="100", um="%", form="%.1f",
              descr="Highest controller output", shortdescr="Out max")
        b.add("PID_SLEEP_LEVEL", "float", M_PID, defval="0", min="0", max="100", um="Hz", form="%.1f",
              descr="Sleep below this frequency (0 = off)", shortdescr="Sleep level")
        b.add("PID_SLEEP_DELAY", "unsignedShort", M_PID, defval="30", min="0", max="3600", um="s",
              form="%d", descr="Sleep delay", shortdescr="Sleep delay")
        b.add("PID_INVERT", "boolean", M_PID, defval="0", descr="Inverted control action",
              shortdescr="Inverted")

    # -- Protection --
    b.group(280)
    b.add("MOTOR_THERMAL_TIME", "unsignedShort", M_PROT, defval="45", min="1", max="200", um="min",
          form="%d", descr="Thermal time constant of the motor", shortdescr="Motor time const")
    b.add("STALL_CURRENT", "unsignedShort", M_PROT, defval="130", min="10", max="200", um="%", form="%d",
          descr="Stall detection current", shortdescr="Stall current")
    b.add("STALL_TIME", "float", M_PROT, defval="15", min="1", max="120", um="s", form="%.1f",
          descr="Stall detection time", shortdescr="Stall time")
    b.add("PHASE_LOSS_REACT", "enum14", M_PROT, typetarg="unsignedShort", defval="2",
          descr="Reaction to an output phase loss", shortdescr="Phase loss")
    b.add("EARTH_FAULT_REACT", "enum14", M_PROT, typetarg="unsignedShort", defval="2",
          descr="Reaction to an earth fault", shortdescr="Earth fault")
    b.add("EXT_FAULT_REACT", "enum14", M_PROT, typetarg="unsignedShort", defval="3",
          descr="Reaction to an external fault input", shortdescr="External fault")
    b.add("COMM_LOSS_REACT", "enum14", M_PROT, typetarg="unsignedShort", defval="1",
          descr="Reaction to a lost fieldbus", shortdescr="Comm loss")
    b.add("COMM_LOSS_TIME", "float", M_PROT, defval="2", min="0.1", max="60", um="s", form="%.1f",
          descr="Fieldbus watchdog time", shortdescr="Comm watchdog")
    b.add("UNDERVOLT_LEVEL", "unsignedShort", M_PROT, defval="400", min="300", max="500", um="V",
          form="%d", descr="DC bus undervoltage trip level", shortdescr="Undervoltage")
    b.add("BRAKE_RES_OHM", "float", M_PROT, defval="100", min="5", max="1000", um="Ohm", form="%.1f",
          descr="Resistance of the brake resistor", shortdescr="Brake resistor")
    b.add("BRAKE_RES_POWER", "float", M_PROT, defval="0.5", min="0", max="50", um="kW", form="%.2f",
          descr="Continuous power of the brake resistor", shortdescr="Brake power")

    # -- Communication --
    b.group(300)
    b.add("NODE_ADDRESS", "unsignedByte", M_COMM, defval="1", min="1", max="247", form="%d",
          descr="Modbus node address of the drive", shortdescr="Node address")
    b.add("BAUD_RATE", "enum12", M_COMM, typetarg="unsignedShort", defval="1",
          descr="Baud rate of the serial port", shortdescr="Baud rate")
    b.add("PARITY", "enum13", M_COMM, typetarg="unsignedShort", defval="1",
          descr="Parity of the serial port", shortdescr="Parity")
    b.add("FIELDBUS_CTRL_WORD", "unsignedShort", M_COMM, defval="0", form="0x%04X",
          descr="Control word written by the fieldbus", shortdescr="Control word", grideditable="no")
    b.add("FIELDBUS_REF", "short", M_COMM, defval="0", min="-20000", max="20000", scale="0.01", um="Hz",
          form="%.2f", descr="Reference written by the fieldbus", shortdescr="Fieldbus reference")
    b.add("IP_ADDRESS", "stringex16", M_COMM, defval="192.168.1.20",
          descr="IP address of the Ethernet port", shortdescr="IP address")
    b.add("IP_NETMASK", "stringex16", M_COMM, defval="255.255.255.0",
          descr="Network mask of the Ethernet port", shortdescr="Netmask")

    # -- Alarm history (read-only) --
    b.group(320)
    for i in range(1, 11):
        b.add("ALARM_HIST_%d_CODE" % i, "unsignedShort", M_ALARM, readonly="yes", defval="0", form="%d",
              descr="Alarm %d of the history (1 = newest)" % i, shortdescr="Alarm %d" % i)
        b.add("ALARM_HIST_%d_HOURS" % i, "unsignedInt", M_ALARM, readonly="yes", defval="0", um="h",
              form="%u", descr="Power-on hours at alarm %d" % i, shortdescr="Alarm %d at" % i)
    b.add("ALARM_ACTION", "command22", M_ALARM, typetarg="unsignedShort",
          descr="Alarm reset and history commands", shortdescr="Alarm commands")

    # -- Service / keypad and identity --
    b.group(350)
    b.add("LOAD_DEFAULTS", "command20", M_SERV, typetarg="unsignedShort",
          descr="Parameter set commands", shortdescr="Parameter set")
    b.add("SERIAL_NUMBER", "unsignedInt", M_SERV, readonly="yes", defval="0", form="%u",
          descr="Serial number of the drive", shortdescr="Serial number")
    serial_ipa = b.pars[-1].ipa
    b.add("FIRMWARE_VERSION", "string4", M_SERV, readonly="yes", defval=model["version"][:4],
          descr="Firmware version", shortdescr="Firmware")
    b.add("HARDWARE_CODE", "unsignedShort", M_SERV, readonly="yes", defval=str(model["hwcode"]),
          form="0x%04X", descr="Hardware identification", shortdescr="Hardware")
    b.add("DRIVE_NAME", "stringex16", M_DISP, defval=model["name"],
          descr="Name shown on the keypad", shortdescr="Drive name")
    b.add("KEYPAD_LANGUAGE", "enum15", M_DISP, typetarg="unsignedShort", defval="0",
          descr="Language of the keypad", shortdescr="Keypad language")
    b.add("KEYPAD_LOCK", "enum1", M_DISP, typetarg="unsignedShort", defval="0",
          descr="Keypad parameter editing locked", shortdescr="Keypad lock")
    pin = b.add("KEYPAD_PIN", "stringex8", M_DISP, defval="0000", password=str(serial_ipa),
                descr="PIN that unlocks the keypad (kept scrambled in configurations)", shortdescr="Keypad PIN")
    b.add("USER_SCALE", "float", M_DISP, defval="1", min="0.001", max="1000", form="%.3f",
          descr="Factor of the user value shown on the keypad", shortdescr="User scale")
    b.add("USER_UNIT", "string4", M_DISP, defval="rpm", descr="Unit of the user value", shortdescr="User unit")
    b.add("COMMISSIONED_BY", "virtual", M_DISP, defval="", descr="Who commissioned the drive (kept in the configuration only)",
          shortdescr="Commissioned by")
    # The drive keeps the PIN in its stored form of 2 x 8 + 4 characters
    # (docs/device-protocol.md): five slots, more than the two its ipa leaves
    # before USER_SCALE. It lives in free slots after the group.
    pin.index = b.next_ipa
    b.next_ipa += password_slots(pin.typetarg)

    # -- Vector control --
    if vector:
        b.group(400)
        b.add("SPEED_KP", "float", M_VEC, defval="10", min="0", max="500", form="%.2f",
              descr="Speed controller gain", shortdescr="Speed Kp")
        b.add("SPEED_TI", "float", M_VEC, defval="0.2", min="0.001", max="10", um="s", form="%.3f",
              descr="Speed controller integral time", shortdescr="Speed Ti")
        b.add("CURRENT_KP", "float", M_VEC, defval="0.5", min="0", max="50", form="%.3f",
              descr="Current controller gain", shortdescr="Current Kp")
        b.add("CURRENT_TI", "float", M_VEC, defval="0.005", min="0.0001", max="1", um="s", form="%.4f",
              descr="Current controller integral time", shortdescr="Current Ti")
        b.add("FLUX_REF", "unsignedShort", M_VEC, defval="100", min="50", max="130", um="%", form="%d",
              descr="Flux reference", shortdescr="Flux")
        b.add("SLIP_COMP", "unsignedShort", M_VEC, defval="100", min="0", max="200", um="%", form="%d",
              descr="Slip compensation", shortdescr="Slip comp")
        b.add("INERTIA", "float", M_VEC, defval="0.05", min="0", max="100", um="kgm2", form="%.3f",
              descr="Load inertia", shortdescr="Inertia")
        b.add("ENCODER_PPR", "unsignedShort", M_ENC, defval="1024", min="64", max="16384", form="%d",
              descr="Encoder pulses per revolution", shortdescr="Encoder PPR")
        b.add("ENCODER_DIR", "boolean", M_ENC, defval="0", descr="Encoder direction inverted",
              shortdescr="Encoder invert")
        b.add("ENCODER_LOSS_REACT", "enum14", M_ENC, typetarg="unsignedShort", defval="2",
              descr="Reaction to a lost encoder signal", shortdescr="Encoder loss")
        b.add("ENCODER_SPEED", "int", M_ENC, readonly="yes", defval="0", um="rpm", form="%d",
              descr="Speed measured by the encoder", shortdescr="Encoder speed")
        # Application data block: parameter sets for up to four motors.
        b.group(420)
        for m in range(2, 5):
            mid = b.menu(90 + m, M_MOTOR, 2, "Motor %d" % m)
            b.add("M%d_NOM_POWER" % m, "float", mid, defval=fmt_num(pw), min="0.1", max=fmt_num(pw * 1.5),
                  um="kW", form="%.2f", descr="Motor %d nominal power" % m, shortdescr="M%d power" % m)
            b.add("M%d_NOM_VOLTAGE" % m, "unsignedShort", mid, defval="400", min="100", max="690", um="V",
                  form="%d", descr="Motor %d nominal voltage" % m, shortdescr="M%d voltage" % m)
            b.add("M%d_NOM_CURRENT" % m, "unsignedShort", mid, defval=str(int(pw * 20)), scale="0.1",
                  um="A", form="%.1f", min="1", max=str(int(pw * 40)),
                  descr="Motor %d nominal current" % m, shortdescr="M%d current" % m)
            b.add("M%d_NOM_FREQ" % m, "float", mid, defval="50", min="10", max="400", um="Hz", form="%.1f",
                  descr="Motor %d nominal frequency" % m, shortdescr="M%d frequency" % m)
            b.add("M%d_NOM_SPEED" % m, "unsignedShort", mid, defval="1450", min="100", max="24000",
                  um="rpm", form="%d", descr="Motor %d nominal speed" % m, shortdescr="M%d speed" % m)
            b.add("M%d_ACC" % m, "float", mid, defval="5", min="0.1", max="3600", um="s", form="%.1f",
                  descr="Motor %d acceleration time" % m, shortdescr="M%d accel" % m)
            b.add("M%d_DEC" % m, "float", mid, defval="5", min="0.1", max="3600", um="s", form="%.1f",
                  descr="Motor %d deceleration time" % m, shortdescr="M%d decel" % m)
            b.add("M%d_CURR_LIMIT" % m, "unsignedShort", mid, defval="150", min="10", max="200", um="%",
                  form="%d", descr="Motor %d current limit" % m, shortdescr="M%d limit" % m)

    # -- Sequencer / logic blocks: a realistic bulk of plain settings --
    n_logic = model["logic_blocks"]
    if n_logic:
        M_LOGIC = b.menu(100, 0, 2, "Logic blocks")
        b.group(500)
        for k in range(1, n_logic + 1):
            mid = b.menu(100 + k, M_LOGIC, 2, "Block %d" % k)
            b.add("LB%d_FUNC" % k, "enum7", mid, typetarg="unsignedShort", defval="0",
                  descr="Input function of logic block %d" % k, shortdescr="LB%d input" % k)
            b.add("LB%d_OUT" % k, "enum8", mid, typetarg="unsignedShort", defval="0",
                  descr="Output function of logic block %d" % k, shortdescr="LB%d output" % k)
            b.add("LB%d_ON_DELAY" % k, "unsignedShort", mid, defval="0", min="0", max="60000", um="ms",
                  form="%d", descr="On delay of logic block %d" % k, shortdescr="LB%d on delay" % k)
            b.add("LB%d_OFF_DELAY" % k, "unsignedShort", mid, defval="0", min="0", max="60000", um="ms",
                  form="%d", descr="Off delay of logic block %d" % k, shortdescr="LB%d off delay" % k)
            b.add("LB%d_LEVEL" % k, "float", mid, defval="0", min="-1000", max="1000", form="%.2f",
                  descr="Compare level of logic block %d" % k, shortdescr="LB%d level" % k)
            b.add("LB%d_HYST" % k, "float", mid, defval="1", min="0", max="100", form="%.2f",
                  descr="Hysteresis of logic block %d" % k, shortdescr="LB%d hysteresis" % k)
            b.add("LB%d_INVERT" % k, "boolean", mid, defval="0",
                  descr="Invert the output of logic block %d" % k, shortdescr="LB%d invert" % k)
            b.add("LB%d_COUNTER" % k, "int", mid, readonly="yes", defval="0", form="%d",
                  descr="Switching counter of logic block %d" % k, shortdescr="LB%d count" % k)

    # Pages: ids from 1000 (the first page id); menus are below it.
    b.pages = [
        (1000, -1, 0, "Overview", "overview.htm"),
        (1001, 1000, 0, "Drive values", "drive.htm"),
        (1002, 1000, 1, "Motor data", "motor.htm"),
        (1003, 1000, 1, "Quick start", "quickstart.htm"),
        (1004, 1000, 2, "Inputs and outputs", "io.htm"),
    ]
    return b, dict(status=status.ipa, alarm=alarm_word.ipa, freq=fout.ipa)


def menu_xml(menus, pages, indent="      "):
    children = {}
    for mid, parent, level, name in menus:
        children.setdefault(parent, []).append((mid, level, name))
    out = []

    def emit(parent, depth):
        for mid, level, name in children.get(parent, []):
            pad = indent + "  " * depth
            attrs = 'id="%d" level="%d" name=%s visible="yes"' % (mid, level, quoteattr(name))
            if mid in children:
                out.append("%s<menu %s>" % (pad, attrs))
                emit(mid, depth + 1)
                out.append("%s</menu>" % pad)
            else:
                out.append("%s<menu %s/>" % (pad, attrs))

    # The root menu (id 0) holds every other menu: the menu tree takes the menu
    # of id 0 as its root and drops menus it cannot hang under it.
    out.append('%s<menu id="0" level="0" name="All parameters" visible="yes">' % indent)
    emit(0, 1)
    out.append("%s</menu>" % indent)
    pchildren = {}
    for pid, parent, level, title, source in pages:
        pchildren.setdefault(parent, []).append((pid, level, title, source))

    def emit_pages(parent, depth):
        for pid, level, title, source in pchildren.get(parent, []):
            pad = indent + "  " * depth
            attrs = 'id="%d" level="%d" title=%s source=%s' % (pid, level, quoteattr(title), quoteattr(source))
            if pid in pchildren:
                out.append("%s<page %s>" % (pad, attrs))
                emit_pages(pid, depth + 1)
                out.append("%s</page>" % pad)
            else:
                out.append("%s<page %s/>" % (pad, attrs))

    emit_pages(-1, 0)
    return out


ATTR_ORDER = ["ipa", "name", "alias", "typepar", "typetarg", "readonly", "defval", "min", "max", "scale",
              "offs", "um", "form", "shortdescr", "descr", "note", "writeorder", "ipamin", "ipamax",
              "password", "grideditable", "aggregable", "onchange", "access", "hidden"]


def par_xml(p, commaddr_offset):
    kw = dict(p.kw)
    attrs = [("ipa", str(p.ipa)), ("name", p.name)]
    if "alias" in kw:
        attrs.append(("alias", kw.pop("alias")))
    attrs.append(("typepar", p.typepar))
    attrs.append(("typetarg", p.typetarg))
    for key in ATTR_ORDER[5:]:
        if key in kw:
            attrs.append((key, kw.pop(key)))
    assert not kw, (p.name, kw)
    lines = ["      <par " + " ".join("%s=%s" % (k, quoteattr(v)) for k, v in attrs) + ">"]
    for mid, order in p.menus:
        lines.append('        <menu id="%d" order="%d"/>' % (mid, order))
    if p.typetarg != "virtual":
        index = p.index if p.index is not None else p.ipa
        lines.append('        <protocol name="Modbus" commaddr="%d"/>' % (index + commaddr_offset))
    lines.append("      </par>")
    return lines


def template_xml(model, b, special):
    name = model["name"]
    out = ['<?xml version="1.0" encoding="UTF-8"?>',
           "<!-- %s: %s. Generated by resources/catalog/generate.py. -->" % (name, model["caption"]),
           "<devicetemplate>",
           '  <deviceinfo name=%s caption=%s version=%s maxversion=%s deviceid=%s icon="drive.png">'
           % (quoteattr(name), quoteattr(model["caption"]), quoteattr(model["version"]),
              quoteattr(model["maxversion"]), quoteattr(model["deviceid"])),
           "    <description>%s</description>" % escape(model["description"]),
           "  </deviceinfo>",
           "  <deviceconfig>",
           "    <languages>",
           "      <lang>en</lang>",
           "      <lang>de</lang>",
           "    </languages>",
           "    <options>",
           '      <option name="COMMCONF" commstring=%s/>' % quoteattr(model["commconf"]),
           '      <option name="DEFMENU" pageid="1000"/>',
           '      <option name="TIMEOUTREAD" timeout="500"/>',
           '      <option name="FORCEINTOLIMITS"/>',
           '      <option name="NEWSCRIPTVAR"/>',
           '      <option name="DICTIONARY" filename="../ULV_de.ts"/>',
           "      <option name=\"READMULTIPLEPARS_MAXREGS\">100</option>",
           "      <option name=\"WRITEMULTIPLEPARS_MAXREGS\">100</option>",
           "      <option name=\"READMULTIPLEPARS_MAXHOLES\">8</option>",
           '      <option name="aggregable_event" filter="onafterread">*</option>',
           "    </options>",
           "    <uservars>",
           '      <var name="Family">ULV</var>',
           '      <var name="Site" template="no">Not set</var>',
           '      <var name="Commissioning date" template="no">-</var>',
           "    </uservars>",
           "    <enums>"]
    if model["name"] == "ULV400":
        # Selects of this template's pages are filled from value lists.
        out.insert(out.index('      <option name="FORCEINTOLIMITS"/>'), '      <option name="LOADENUMS" value="1"/>')
        # The functions of its custom commands.
        out.insert(out.index("    </options>"),
                   '      <option name="SCRIPT" filename=%s lang="JS"/>' % quoteattr(SCRIPT_FILE))
    for eid, (title, items) in sorted(ENUMS.items()):
        out.append('      <enum id="%d"><!-- %s -->' % (ENUM_BASE + eid, escape(title)))
        for v, text in enumerate(items):
            out.append('        <elem value="%d" descr=%s/>' % (v, quoteattr(text)))
        out.append("      </enum>")
    out.append("    </enums>")
    out.append("    <commands>")
    for cid, rows in sorted(COMMANDS.items()):
        for v, text in rows:
            out.append('      <command id="%d" value="%d" descr=%s/>' % (cid, v, quoteattr(text)))
    out.append("    </commands>")
    out.append("    <menus>")
    out.extend(menu_xml(b.menus, b.pages))
    out.append("    </menus>")
    out.append("    <alarms>")
    for i, text in enumerate(ALARMS, 1):
        out.append('      <alarm code="%d" descr=%s/>' % (i, quoteattr(text)))
    out.append("    </alarms>")
    load_def = next(p for p in b.pars if p.name == "LOAD_DEFAULTS")
    out.append("    <syspars>")
    out.append('      <syspar name="POLLING" ipa="%d" type="3" val="0" valdone="0" waitdone="0" waittmo="0"/>'
               % special["status"])
    out.append('      <syspar name="ALARMS" ipa="%d" type="4" val="0" valdone="0" waitdone="0" waittmo="0"/>'
               % special["alarm"])
    out.append('      <syspar name="LOADDEF" ipa="%d" type="3" val="1" valdone="0" waitdone="5000" waittmo="1"/>'
               % load_def.ipa)
    out.append("    </syspars>")
    out.append("    <passwords>")
    out.append('      <password level="1" passw="1000" descr="Commissioning"/>')
    out.append('      <password level="2" passw="2000" descr="Service"/>')
    out.append("    </passwords>")
    out.append("    <parameters>")
    for p in b.pars:
        out.extend(par_xml(p, model["commaddr_offset"]))
    out.append("    </parameters>")
    by_name = {p.name: p for p in b.pars}
    out.append("    <recipes>")
    for rname, values in model["recipes"]:
        out.append("      <recipe name=%s>" % quoteattr(rname))
        for pname, value in values:
            out.append('        <par ipa="%d">%s</par>' % (by_name[pname].ipa, value))
        out.append("      </recipe>")
    out.append("    </recipes>")
    if model["name"] == "ULV400":
        out.extend(custom_commands_xml())
    out.append("  </deviceconfig>")
    out.append("</devicetemplate>")
    return "\n".join(out) + "\n"


# ---------------------------------------------------------------------------
# ULV400's custom commands: Service menu items and device toolbar buttons
# (docs/main-window.md, "User commands and the device toolbar")
# ---------------------------------------------------------------------------

SCRIPT_FILE = "ULV400.js"
KEYPAD_PICTURE = "Icons/keypad.bmp"

# (caption, attributes) in menu and toolbar order; None is a separator.
# "icon" is a number (our own numbered picture) or a picture file in the
# template folder; "cmd" runs a program command by its id (32831: Read all).
CUSTOM_COMMANDS = [
    ("Jog mode", dict(handler="ToggleJogMode", updatehandler="JogModeState", icon="1", style="check")),
    ("Reference from keypad", dict(handler="ReferenceFromKeypad", icon=KEYPAD_PICTURE)),
    None,
    ("Read all parameters", dict(cmd="32831", icon="2")),
]


def custom_commands_xml():
    out = ["    <customcommands>"]
    for c in CUSTOM_COMMANDS:
        if c is None:
            out.append("      <separator/>")
            continue
        caption, attrs = c
        out.append("      <customcommand caption=%s %s/>"
                   % (quoteattr(caption), " ".join("%s=%s" % (k, quoteattr(v)) for k, v in attrs.items())))
    out.append("    </customcommands>")
    return out


def command_script(b):
    """The template's script: the functions its custom commands call."""
    ipa = {p.name: p.ipa for p in b.pars}
    return """// ULV400: the functions of the template's custom commands (Service menu
// and device toolbar). Generated by resources/catalog/generate.py.

// Bit 0 of the fieldbus control word jogs the drive while it is set.
var ULV400_CONTROL_WORD = %d;
// The reference source; 0 is the keypad.
var ULV400_REF_SOURCE = %d;

// "Jog mode" is enabled while the drive is connected and checked while the
// jog bit is set. It reads the value the program holds, not the drive: the
// window asks this function on every update of its commands.
function JogModeState() {
    var word = app.ParFileValue(ULV400_CONTROL_WORD);
    return (app.Connected ? 1 : 0) | ((word & 1) ? 0x10000 : 0);
}

// The control word is read from the drive first, so that only the jog bit
// changes, then written back with the bit flipped.
function ToggleJogMode() {
    if (!app.Connected)
        return;
    var word = app.Par(ULV400_CONTROL_WORD);
    if (typeof word !== "number")
        return; // not read: nothing is written
    app.put_Par(ULV400_CONTROL_WORD, word ^ 1);
}

// Connected, the drive and the configuration get the keypad as reference
// source; offline, the configuration alone.
function ReferenceFromKeypad() {
    if (app.Connected)
        app.put_Par(ULV400_REF_SOURCE, 0);
    else
        app.put_ParFileValue(ULV400_REF_SOURCE, 0);
}
""" % (ipa["FIELDBUS_CTRL_WORD"], ipa["REF_SOURCE"])


def bmp(rows, colours):
    """A 24-bit BMP of the picture `rows` (one letter a pixel, top row
    first), letters looked up in `colours`: the toolbar pictures, ours."""
    import struct
    height = len(rows)
    width = len(rows[0])
    pad = (4 - (width * 3) % 4) % 4
    pixels = b""
    for row in reversed(rows):  # bottom-up
        for ch in row:
            r, g, b_ = colours[ch]
            pixels += bytes((b_, g, r))
        pixels += b"\x00" * pad
    header = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(pixels), 0, 0, 14 + 40)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return header + info + pixels


# A keypad: display and keys on a body, on the classic button grey (192),
# which the toolbar turns into the palette's button colour.
KEYPAD_ROWS = [
    "................",
    "...dddddddddd...",
    "..dwwwwwwwwwwd..",
    "..dwggggggggwd..",
    "..dwggggggggwd..",
    "..dwwwwwwwwwwd..",
    "..dwkkwkkwkkwd..",
    "..dwkkwkkwkkwd..",
    "..dwwwwwwwwwwd..",
    "..dwkkwkkwkkwd..",
    "..dwkkwkkwkkwd..",
    "..dwwwwwwwwwwd..",
    "..dwkkwkkwkkwd..",
    "..dwkkwkkwkkwd..",
    "...dddddddddd...",
    "................",
]
KEYPAD_COLOURS = {".": (192, 192, 192), "d": (128, 128, 128), "w": (255, 255, 255),
                  "g": (0, 150, 60), "k": (40, 40, 40)}


PAGE = """<!DOCTYPE html>
<html>
<head><meta charset="utf-8"><title>{title}</title></head>
<body>
<h1>{model}: {title}</h1>
<p>Placeholder page; the page binding library fills it with live values.</p>
</body>
</html>
"""


def gif(rgb):
    """A 1 x 1 GIF of one colour: the pages' pictures, ours."""
    r, g, b = rgb
    return (b"GIF89a\x01\x00\x01\x00\x80\x00\x00" + bytes((r, g, b)) + b"\x00\x00\x00"
            b"!\xf9\x04\x00\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;")


PICTURES = {
    "off.gif": (160, 160, 160), "on.gif": (0, 170, 0),
    "state0.gif": (160, 160, 160), "state1.gif": (0, 120, 220), "state2.gif": (0, 170, 0),
    "state3.gif": (220, 0, 0),
}


def sample_page(model, b, source, title):
    """A page of the template bound to its parameters: every kind of control
    and binding the page view handles (docs/html-pages.md)."""
    ipa = {p.name: p.ipa for p in b.pars}

    def hidden(name, text):
        return '<input type="hidden" name="%s" value="%s">' % (name, text)

    def field(name, par, extra="", label=None):
        return ('<tr><td>%s</td><td>%s<input type="text" name="%s" size="12"></td></tr>'
                % (label or par, hidden(name, "PAR=%d,CMD=WI%s" % (ipa[par], extra)), name))

    def shown(par, label=None):
        # Read only, bound by a hidden input.
        return ('<tr><td>%s</td><td>%s<input type="text" name="%s" size="12" readonly></td></tr>'
                % (label or par, hidden(par, "PAR=%d,ATTR=R" % ipa[par]), par))

    def own(par, label=None):
        # Bound by its own name (a name without "_", which separates tokens).
        return ('<tr><td>%s</td><td><input type="text" name="PARN=%s,ATTR=R" size="12" readonly></td></tr>'
                % (label or par, par))

    parts = [hidden("GENERALVALUE", "REFTIME=500_20")]
    if source == "overview.htm":
        parts += [
            "<p>" + hidden("STATE", "PAR=%d,IMG=state0.gif;state1.gif;state2.gif;state3.gif" % ipa["DRIVE_STATE"])
            + '<img name="STATE" src="state0.gif" width="24" height="24" alt="state"> Drive state '
            + hidden("RUNNING", "PAR=%d.0,IMG=off.gif;on.gif" % ipa["STATUS_WORD"])
            + '<img name="RUNNING" src="off.gif" width="24" height="24" alt="running"> Running</p>',
            "<table>",
            shown("OUT_FREQ", "Output frequency"), shown("MOTOR_SPEED", "Motor speed"),
            own("REVOLUTIONS", "Revolutions"),
            field("KEYPAD_REF", "KEYPAD_REF", ",FRM=%.2f", "Keypad reference"),
            field("DRIVE_NAME", "DRIVE_NAME", label="Drive name"),
            "</table>",
            "<p>" + hidden("START", "PAR=%d.0,CMD=PU" % ipa["FIELDBUS_CTRL_WORD"])
            + '<input type="button" name="START" value="Jog (hold)"> '
            + hidden("READALL", "PAR=%d,CMD=RA" % ipa["OUT_FREQ"]) + '<input type="button" name="READALL" value="Read all"> '
            + hidden("WRITEALL", "PAR=%d,CMD=WA" % ipa["KEYPAD_REF"]) + '<input type="button" name="WRITEALL" value="Write all">'
            + "</p>",
        ]
    elif source == "drive.htm":
        parts += [
            "<table>",
            "<tr><td>Control mode</td><td>" + hidden("CONTROL_MODE", "PAR=%d,CMD=WI" % ipa["CONTROL_MODE"])
            + '<select name="CONTROL_MODE"></select></td></tr>',
            "<tr><td>Stop mode</td><td>" + hidden("STOP_MODE", "PAR=%d,CMD=WI" % ipa["STOP_MODE"])
            + '<input type="radio" name="STOP_MODE" value="0"> Ramp <input type="radio" name="STOP_MODE" value="1"> Coast</td></tr>',
            "<tr><td>Fieldbus enable</td><td>" + hidden("FB_ENABLE", "PAR=%d.3,CMD=WI" % ipa["FIELDBUS_CTRL_WORD"])
            + '<input type="checkbox" name="FB_ENABLE"></td></tr>',
            field("ACC_TIME_1", "ACC_TIME_1", label="Acceleration time"),
            "</table>",
            "<p>" + hidden("READACC", "PAR=%d,CMD=RI,TARGET=ACC_TIME_1" % ipa["ACC_TIME_1"])
            + '<input type="button" name="READACC" value="Read"> '
            + hidden("WRITEACC", "PAR=%d,CMD=WI,TARGET=ACC_TIME_1" % ipa["ACC_TIME_1"])
            + '<input type="button" name="WRITEACC" value="Write"> '
            + hidden("DEFAULTS", "PAR=%d,CMD=CD,DEFVALUE=1" % ipa["LOAD_DEFAULTS"])
            + '<input type="button" name="DEFAULTS" value="Load factory defaults"></p>',
            "<p>Firmware</p>" + hidden("FIRMWARE", "PAR=%d" % ipa["FIRMWARE_VERSION"]) + '<pre name="FIRMWARE"></pre>',
        ]
    elif source == "motor.htm":
        parts += ["<table>"] + [field(n, n) for n in ("MOTOR_NOM_POWER", "MOTOR_NOM_VOLTAGE", "MOTOR_NOM_CURRENT",
                                                      "MOTOR_NOM_FREQ", "MOTOR_NOM_SPEED")] + ["</table>"]
    elif source == "quickstart.htm":
        parts += ["<table>", field("MAX_FREQ", "MAX_FREQ", label="Maximum frequency"), "</table>",
                  '<iframe src="motor.htm" width="100%" height="260"></iframe>']
    elif source == "io.htm":
        rows = ["<table>"]
        for n in ("DI1_STATE", "DI2_STATE"):
            if n in ipa:
                rows.append("<tr><td>%s</td><td>%s<img name=\"%s\" src=\"off.gif\" width=\"16\" height=\"16\" alt=\"%s\"></td></tr>"
                            % (n, hidden(n, "PAR=%d,IMG=off.gif;on.gif" % ipa[n]), n, n))
        if "DO1_STATE" in ipa:
            rows.append("<tr><td>DO1</td><td>%s<input type=\"checkbox\" name=\"DO1_STATE\"></td></tr>"
                        % hidden("DO1_STATE", "PAR=%d,CMD=WI" % ipa["DO1_STATE"]))
        parts += rows + ["</table>"]
    body = "\n".join(parts)
    return ("<!DOCTYPE html>\n<html>\n<head><meta charset=\"utf-8\"><title>%s</title></head>\n<body>\n"
            "<h1>%s: %s</h1>\n<form>\n%s\n</form>\n</body>\n</html>\n" % (title, model["name"], title, body))


NAV_ERROR = """<!DOCTYPE html>
<html>
<head><meta charset="utf-8"><title>Page not found</title></head>
<body>
<h1>The page could not be shown</h1>
<p>Address: <span id="failed"></span></p>
<script>
document.getElementById("failed").textContent = new URLSearchParams(location.search).get("url") || "";
</script>
</body>
</html>
"""


def write_bytes(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


MODELS = [
    dict(name="ULV400", caption="ULV 400 compact drive 4 kW", version="2.10", maxversion="2.99",
         deviceid="ULV400-4K0", power=4.0, vector=False, hwcode=0x0400, logic_blocks=6,
         commaddr_offset=0, family="ULV compact drives",
         commconf="ModbusTCP:1,1000#TCPIP:127.0.0.1,5020",
         description="Compact V/f drive for pumps and fans, 3 x 400 V, 4 kW.",
         recipes=[("Pump", [("ACC_TIME_1", "10"), ("DEC_TIME_1", "10"), ("MIN_FREQ", "20"),
                            ("STOP_MODE", "0")]),
                  ("Fan", [("ACC_TIME_1", "30"), ("DEC_TIME_1", "60"), ("STOP_MODE", "1")])]),
    dict(name="ULV800", caption="ULV 800 vector drive 22 kW", version="3.4", maxversion="3.9",
         deviceid="ULV800-22K", power=22.0, vector=True, hwcode=0x0800, logic_blocks=16,
         commaddr_offset=2000, family="ULV vector drives",
         commconf="ModbusTCP:1,1000#TCPIP:127.0.0.1,5020",
         description="Vector drive with encoder feedback and four motor data sets, 3 x 400 V, 22 kW.",
         recipes=[("Conveyor", [("ACC_TIME_1", "3"), ("DEC_TIME_1", "3"), ("CONTROL_MODE", "3")]),
                  ("Hoist", [("CONTROL_MODE", "3"), ("TORQUE_LIMIT_MOT", "200"),
                             ("TORQUE_LIMIT_GEN", "-200")])]),
    dict(name="ULS30", caption="ULS 30 soft drive 1.5 kW", version="1.2", maxversion="1.9",
         deviceid="ULS30-1K5", power=1.5, vector=False, softstarter=True, hwcode=0x0030,
         logic_blocks=0, commaddr_offset=0, family="ULV compact drives",
         commconf="Modbus:1,1000#COM:1,19200,E,8,1",
         description="Small drive for single pumps, 1 x 230 V, 1.5 kW.",
         recipes=[("Pump", [("ACC_TIME_1", "8"), ("DEC_TIME_1", "8")])]),
]


def catalog_xml(models):
    out = ['<?xml version="1.0" encoding="UTF-8"?>',
           "<!-- The device catalog of the samples (docs/catalog.md). Generated by generate.py. -->",
           '<catalog version="2026.1">']
    families = []
    for m in models:
        if m["family"] not in families:
            families.append(m["family"])
    for fam in families:
        out.append("  <family name=%s>" % quoteattr(fam))
        for m in models:
            if m["family"] != fam:
                continue
            rel = "Ulvek/%s/%s.qvt" % (m["name"], m["name"])
            out.append('    <deviceinfo name=%s caption=%s version=%s template=%s>'
                       % (quoteattr(m["name"]), quoteattr(m["caption"]), quoteattr(m["version"]),
                          quoteattr(rel)))
            out.append('      <sections deviceconfig="yes" faultlog="yes" firmware="yes"/>')
            out.append("    </deviceinfo>")
        out.append("  </family>")
    # A family only the service programs show: filtered out by the main program.
    out.append('  <family name="ULV boot loaders">')
    out.append('    <deviceinfo name="ULVBOOT" caption="Boot loader of the ULV range" version="1.0">')
    out.append('      <sections firmware="yes"/>')
    out.append("    </deviceinfo>")
    out.append("  </family>")
    out.append('  <family name="Legacy">')
    out.append('    <deviceinfo name="ULV100" caption="ULV 100 (no longer supported)" version="0.9"'
               ' template="Ulvek/ULV100/ULV100.qvt" alwaysHideQVNomira="true">')
    out.append('      <sections deviceconfig="yes"/>')
    out.append("    </deviceinfo>")
    out.append("  </family>")
    out.append("</catalog>")
    return "\n".join(out) + "\n"


def configuration_xml(model, b):
    """A configuration as the writer lays it out (template, variables, recipes,
    targets, note, uservars)."""
    values = {"MOTOR_NOM_POWER": "4", "MOTOR_NOM_CURRENT": "78", "MOTOR_NOM_SPEED": "1460",
              "ACC_TIME_1": "12", "DEC_TIME_1": "15", "MIN_FREQ": "25", "MAX_FREQ": "50",
              "REF_SOURCE": "1", "START_SOURCE": "1", "PID_ENABLE": "1", "PID_SETPOINT": "62.5",
              "PID_KP": "1.8", "PID_TI": "4", "DRIVE_NAME": "Pump station 3",
              "COMMISSIONED_BY": "J. Example", "AUTO_RESTART": "1", "KEYPAD_PIN": "0000"}
    out = ['<?xml version="1.0" encoding="UTF-8"?>', "<configuration>",
           '  <template name=%s>Ulvek/%s/%s.qvt</template>' % (quoteattr(model["name"]), model["name"],
                                                               model["name"]),
           "  <variables>"]
    for p in b.pars:
        if p.kw.get("password"):
            continue  # left at its default: not written
        v = values.get(p.name, p.kw.get("defval", "0") or "0")
        if p.typepar.startswith("stringex"):
            out.append('    <parval ipa="%d">%s</parval>' % (p.ipa, escape(v)))
        elif p.typepar in ("string4", "virtual") and not v.replace(".", "").isdigit():
            out.append('    <parval ipa="%d">%s</parval>' % (p.ipa, escape(v)))
        else:
            if p.name in values and p.unit_factor != 1.0:
                v = p.shown(v)
            out.append('    <parval ipa="%d">%s</parval>' % (p.ipa, v))
    out.append("  </variables>")
    by_name = {p.name: p for p in b.pars}
    out.append("  <recipes>")
    out.append('    <recipe name="Night mode">')
    out.append('      <par ipa="%d">35</par>' % by_name["MAX_FREQ"].ipa)
    out.append('      <par ipa="%d">55</par>' % by_name["PID_SETPOINT"].ipa)
    out.append("    </recipe>")
    out.append("  </recipes>")
    out.append("  <targets>")
    out.append('    <target connection="ModbusTCP:1,1000#TCPIP:127.0.0.1,5020"/>')
    out.append("  </targets>")
    out.append("  <note>Pump station 3, north basin.\nCommissioned with the sample catalog.</note>")
    out.append("  <uservars>")
    out.append('    <var name="Commissioning date"><![CDATA[2026-12-01]]></var>')
    out.append('    <var name="Site"><![CDATA[North basin]]></var>')
    out.append("  </uservars>")
    out.append("</configuration>")
    return "\n".join(out) + "\n"


def main():
    for m in MODELS:
        b, special = build_drive(m)
        folder = os.path.join(CATALOG, "Ulvek", m["name"])
        write(os.path.join(folder, m["name"] + ".qvt"), template_xml(m, b, special))
        for pid, parent, level, title, source in b.pages:
            write(os.path.join(folder, "Html", source), sample_page(m, b, source, title))
        for name, rgb in PICTURES.items():
            write_bytes(os.path.join(folder, "Html", name), gif(rgb))
        print("%s: %d parameters, %d menus, %d pages" % (m["name"], len(b.pars), len(b.menus), len(b.pages)))
        if m["name"] == "ULV400":
            write(os.path.join(HERE, "Samples", "PumpStation.uln"), configuration_xml(m, b))
            write(os.path.join(folder, SCRIPT_FILE), command_script(b))
            write_bytes(os.path.join(folder, *KEYPAD_PICTURE.split("/")), bmp(KEYPAD_ROWS, KEYPAD_COLOURS))
    write(os.path.join(CATALOG, "catalog.xml"), catalog_xml(MODELS))
    write(os.path.join(HERE, "Ulvek_Nomira", "navError.htm"), NAV_ERROR)


if __name__ == "__main__":
    main()
