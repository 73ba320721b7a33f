// Helpers shared by the test suites.
#pragma once

#include <QString>

#include <clocale>
#include <string>

// Switches LC_ALL (and so LC_NUMERIC) for the life of the object; tests use it
// to show that conversions ignore a comma-decimal locale.
class ScopedCLocale {
public:
    explicit ScopedCLocale(const char* name)
    {
        const char* old = std::setlocale(LC_ALL, nullptr);
        old_ = old ? old : "C";
        ok_ = std::setlocale(LC_ALL, name) != nullptr;
    }
    ~ScopedCLocale() { std::setlocale(LC_ALL, old_.c_str()); }
    bool ok() const { return ok_; }

private:
    std::string old_;
    bool ok_ = false;
};

inline QString testDataPath(const QString& rel)
{
    return QStringLiteral(ULVEK_TEST_DATA "/") + rel;
}
