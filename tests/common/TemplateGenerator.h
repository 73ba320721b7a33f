// Generates device templates of any size for benchmarks and load tests.
//
// The output is deterministic for a given shape, so timings of two runs and
// two machines compare like with like. It looks like a real drive's template:
// indented, commented, with enumerations, nested menus and pages, a write
// sequence and one Modbus address per parameter.
#pragma once

#include <QByteArray>
#include <QString>

namespace ulvek::testing {

// Enumeration numbers start here, above every data-type code.
constexpr int kFirstEnumeration = 100;
// Parameter n (from 0) has the Modbus index kFirstModbusIndex + n: within the
// protocol's 0 .. 32767 for templates of up to 22,000 parameters.
constexpr int kFirstModbusIndex = 10000;

struct TemplateShape {
    int parameters = 10000; // at most 22,000 with protocol addresses
    int menus = 1000; // 20 top-level menus, the rest spread below them
    int enumerations = 200;
    int elementsPerEnumeration = 5;
    int menusPerParameter = 2;
    int pages = 20;
    bool protocolAddress = true; // one Modbus address per parameter
    int writeOrderEvery = 10; // every n-th parameter joins the write sequence; 0 none
};

// The whole template as UTF-8 XML.
QByteArray generateTemplate(const TemplateShape& shape);

// Writes the template to a file; false when the file cannot be written.
bool writeTemplate(const QString& path, const TemplateShape& shape);

} // namespace ulvek::testing
