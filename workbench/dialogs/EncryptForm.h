#pragma once
// The cipher dialog: one text through the program's cipher service, either way.
#include <QDialog>

class QLineEdit;
class QPushButton;

class TFormEncrypt : public QDialog {
    Q_OBJECT
public:
    explicit TFormEncrypt(QWidget* parent = nullptr);

    // The text of a cipher text the service can take: an even run of hexadecimal digits, at
    // least 8 (the 4 random bytes in front of every text).
    static bool IsCipherText(const QString& AText);
    static inline const QString InvalidCipherTextMessage =
        QStringLiteral("The text to decrypt must be hexadecimal digits, an even number of them and at least 8.");

    // Why the cipher would not give the text back whole (see TCryptoServices::CanEncrypt), naming
    // each character it cannot keep once; empty when it keeps them all.
    static QString CannotEncryptMessage(const QString& AText);

    void BtnEncryptClick();
    void BtnDecryptClick();

    QLineEdit* EdtEncrypt = nullptr;
    QLineEdit* EdtDecrypt = nullptr;
    QPushButton* BtnEncrypt = nullptr;
    QPushButton* BtnDecrypt = nullptr;
};
