#include "common/settings/ConfigIni.h"

#include "common/crypto/CryptoServices.h"
#include "common/log/Logger.h"
#include "platform/core/Format.h"
#include "platform/ini/IniFile.h"

#include <QFile>
#include <QFileInfo>

#include <exception>
#include <optional>

namespace {

const TConfigIniPropertyAttribute* BindingOf(const TConfigIniProperty& property)
{
    // The first attribute binds; one of another class is a bad cast, as it is on the platform.
    const auto* attribute = dynamic_cast<const TConfigIniPropertyAttribute*>(property.Attributes.first().get());
    if (!attribute)
        throw EInvalidCast(QStringLiteral("Invalid class typecast"));
    return attribute;
}

void CreateEmptyFile(const QString& fileName)
{
    // The settings hold the cipher texts of passwords: the file is its owner's alone, whatever the
    // umask.
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QFile f(fileName);
    if (f.open(QIODevice::WriteOnly | QIODevice::NewOnly, ownerOnly))
        f.setPermissions(ownerOnly);
    else if (!QFileInfo::exists(fileName))
        throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, f.errorString()));
}

// Reads one property's text by its type; nullopt when the type is not one Reload handles.
std::optional<Variant> ReadTyped(const QString& typeName, const QString& text)
{
    const QString type = typeName.toLower();
    if (type == u"string")
        return Variant(text);
    if (type == u"integer") {
        int v = 0;
        return Variant(TryStrToInt(text, v) ? v : 0);
    }
    if (type == u"boolean")
        return Variant(text == u"True");  // exactly so: "true" and "1" read as False
    if (type == u"single") {
        long double v = 0;
        return Variant(static_cast<double>(TryStrToFloat(text, v) ? static_cast<float>(v) : 0.0f));
    }
    TDateTime d;
    if (type == u"tdate")
        return Variant(TryStrToDate(text, d) ? d : TDateTime());
    if (type == u"ttime")
        return Variant(TryStrToTime(text, d) ? d : TDateTime());
    if (type == u"tdatetime")
        return Variant(TryStrToDateTime(text, d) ? d : TDateTime());
    return std::nullopt;
}

}  // namespace

TConfigIniBase::TConfigIniBase(const QString& AppSettingsFileName) : FAppSettingsFileName(AppSettingsFileName) {}

void TConfigIniBase::Reload()
{
    if (!QFileInfo::exists(FAppSettingsFileName))
        CreateEmptyFile(FAppSettingsFileName);
    TIniFile ini(FAppSettingsFileName);
    // A setter that cannot write its value back (a full disk) still has it; the properties after
    // it are read all the same, and the first such failure is raised once all are.
    std::exception_ptr failure;
    for (const TConfigIniProperty& property : FProperties) {
        if (property.Attributes.isEmpty())
            continue;
        const TConfigIniPropertyAttribute* binding = BindingOf(property);
        // A setter writes its value back; another process may write the key between this read and
        // that write. The write-back is made only while the key still reads as read here, and
        // otherwise the property is read again, so the other process's value is never undone.
        for (int attempt = 0; attempt < 10; ++attempt) {
            const std::optional<QString> stored =
                ini.ValueExists(binding->Section(), binding->Ident())
                    ? std::optional<QString>(ini.ReadString(binding->Section(), binding->Ident(), QString()))
                    : std::nullopt;
            const std::optional<Variant> value = ReadTyped(property.TypeName, stored.value_or(QString()));
            if (!value || !property.Setter)
                break;
            FReloading = TReloadRead{binding->Section(), binding->Ident(), stored, false};
            try {
                property.Setter(*value);
            } catch (const EIniFileException&) {
                if (!failure)
                    failure = std::current_exception();
            } catch (...) {
                FReloading.reset();
                throw;
            }
            const bool changedMeanwhile = FReloading->ChangedMeanwhile;
            FReloading.reset();
            if (!changedMeanwhile)
                break;
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

void TConfigIniBase::SetValue(const QString& PropertyName, const QString& Value)
{
    for (const TConfigIniProperty& property : FProperties) {
        if (property.Name.compare(PropertyName, Qt::CaseInsensitive) != 0)
            continue;
        if (property.Attributes.isEmpty())
            throw EConfigIniException(QStringLiteral("Settings property \"%1\" is not bound to the settings file").arg(PropertyName));
        const TConfigIniPropertyAttribute* binding = BindingOf(property);
        SetValue(binding->Section(), binding->Ident(), Value);
        return;
    }
    throw EConfigIniException(QStringLiteral("Settings property \"%1\" not found").arg(PropertyName));
}

void TConfigIniBase::SetValue(const QString& ASection, const QString& AIdent, const QString& AValue)
{
    TIniFile ini(FAppSettingsFileName);
    if (FReloading && FReloading->Section.compare(ASection, Qt::CaseInsensitive) == 0 &&
        FReloading->Ident.compare(AIdent, Qt::CaseInsensitive) == 0) {
        if (ini.WriteStringIf(ASection, AIdent, FReloading->Stored, AValue))
            FReloading->Stored = AValue;  // the file holds it now
        else
            FReloading->ChangedMeanwhile = true;
        return;
    }
    ini.WriteString(ASection, AIdent, AValue);
}

QString TConfigIniBase::BoolToStr(bool val)
{
    return val ? QStringLiteral("True") : QStringLiteral("False");
}

void TConfigIniBase::AddProperty(const TConfigIniProperty& Property)
{
    FProperties.append(Property);
}

namespace {
template <class T, class Convert>
TConfigIniProperty MakeBinding(const QString& name, const char* type, const QString& section, const QString& ident,
                               std::function<void(T)> setter, Convert convert)
{
    TConfigIniProperty p;
    p.Name = name;
    p.TypeName = QString::fromLatin1(type);
    p.Attributes.append(std::make_shared<TConfigIniPropertyAttribute>(section, ident));
    p.Setter = [setter = std::move(setter), convert](const Variant& v) { setter(convert(v)); };
    return p;
}
}  // namespace

void TConfigIniBase::BindString(const QString& Name, const QString& Section, const QString& Ident,
                                std::function<void(const QString&)> Setter)
{
    AddProperty(MakeBinding<const QString&>(Name, "string", Section, Ident, std::move(Setter),
                                            [](const Variant& v) { return v.ToString(); }));
}

void TConfigIniBase::BindInteger(const QString& Name, const QString& Section, const QString& Ident,
                                 std::function<void(int)> Setter)
{
    AddProperty(MakeBinding<int>(Name, "integer", Section, Ident, std::move(Setter), [](const Variant& v) { return v.ToInt(); }));
}

void TConfigIniBase::BindBoolean(const QString& Name, const QString& Section, const QString& Ident,
                                 std::function<void(bool)> Setter)
{
    AddProperty(MakeBinding<bool>(Name, "boolean", Section, Ident, std::move(Setter), [](const Variant& v) { return v.ToBool(); }));
}

void TConfigIniBase::BindSingle(const QString& Name, const QString& Section, const QString& Ident,
                                std::function<void(float)> Setter)
{
    AddProperty(MakeBinding<float>(Name, "single", Section, Ident, std::move(Setter),
                                   [](const Variant& v) { return static_cast<float>(v.ToDouble()); }));
}

void TConfigIniBase::BindDate(const QString& Name, const QString& Section, const QString& Ident,
                              std::function<void(TDateTime)> Setter)
{
    AddProperty(MakeBinding<TDateTime>(Name, "tdate", Section, Ident, std::move(Setter),
                                       [](const Variant& v) { return v.ToDateTime(); }));
}

void TConfigIniBase::BindTime(const QString& Name, const QString& Section, const QString& Ident,
                              std::function<void(TDateTime)> Setter)
{
    AddProperty(MakeBinding<TDateTime>(Name, "ttime", Section, Ident, std::move(Setter),
                                       [](const Variant& v) { return v.ToDateTime(); }));
}

void TConfigIniBase::BindDateTime(const QString& Name, const QString& Section, const QString& Ident,
                                  std::function<void(TDateTime)> Setter)
{
    AddProperty(MakeBinding<TDateTime>(Name, "tdatetime", Section, Ident, std::move(Setter),
                                       [](const Variant& v) { return v.ToDateTime(); }));
}

QString StoredSecretText(const QString& AStoredValue)
{
    if (AStoredValue.startsWith(BlankPrefix))
        return AStoredValue.mid(BlankPrefix.size());
    return TCryptoServices::Decrypt(AStoredValue);
}

QString KeptInClearMessage(const QString& AFileName, const QString& ASection, const QString& AIdent)
{
    return QStringLiteral("The value of \"%1\" in the section [%2] of \"%3\" holds characters outside Windows-1252, "
                          "which the cipher cannot keep: it stays in clear text after \"[blank]\". Protect the file, or "
                          "use a value of Windows-1252 characters only to have it encrypted.")
        .arg(AIdent, ASection, AFileName);
}

QString EncryptBlankValue(TIniFile& Ini, const QString& Section, const QString& Ident, const QString& APlain)
{
    // Every "[blank]" line of the key is encrypted, repeats that no read sees included (a key
    // written twice in other cases, a section written twice): none of them may stay in clear.
    // The file's values are taken as they are under the write lock, so a value another process
    // wrote since the caller read it is never replaced by the caller's.
    bool keptInClear = !TCryptoServices::CanEncrypt(APlain);
    try {
        Ini.ChangeValues(Section, Ident, [&keptInClear](const QString& stored) -> std::optional<QString> {
            if (!stored.startsWith(BlankPrefix))
                return std::nullopt;
            const QString plain = stored.mid(BlankPrefix.size());
            // Encrypted through the code page, such a text would come back with "?" in place of
            // its characters, and the clear text would be gone from the file.
            if (!TCryptoServices::CanEncrypt(plain)) {
                keptInClear = true;
                return std::nullopt;
            }
            return TCryptoServices::Encrypt(plain);
        });
    } catch (const EIniFileException& e) {
        // The value is known all the same: the settings it belongs to stay usable.
        return QStringLiteral("The value of \"%1\" in the section [%2] of \"%3\" could not be encrypted into the file (%4): "
                              "it stays in clear text after \"[blank]\" until a start can write the file.")
            .arg(Ident, Section, Ini.FileName(), e.Message());
    }
    return keptInClear ? KeptInClearMessage(Ini.FileName(), Section, Ident) : QString();
}

QString ReadEncryptedString(TIniFile& Ini, const QString& Section, const QString& Ident)
{
    const QString text = Ini.ReadString(Section, Ident, QString());
    const bool blank = text.startsWith(BlankPrefix);
    // A repeat of the key may hold a "[blank]" value even when the value read is cipher text.
    const QString problem = EncryptBlankValue(Ini, Section, Ident, blank ? text.mid(BlankPrefix.size()) : QString());
    if (!problem.isEmpty() && GlobalLogger)
        GlobalLogger->Log(problem, llWarning);
    return blank ? text.mid(BlankPrefix.size()) : TCryptoServices::Decrypt(text);
}
