#pragma once
// Our own symmetric ciphers: the cipher contract, the block-cipher layer with its chaining modes,
// 64-bit blocks, DES and Triple DES (encrypt-decrypt-encrypt).
#include <QByteArray>
#include <QString>
#include <cstdint>

#include "common/crypto/Hash.h"
#include "platform/core/Exception.h"

class QIODevice;

QTV_DECLARE_EXCEPTION(ECipher, Exception);
QTV_DECLARE_EXCEPTION(EBlockCipher, ECipher);

enum TCipherMode { cmCBC, cmCFB8bit, cmCFBblock, cmOFB, cmCTR };

class TCipher {
public:
    TCipher() = default;
    TCipher(const TCipher&) = delete;
    TCipher& operator=(const TCipher&) = delete;
    virtual ~TCipher() = default;

    static int GetId() { return -1; }
    static QString GetAlgorithm() { return QString(); }
    static int GetMaxKeySize() { return -1; }
    static bool SelfTest() { return false; }

    // The class-level values of the object's own class.
    virtual int Id() const { return GetId(); }
    virtual QString Algorithm() const { return GetAlgorithm(); }
    virtual int MaxKeySize() const { return GetMaxKeySize(); }
    bool Initialized() const { return fInitialized; }

    // Key of Size bits (non-zero, a multiple of 4, at most MaxKeySize); InitVector may be null.
    virtual void Init(const void* Key, quint32 Size, const void* InitVector);
    virtual void Burn() { fInitialized = false; }
    virtual void Reset() {}
    virtual void Encrypt(const void* Indata, void* Outdata, quint32 Size) { (void)Indata; (void)Outdata; (void)Size; }
    virtual void Decrypt(const void* Indata, void* Outdata, quint32 Size) { (void)Indata; (void)Outdata; (void)Size; }
    // Bytes: cipher bytes as ANSI Base64 text (76-character lines, CR LF).
    virtual QByteArray EncryptString(const QByteArray& Str);
    virtual QByteArray DecryptString(const QByteArray& Str);
    // Text: the UTF-16 code units encrypted, the cipher text's UTF-8 form in Base64.
    virtual QString EncryptString(const QString& Str);
    virtual QString DecryptString(const QString& Str);

    // Key material from a digest of the key (bytes, or the text's UTF-16LE code units); the
    // initialisation vector is the encrypted zero block.
    void InitStr(const QByteArray& Key, const THashClass& HashType);
    void InitStr(const QString& Key, const THashClass& HashType);

    // Size bytes through Encrypt/Decrypt in chunks of 8192; returns the bytes read.
    quint32 EncryptStream(QIODevice& InStream, QIODevice& OutStream, quint32 Size);
    quint32 DecryptStream(QIODevice& InStream, QIODevice& OutStream, quint32 Size);

protected:
    bool fInitialized = false;
};

class TBlockCipher : public TCipher {
public:
    TBlockCipher() = default;

    static int GetBlockSize() { return -1; }
    virtual int BlockSize() const { return GetBlockSize(); }

    TCipherMode CipherMode() const { return fCipherMode; }
    void SetCipherMode(TCipherMode Value) { fCipherMode = Value; }

    // Dispatch on CipherMode.
    void Encrypt(const void* Indata, void* Outdata, quint32 Size) override;
    void Decrypt(const void* Indata, void* Outdata, quint32 Size) override;
    // The string forms always use 8-bit CFB.
    QByteArray EncryptString(const QByteArray& Str) override;
    QByteArray DecryptString(const QByteArray& Str) override;
    QString EncryptString(const QString& Str) override;
    QString DecryptString(const QString& Str) override;

    virtual void SetIV(const void* Value) { (void)Value; }
    virtual void GetIV(void* Value) { (void)Value; }
    virtual void EncryptECB(const void* Indata, void* Outdata) { (void)Indata; (void)Outdata; }
    virtual void DecryptECB(const void* Indata, void* Outdata) { (void)Indata; (void)Outdata; }
    virtual void EncryptCBC(const void*, void*, quint32) {}
    virtual void DecryptCBC(const void*, void*, quint32) {}
    virtual void EncryptCFB8bit(const void*, void*, quint32) {}
    virtual void DecryptCFB8bit(const void*, void*, quint32) {}
    virtual void EncryptCFBblock(const void*, void*, quint32) {}
    virtual void DecryptCFBblock(const void*, void*, quint32) {}
    virtual void EncryptOFB(const void*, void*, quint32) {}
    virtual void DecryptOFB(const void*, void*, quint32) {}
    virtual void EncryptCTR(const void*, void*, quint32) {}
    virtual void DecryptCTR(const void*, void*, quint32) {}

protected:
    // Builds the key schedule.
    virtual void InitKey(const void* Key, quint32 Size) { (void)Key; (void)Size; }

    TCipherMode fCipherMode = cmCBC;
};

class TBlockCipher64 : public TBlockCipher {
public:
    TBlockCipher64();
    ~TBlockCipher64() override;

    static int GetBlockSize() { return 64; }
    int BlockSize() const override { return GetBlockSize(); }

    void Init(const void* Key, quint32 Size, const void* InitVector) override;
    void Burn() override;
    void Reset() override;
    // SetIV takes 8 bytes and resets; GetIV gives the current chaining register.
    void SetIV(const void* Value) override;
    void GetIV(void* Value) override;
    void EncryptCBC(const void* Indata, void* Outdata, quint32 Size) override;
    void DecryptCBC(const void* Indata, void* Outdata, quint32 Size) override;
    void EncryptCFB8bit(const void* Indata, void* Outdata, quint32 Size) override;
    void DecryptCFB8bit(const void* Indata, void* Outdata, quint32 Size) override;
    void EncryptCFBblock(const void* Indata, void* Outdata, quint32 Size) override;
    void DecryptCFBblock(const void* Indata, void* Outdata, quint32 Size) override;
    void EncryptOFB(const void* Indata, void* Outdata, quint32 Size) override;
    void DecryptOFB(const void* Indata, void* Outdata, quint32 Size) override;
    void EncryptCTR(const void* Indata, void* Outdata, quint32 Size) override;
    void DecryptCTR(const void* Indata, void* Outdata, quint32 Size) override;

protected:
    void CheckInitialized() const;

    uint8_t IV[8];
    uint8_t CV[8];
};

// The DES primitives (FIPS 46-3; key parity bits ignored).
class TCustomDES : public TBlockCipher64 {
public:
    // Sixteen round subkeys of two 32-bit words each.
    using TKeySchedule = uint32_t[32];

protected:
    static void DoKeySetup(const uint8_t Key[8], TKeySchedule& Schedule);
    static void EncryptBlock(const TKeySchedule& Schedule, const uint8_t In[8], uint8_t Out[8]);
    static void DecryptBlock(const TKeySchedule& Schedule, const uint8_t In[8], uint8_t Out[8]);
};

class T3DES : public TCustomDES {
public:
    T3DES();
    ~T3DES() override;

    static int GetId() { return 24; }
    static QString GetAlgorithm() { return QStringLiteral("3DES"); }
    static int GetMaxKeySize() { return 192; }
    static bool SelfTest();
    int Id() const override { return GetId(); }
    QString Algorithm() const override { return GetAlgorithm(); }
    int MaxKeySize() const override { return GetMaxKeySize(); }

    void Burn() override;
    void EncryptECB(const void* Indata, void* Outdata) override;
    void DecryptECB(const void* Indata, void* Outdata) override;

protected:
    // Up to 24 key bytes: K1, K2, K3; at 128 bits or less K3 = K1.
    void InitKey(const void* Key, quint32 Size) override;

private:
    TKeySchedule KeyData[3];
};
