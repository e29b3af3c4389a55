#include "workbench/dialogs/EncryptForm.h"

#include "common/bre/BusinessRuleException.h"
#include "common/crypto/CryptoServices.h"
#include "common/vcl/UtilVcl.h"
#include "workbench/main/ExceptionDisplay.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>

#include <algorithm>

TFormEncrypt::TFormEncrypt(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FormEncrypt"));
    setWindowTitle(QStringLiteral("Encrypt Data"));
    EdtEncrypt = new QLineEdit(this);
    EdtEncrypt->setObjectName(QStringLiteral("EdtEncrypt"));
    EdtDecrypt = new QLineEdit(this);
    EdtDecrypt->setObjectName(QStringLiteral("EdtDecrypt"));
    BtnEncrypt = new QPushButton(QStringLiteral("Encrypt "), this);
    BtnEncrypt->setObjectName(QStringLiteral("BtnEncrypt"));
    BtnDecrypt = new QPushButton(QStringLiteral("Decrypt"), this);
    BtnDecrypt->setObjectName(QStringLiteral("BtnDecrypt"));
    // Enter in an edit must not press a button the user did not choose.
    BtnEncrypt->setAutoDefault(false);
    BtnDecrypt->setAutoDefault(false);

    auto* grid = new QGridLayout(this);
    grid->addWidget(EdtEncrypt, 0, 0);
    grid->addWidget(BtnEncrypt, 0, 1);
    grid->addWidget(EdtDecrypt, 1, 0);
    grid->addWidget(BtnDecrypt, 1, 1);
    EdtEncrypt->setMinimumWidth(420);
    grid->setSizeConstraint(QLayout::SetFixedSize);

    connect(BtnEncrypt, &QPushButton::clicked, this, [this] { GuardedCall([this] { BtnEncryptClick(); }); });
    connect(BtnDecrypt, &QPushButton::clicked, this, [this] { GuardedCall([this] { BtnDecryptClick(); }); });
}

bool TFormEncrypt::IsCipherText(const QString& AText)
{
    static const QRegularExpression hex(QStringLiteral("^(?:[0-9A-Fa-f]{2}){4,}$"));
    return hex.match(AText).hasMatch();
}

QString TFormEncrypt::CannotEncryptMessage(const QString& AText)
{
    if (TCryptoServices::CanEncrypt(AText))
        return QString();
    // Whole characters, so one outside the basic plane is named once and not as two halves.
    QList<char32_t> lost;
    for (const char32_t c : QStringView(AText).toUcs4()) {
        if (!lost.contains(c) && !TCryptoServices::CanEncrypt(QString::fromUcs4(&c, 1)))
            lost.append(c);
    }
    // A message box stays readable: a pasted text may hold hundreds of them.
    constexpr qsizetype Shown = 10;
    QStringList names;
    for (qsizetype i = 0; i < std::min(lost.size(), Shown); ++i) {
        const char32_t c = lost[i];
        const QString code = QStringLiteral("U+%1").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper();
        names.append(QChar::isPrint(c) ? QStringLiteral("\"%1\" (%2)").arg(QString::fromUcs4(&c, 1), code) : code);
    }
    QString list = names.join(QStringLiteral(", "));
    if (lost.size() > Shown)
        list += QStringLiteral(" and %1 more").arg(lost.size() - Shown);
    return QStringLiteral("The text was not encrypted: the cipher keeps only characters of the Windows-1252 code page "
                          "(and no zero character), so decrypting would not give it back. Characters it cannot "
                          "keep: %1.")
        .arg(list);
}

void TFormEncrypt::BtnEncryptClick()
{
    const QString plain = EdtEncrypt->text();
    // Cipher text that decrypts with "?" in place of some characters would pass for the text.
    if (const QString why = CannotEncryptMessage(plain); !why.isEmpty())
        throw EBusinessRuleException(0, why);
    EdtDecrypt->setText(TCryptoServices::Encrypt(plain));
}

void TFormEncrypt::BtnDecryptClick()
{
    // The service gives garbage rather than an error for text it cannot take, so the dialog
    // checks the text itself.
    const QString cipher = EdtDecrypt->text().trimmed();
    if (!IsCipherText(cipher)) {
        TUtilVcl::MsgDlg(InvalidCipherTextMessage, MB_OK, QString());
        return;
    }
    QString plain;
    try {
        plain = TCryptoServices::Decrypt(cipher);
    } catch (const Exception& e) {
        TUtilVcl::MsgDlg(e.Message(), MB_OK, QString());
        return;
    }
    EdtEncrypt->setText(plain);
}
