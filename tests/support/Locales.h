#pragma once
// Locales a bare system lacks, for tests that must run where decimals are written with a comma:
// compiled with localedef into a folder of the build that LOCPATH names. A test that cannot have
// the locale it needs fails with the reason; it never runs in the C locale instead.
#include <QString>

#include <string>

// Makes `name` ("de_DE.UTF-8") loadable by setlocale in this process, compiling it when missing.
// Empty when it is loadable, else why not.
QString ProvideLocale(const char* name);

// LC_NUMERIC set to `name` for the scope's lifetime, as the C library's locale is on a desktop
// whose numbers use a comma. Error() says why it could not be set; the locale is then unchanged.
class TNumericLocaleScope {
public:
    explicit TNumericLocaleScope(const char* name);
    ~TNumericLocaleScope();
    TNumericLocaleScope(const TNumericLocaleScope&) = delete;
    TNumericLocaleScope& operator=(const TNumericLocaleScope&) = delete;
    const QString& Error() const { return FError; }

private:
    std::string FSaved;
    QString FError;
};

// The comma locales the tests use.
inline constexpr const char* kCommaLocales[] = {"de_DE.UTF-8", "es_ES.UTF-8"};
