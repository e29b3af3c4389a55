#pragma once
// Settings objects bound to an INI file. A settings class derives from TConfigIniBase and lists its
// bound properties in a binding table (name, type name, attributes, setter), filled in its
// constructor; Reload walks the table and assigns each property through its setter. Setters that
// write back (SetValue) make every bound key exist in the file after the first load.
//
//   class TMySettings : public TConfigIniBase {
//   public:
//       explicit TMySettings(const QString& file) : TConfigIniBase(file) {
//           BindString("Database", "Local Settings", "Database", [this](const QString& v) { SetDatabase(v); });
//       }
//       void SetDatabase(const QString& v) { FDatabase = v; SetValue("Database", v); }
//   };
//   auto settings = TConfigIniBase::Create<TMySettings>(fileName);  // constructs, then Reload
#include "platform/core/Exception.h"
#include "platform/core/Types.h"
#include "platform/core/Variant.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class TIniFile;

// SetValue of a property that the settings class does not bind.
QTV_DECLARE_EXCEPTION(EConfigIniException, Exception);

// Base of the attributes a bound property may carry.
class TCustomAttribute {
public:
    virtual ~TCustomAttribute() = default;
};

// Names the INI section and key of a bound property.
class TConfigIniPropertyAttribute : public TCustomAttribute {
public:
    TConfigIniPropertyAttribute(const QString& Section, const QString& Ident) : FSection(Section), FIdent(Ident) {}

    const QString& Section() const { return FSection; }
    void SetSection(const QString& Value) { FSection = Value; }
    const QString& Ident() const { return FIdent; }
    void SetIdent(const QString& Value) { FIdent = Value; }

private:
    QString FSection;
    QString FIdent;
};

// One property of a settings class. Reload reads it by TypeName (without regard to case):
// "string", "integer", "boolean", "single", "tdate", "ttime", "tdatetime"; other types are skipped.
// The setter receives a Variant of the matching kind (text, Integer, Boolean, Double, Date).
struct TConfigIniProperty {
    QString Name;
    QString TypeName;
    QList<std::shared_ptr<TCustomAttribute>> Attributes;  // the first one binds the property
    std::function<void(const Variant&)> Setter;
};

class TConfigIniBase {
public:
    explicit TConfigIniBase(const QString& AppSettingsFileName);
    virtual ~TConfigIniBase() = default;
    // The binding table's setters point at this object.
    TConfigIniBase(const TConfigIniBase&) = delete;
    TConfigIniBase& operator=(const TConfigIniBase&) = delete;

    // The virtual constructor: builds the object, then Reload. Raises EFCreateError when the
    // settings file is missing and cannot be created.
    template <class T, class... Args>
    static std::unique_ptr<T> Create(Args&&... args)
    {
        auto object = std::make_unique<T>(std::forward<Args>(args)...);
        object->Reload();
        return object;
    }

    const QString& AppSettingsFileName() const { return FAppSettingsFileName; }
    const QList<TConfigIniProperty>& Properties() const { return FProperties; }

    // Reads every bound property from the file (creating the file empty when it is missing). A
    // setter's write-back of the value read is made only while the file still holds what was read:
    // a value another process wrote in between is read again, never overwritten.
    // Values that do not convert give the type's default; nothing here raises for bad values. A
    // setter whose write to the file fails (EIniFileException) keeps its value: every property is
    // read, then the first such failure is raised again.
    void Reload();

    // Writes Value under the section and key of the named property (name without regard to
    // case). Raises EConfigIniException for an unknown or unbound property and EInvalidCast when
    // its first attribute is not a TConfigIniPropertyAttribute.
    void SetValue(const QString& PropertyName, const QString& Value);
    void SetValue(const QString& ASection, const QString& AIdent, const QString& AValue);

    // "True" or "False": the texts that a "boolean" property reads back.
    static QString BoolToStr(bool val);

protected:
    void AddProperty(const TConfigIniProperty& Property);
    void BindString(const QString& Name, const QString& Section, const QString& Ident,
                    std::function<void(const QString&)> Setter);
    void BindInteger(const QString& Name, const QString& Section, const QString& Ident, std::function<void(int)> Setter);
    void BindBoolean(const QString& Name, const QString& Section, const QString& Ident, std::function<void(bool)> Setter);
    void BindSingle(const QString& Name, const QString& Section, const QString& Ident, std::function<void(float)> Setter);
    void BindDate(const QString& Name, const QString& Section, const QString& Ident, std::function<void(TDateTime)> Setter);
    void BindTime(const QString& Name, const QString& Section, const QString& Ident, std::function<void(TDateTime)> Setter);
    void BindDateTime(const QString& Name, const QString& Section, const QString& Ident,
                      std::function<void(TDateTime)> Setter);

private:
    // The key Reload is assigning, and what it read there (nullopt: missing).
    struct TReloadRead {
        QString Section;
        QString Ident;
        std::optional<QString> Stored;
        bool ChangedMeanwhile = false;
    };

    QString FAppSettingsFileName;
    QList<TConfigIniProperty> FProperties;
    std::optional<TReloadRead> FReloading;
};

// Secrets kept in INI files (passwords, connection fields): a value written by hand as "[blank]"
// followed by the plain text is encrypted and written back when it is first read; any other value
// is cipher text (TCryptoServices). The cipher keeps texts of the ANSI code page only: a plain
// text with other characters (a settings file saved as UTF-8 or UTF-16 may hold them) stays in the
// file as written, in clear, so that it is never lost, and every read takes it from there.
inline const QString BlankPrefix = QStringLiteral("[blank]");

// The text a stored value stands for: a value that still starts with "[blank]" is the text after
// the prefix; any other value is decrypted.
QString StoredSecretText(const QString& AStoredValue);

// What the user is told about a "[blank]" value that stays in clear: it names the file, the
// section and the key (never the value).
QString KeptInClearMessage(const QString& AFileName, const QString& ASection, const QString& AIdent);

// Writes the cipher text of a "[blank]" value's plain text over it, and so for every repeat of
// the key (in another case, or in a repeat of the section), which no read sees but which would
// keep a secret in clear. APlain is the value the caller read. When the cipher cannot keep a
// text, or the file cannot be written now (a full disk, a folder the user may not write), the
// value stays as written, to be read with StoredSecretText, and the result says so (naming the
// file, section and key, never the value) for the log and the user; empty when every "[blank]"
// value of the key was encrypted, or none was there. A later read tries again.
QString EncryptBlankValue(TIniFile& Ini, const QString& Section, const QString& Ident, const QString& APlain);

// The rule above for one key; returns the plain text. A value that stays in clear is reported in
// the log (WARNING) with the reason EncryptBlankValue gives, on every read.
QString ReadEncryptedString(TIniFile& Ini, const QString& Section, const QString& Ident);
