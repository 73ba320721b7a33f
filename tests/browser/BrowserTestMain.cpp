// Entry point of the browser tests: Qt WebEngine on the offscreen platform
// (as root without Chromium's sandbox), its context shared as WebEngine asks.
#include "ui/web/HtmlPageView.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <unistd.h>

#include <clocale>

// GCC says __SANITIZE_ADDRESS__, Clang has the feature test.
#if defined(__SANITIZE_ADDRESS__)
#define ULVEK_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ULVEK_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(ULVEK_ADDRESS_SANITIZER)
// Qt WebEngine 6.4's own library frees with a mismatched delete and leaks at
// exit: this suite alone turns that check off and leaves its leaks (and
// fontconfig's) out. Options given in the environment still win.
extern "C" const char* __asan_default_options()
{
    return "new_delete_type_mismatch=0";
}
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libQt6WebEngineCore\nleak:libfontconfig\nleak:libudev\n";
}
#endif

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    uiweb::PreparePageDrawing();
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    return RUN_ALL_TESTS();
}
