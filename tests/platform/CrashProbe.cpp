// A small program that crashes on purpose, for the crash dumper's tests:
//   crash_probe segv|abort|overflow   installs the dumper and crashes so
//   crash_probe take                  installs it and prints the reports an
//                                     earlier run left, one a line
#include "platform/MiniDumper.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
// Exported (the program is linked with -rdynamic) so that the report's
// backtrace can name them.
__attribute__((noinline)) void crashProbeWriteThroughNull(volatile int* p)
{
    *p = 1;
}

// Recurses until the stack runs out; the bound is never reached.
__attribute__((noinline)) int crashProbeRecurse(int depth)
{
    volatile char pad[1024];
    pad[0] = static_cast<char>(depth);
    if (depth < 1000000000)
        return crashProbeRecurse(depth + 1) + pad[0];
    return pad[0];
}
}

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    if (!CMiniDumper::Install("crash_probe", "9.8.7")) {
        std::fprintf(stderr, "crash_probe: cannot install the dumper\n");
        return 3;
    }
    const char* what = argv[1];
    if (std::strcmp(what, "segv") == 0) {
        crashProbeWriteThroughNull(nullptr);
    } else if (std::strcmp(what, "abort") == 0) {
        std::abort();
    } else if (std::strcmp(what, "overflow") == 0) {
        return crashProbeRecurse(0);
    } else if (std::strcmp(what, "take") == 0) {
        for (const QString& report : CMiniDumper::TakeEarlierReports(QStringLiteral("crash_probe")))
            std::printf("%s\n", qPrintable(report));
        return 0;
    }
    return 2;
}
