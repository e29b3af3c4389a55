#pragma once
// Our own message digests (MD5, SHA-1, SHA-256) behind one class contract; the ciphers derive
// key material through them. Certificates and signatures use OpenSSL's digests instead.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>

#include "platform/core/Exception.h"

class QIODevice;
class THash;

QTV_DECLARE_EXCEPTION(EHash, Exception);

// Class reference of a hash: the class-level operations without an instance, and a factory.
struct THashClass {
    int (*GetId)();
    QString (*GetAlgorithm)();
    int (*GetHashSize)(); // bits
    bool (*SelfTest)();
    std::unique_ptr<THash> (*Create)();
};

class THash {
public:
    THash() = default;
    THash(const THash&) = delete;
    THash& operator=(const THash&) = delete;
    virtual ~THash() = default;

    static const THashClass Class;
    static int GetId() { return -1; }
    static QString GetAlgorithm() { return QString(); }
    static int GetHashSize() { return -1; }
    static bool SelfTest() { return false; }

    // The class-level values of the object's own class.
    virtual const THashClass& ClassType() const { return Class; }
    int Id() const { return ClassType().GetId(); }
    QString Algorithm() const { return ClassType().GetAlgorithm(); }
    int HashSize() const { return ClassType().GetHashSize(); }
    bool Initialized() const { return fInitialized; }

    virtual void Init() {}
    // Writes HashSize() / 8 bytes to Digest and leaves the hash burned.
    virtual void Final(void* Digest) { (void)Digest; }
    virtual void Burn() {}
    virtual void Update(const void* Buffer, quint32 Size) { (void)Buffer; (void)Size; }

    // Reads Size bytes from the stream's position in chunks of 8192; a short stream feeds fewer.
    void UpdateStream(QIODevice& Stream, quint32 Size);
    void UpdateStr(const QByteArray& Str);
    // The text's UTF-16LE code units, two bytes per character.
    void UpdateStr(const QString& Str);

    // Convenience: Final into a new array of HashSize() / 8 bytes.
    QByteArray FinalBytes();

protected:
    bool fInitialized = false;
};

// The shared block machinery of the three digests (64-byte blocks, 64-bit bit count).
template <int Words>
class TBlockHash : public THash {
protected:
    void AddLength(quint32 Size);
    void Feed(const void* Buffer, quint32 Size);
    void Pad(bool BigEndianLength);
    void Wipe();
    virtual void Compress() = 0;

    uint32_t LenHi = 0, LenLo = 0;
    uint32_t Index = 0;
    uint32_t CurrentHash[Words] = {};
    uint8_t HashBuffer[64] = {};
};

class TMD5 : public TBlockHash<4> {
public:
    TMD5() = default;
    ~TMD5() override;
    static const THashClass Class;
    static int GetId() { return 16; }
    static QString GetAlgorithm() { return QStringLiteral("MD5"); }
    static int GetHashSize() { return 128; }
    static bool SelfTest();
    const THashClass& ClassType() const override { return Class; }

    void Init() override;
    void Final(void* Digest) override;
    void Burn() override;
    void Update(const void* Buffer, quint32 Size) override;

private:
    void Compress() override;
};

class TSHA1 : public TBlockHash<5> {
public:
    TSHA1() = default;
    ~TSHA1() override;
    static const THashClass Class;
    static int GetId() { return 2; }
    static QString GetAlgorithm() { return QStringLiteral("SHA1"); }
    static int GetHashSize() { return 160; }
    static bool SelfTest();
    const THashClass& ClassType() const override { return Class; }

    void Init() override;
    void Final(void* Digest) override;
    void Burn() override;
    void Update(const void* Buffer, quint32 Size) override;

private:
    void Compress() override;
};

class TSHA256 : public TBlockHash<8> {
public:
    TSHA256() = default;
    ~TSHA256() override;
    static const THashClass Class;
    static int GetId() { return 28; }
    static QString GetAlgorithm() { return QStringLiteral("SHA256"); }
    static int GetHashSize() { return 256; }
    static bool SelfTest();
    const THashClass& ClassType() const override { return Class; }

    void Init() override;
    void Final(void* Digest) override;
    void Burn() override;
    void Update(const void* Buffer, quint32 Size) override;

private:
    void Compress() override;
};

// Wipes memory in a way the optimiser may not drop.
void SecureFill(void* Buffer, size_t Size, uint8_t Value);
