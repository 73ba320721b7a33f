// Generates an HTML page of bound controls for the page binding benchmark and
// its tests: controls of every kind, each with the hidden input that carries
// its binding text, bound to parameters of the generated template
// (TemplateGenerator.h) with the data type each parameter has there.
//
// The output is deterministic for a given shape.
#pragma once

#include <QByteArray>

namespace ulvek::testing {

struct PageShape {
    int controls = 200;
    int parameters = 10000; // of the generated template the page binds to
};

// The page as UTF-8 HTML.
QByteArray generatePage(const PageShape& shape);

} // namespace ulvek::testing
