#include "platform/ini/IniFile.h"

#include "platform/core/AnsiCodePage.h"
#include "platform/core/Format.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>
#include <QStringDecoder>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

enum class TTextEncoding { Ansi, Utf16LE, Utf16BE, Utf8 };

enum class TLineKind { Other, Comment, Section, Key };

struct TIniLine {
    QByteArray Body;  // bytes of the line without its end, as read (or as encoded after a change)
    QByteArray Eol;   // bytes of the line end, empty for a last line without one
    QString Text;     // decoded body
    TLineKind Kind = TLineKind::Other;
    QString Name;     // section name or key name, trimmed
    QString Value;    // key value, trimmed and unquoted
};

void Classify(TIniLine& line)
{
    const QString t = line.Text.trimmed();
    line.Kind = TLineKind::Other;
    line.Name.clear();
    line.Value.clear();
    if (t.isEmpty())
        return;
    if (t.startsWith(u';')) {
        line.Kind = TLineKind::Comment;
        return;
    }
    if (t.startsWith(u'[')) {
        const qsizetype close = t.indexOf(u']');
        line.Kind = TLineKind::Section;
        line.Name = (close < 0 ? t.mid(1) : t.mid(1, close - 1)).trimmed();
        return;
    }
    const qsizetype eq = t.indexOf(u'=');
    if (eq < 0)
        return;  // no key: kept in the file, never read
    const QString name = t.left(eq).trimmed();
    if (name.isEmpty())
        return;
    QString value = t.mid(eq + 1).trimmed();
    // One pair of matching quotes, double or single, is removed, as the profile functions do.
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
        value = value.mid(1, value.size() - 2);
    line.Kind = TLineKind::Key;
    line.Name = name;
    line.Value = value;
}

bool SameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Bytes beyond ASCII that all form valid UTF-8.
bool IsUtf8Text(const QByteArray& data)
{
    bool beyondAscii = false;
    for (const char c : data)
        if (uchar(c) >= 0x80) {
            beyondAscii = true;
            break;
        }
    if (!beyondAscii)
        return false;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(data);  // decodes when made into a text
    return !text.isNull() && !decoder.hasError();
}

class TIniDocument {
public:
    TTextEncoding Encoding = TTextEncoding::Ansi;
    QByteArray Bom;
    QList<TIniLine> Lines;
    bool Existed = false;
    QByteArray Original;  // the bytes as read

    // Reads the file; a missing file is an empty document. Returns false when the file exists
    // but cannot be read.
    bool Load(const QString& fileName)
    {
        Lines.clear();
        Bom.clear();
        Encoding = TTextEncoding::Ansi;
        Existed = false;
        Original.clear();
        QFile f(fileName);
        if (!f.exists())
            return true;
        if (!f.open(QIODevice::ReadOnly))
            return false;
        const QByteArray data = f.readAll();
        if (f.error() != QFileDevice::NoError)
            return false;
        Existed = true;
        Original = data;
        Parse(data);
        return true;
    }

    void Parse(const QByteArray& data)
    {
        qsizetype pos = 0;
        if (data.startsWith("\xFF\xFE")) {
            Encoding = TTextEncoding::Utf16LE;
            Bom = data.left(2);
            pos = 2;
        } else if (data.startsWith("\xFE\xFF")) {
            // "Unicode big endian", as Windows editors offer to save it.
            Encoding = TTextEncoding::Utf16BE;
            Bom = data.left(2);
            pos = 2;
        } else if (data.startsWith("\xEF\xBB\xBF")) {
            Encoding = TTextEncoding::Utf8;
            Bom = data.left(3);
            pos = 3;
        } else if (IsUtf8Text(data)) {
            // Saved as UTF-8 by an editor that writes no mark (most do on Linux). Windows-1252
            // text with letters beyond ASCII is almost never valid UTF-8, so such files still
            // read as they always did.
            Encoding = TTextEncoding::Utf8;
        }
        const int unit = IsUtf16() ? 2 : 1;
        const qsizetype n = data.size();
        while (pos < n) {
            qsizetype end = pos;
            qsizetype next = n;
            while (end + unit <= n) {
                if (IsCharAt(data, end, '\n')) {
                    next = end + unit;
                    break;
                }
                end += unit;
            }
            if (next == n && !(end + unit <= n))
                end = n;  // last line without an end (an odd trailing byte stays in the body)
            qsizetype bodyEnd = end;
            if (bodyEnd - pos >= unit && IsCharAt(data, bodyEnd - unit, '\r'))
                bodyEnd -= unit;
            TIniLine line;
            line.Body = data.mid(pos, bodyEnd - pos);
            line.Eol = data.mid(bodyEnd, next - bodyEnd);
            line.Text = Decode(line.Body);
            Classify(line);
            Lines.append(line);
            pos = next;
        }
    }

    bool IsUtf16() const { return Encoding == TTextEncoding::Utf16LE || Encoding == TTextEncoding::Utf16BE; }

    // Whether the code unit at pos is the ASCII character c.
    bool IsCharAt(const QByteArray& data, qsizetype pos, char c) const
    {
        switch (Encoding) {
        case TTextEncoding::Utf16LE:
            return data[pos] == c && data[pos + 1] == '\0';
        case TTextEncoding::Utf16BE:
            return data[pos] == '\0' && data[pos + 1] == c;
        default:
            return data[pos] == c;
        }
    }

    QByteArray Save() const
    {
        QByteArray out = Bom;
        for (const TIniLine& line : Lines) {
            out += line.Body;
            out += line.Eol;
        }
        return out;
    }

    QString Decode(const QByteArray& bytes) const
    {
        switch (Encoding) {
        case TTextEncoding::Utf16LE:
        case TTextEncoding::Utf16BE: {
            QString out(bytes.size() / 2, Qt::Uninitialized);
            const bool big = Encoding == TTextEncoding::Utf16BE;
            for (qsizetype i = 0; i < out.size(); ++i) {
                const auto first = uchar(bytes[2 * i]), second = uchar(bytes[2 * i + 1]);
                out[i] = QChar(big ? char16_t(first << 8 | second) : char16_t(second << 8 | first));
            }
            return out;
        }
        case TTextEncoding::Utf8:
            return QString::fromUtf8(bytes);
        default:
            return AnsiDecode(bytes);
        }
    }

    QByteArray Encode(const QString& text) const
    {
        switch (Encoding) {
        case TTextEncoding::Utf16LE:
        case TTextEncoding::Utf16BE: {
            const bool big = Encoding == TTextEncoding::Utf16BE;
            QByteArray out;
            out.reserve(text.size() * 2);
            for (QChar c : text) {
                const char low = static_cast<char>(c.unicode() & 0xFF), high = static_cast<char>(c.unicode() >> 8);
                out.append(big ? high : low);
                out.append(big ? low : high);
            }
            return out;
        }
        case TTextEncoding::Utf8:
            return text.toUtf8();
        default:
            return AnsiEncode(text);
        }
    }

    // A file of ASCII only (every file the program makes starts so) is Windows-1252 and UTF-8 at
    // once: a write of text that Windows-1252 lacks makes it UTF-8, so that nothing written turns
    // into "?" and no byte already there changes. A file with Windows-1252 letters is rewritten as
    // UTF-8 with a mark at that write: every line keeps its text, and a Windows reader, which
    // takes a file without a mark for the ANSI code page, reads such a file as UTF-8.
    void AdmitText(const QString& text)
    {
        if (Encoding != TTextEncoding::Ansi || AnsiDecode(AnsiEncode(text)) == text)
            return;
        bool beyondAscii = false;
        for (const TIniLine& line : std::as_const(Lines))
            for (const char c : line.Body)
                beyondAscii = beyondAscii || uchar(c) >= 0x80;
        Encoding = TTextEncoding::Utf8;
        if (!beyondAscii)
            return;
        Bom = QByteArray("\xEF\xBB\xBF");
        // Windows-1252 maps every byte to a character of its own, so the text read is the whole line.
        for (TIniLine& line : Lines)
            line.Body = Encode(line.Text);
    }

    TIniLine MakeLine(const QString& text) const
    {
        TIniLine line;
        line.Text = text;
        line.Body = Encode(text);
        line.Eol = Encode(QStringLiteral("\r\n"));
        Classify(line);
        return line;
    }

    void SetLineText(qsizetype index, const QString& text)
    {
        TIniLine& line = Lines[index];
        line.Text = text;
        line.Body = Encode(text);
        if (line.Eol.isEmpty())
            line.Eol = Encode(QStringLiteral("\r\n"));
        Classify(line);
    }

    void InsertLine(qsizetype index, const QString& text)
    {
        // The line before the new one needs an end of its own: a last line may have none, or a
        // bare CR, which the reader does not take for the end of a line.
        if (index > 0 && !Lines[index - 1].Eol.endsWith(Encode(QStringLiteral("\n")))) {
            TIniLine& before = Lines[index - 1];
            before.Eol = Encode(QStringLiteral("\r\n"));
            // A UTF-16 file of odd length ends in half a character, which no read ever showed;
            // kept, it would put every following line at an odd offset.
            if (IsUtf16() && before.Body.size() % 2 != 0)
                before.Body.chop(1);
        }
        Lines.insert(index, MakeLine(text));
    }

    qsizetype FindSection(const QString& section) const
    {
        for (qsizetype i = 0; i < Lines.size(); ++i)
            if (Lines[i].Kind == TLineKind::Section && SameName(Lines[i].Name, section))
                return i;
        return -1;
    }

    // Index of the next section header after the one at headerIndex (or the line count).
    qsizetype SectionEnd(qsizetype headerIndex) const
    {
        qsizetype i = headerIndex + 1;
        while (i < Lines.size() && Lines[i].Kind != TLineKind::Section)
            ++i;
        return i;
    }

    qsizetype FindKey(qsizetype headerIndex, const QString& ident) const
    {
        const qsizetype end = SectionEnd(headerIndex);
        for (qsizetype i = headerIndex + 1; i < end; ++i)
            if (Lines[i].Kind == TLineKind::Key && SameName(Lines[i].Name, ident))
                return i;
        return -1;
    }

    const TIniLine* Key(const QString& section, const QString& ident) const
    {
        const qsizetype s = FindSection(section);
        if (s < 0)
            return nullptr;
        const qsizetype k = FindKey(s, ident);
        return k < 0 ? nullptr : &Lines[k];
    }
};

// Serialises read-modify-write cycles of the process, so two writes never lose one another.
QMutex& WriteMutex()
{
    static QMutex mutex;
    return mutex;
}

// The same between processes (two starts encrypting their "[blank]" values, a window saving its
// settings while another start runs): a write replaces the file by a rename, so the lock is taken
// on the folder the new file goes into, which stays. Where the folder cannot be locked the write
// goes on, as it did before.
class TFolderLock {
public:
    explicit TFolderLock(const QString& fileName)
    {
        const QFileInfo info(fileName);
        // QSaveFile writes beside the file a symbolic link names.
        const QString target = info.isSymLink() && !info.canonicalFilePath().isEmpty() ? info.canonicalFilePath()
                                                                                       : info.absoluteFilePath();
        FFd = ::open(QFile::encodeName(QFileInfo(target).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (FFd >= 0)
            while (::flock(FFd, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~TFolderLock()
    {
        if (FFd >= 0)
            ::close(FFd);
    }
    TFolderLock(const TFolderLock&) = delete;
    TFolderLock& operator=(const TFolderLock&) = delete;

private:
    int FFd = -1;
};

TIniDocument ReadDocument(const QString& fileName)
{
    TIniDocument doc;
    if (!doc.Load(fileName))
        doc = TIniDocument();  // an unreadable file reads as empty, as the profile functions do
    return doc;
}

[[noreturn]] void RaiseWriteError(const QString& fileName)
{
    throw EIniFileException(QStringLiteral("Unable to write to %1").arg(fileName));
}

TIniDocument LoadForWrite(const QString& fileName)
{
    TIniDocument doc;
    // Never rewrite a file whose content could not be read: it would be lost.
    if (!doc.Load(fileName))
        RaiseWriteError(fileName);
    return doc;
}

void SaveDocument(const QString& fileName, const TIniDocument& doc)
{
    const QByteArray data = doc.Save();
    // A write of what the file holds already (settings written back on every start) leaves it
    // alone: a full disk or a folder the user cannot write then costs nothing.
    if (doc.Existed && data == doc.Original)
        return;
    // QSaveFile gives a replaced file its mode back; a new one would get the umask's (0644).
    const bool isNew = !QFileInfo::exists(fileName);
    QSaveFile f(fileName);
    // Unbuffered, so that a full disk fails the write itself: a buffer flushed only by commit()
    // fails there unnoticed, and the empty temporary file replaces the settings.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        RaiseWriteError(fileName);
    if (isNew && !f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        RaiseWriteError(fileName);
    if (f.write(data) != data.size() || !f.commit())
        RaiseWriteError(fileName);
}

bool HasLineBreak(const QString& s)
{
    return s.contains(u'\r') || s.contains(u'\n') || s.contains(QChar(0));
}

void CheckNames(const QString& section, const QString& ident)
{
    if (HasLineBreak(section) || section.contains(u']'))
        throw EArgumentException(QStringLiteral("Invalid INI section name \"%1\"").arg(section));
    const QString key = ident.trimmed();
    if (key.isEmpty() || HasLineBreak(ident) || key.contains(u'=') || key.startsWith(u'[') || key.startsWith(u';'))
        throw EArgumentException(QStringLiteral("Invalid INI key name \"%1\"").arg(ident));
}

}  // namespace

TIniFile::TIniFile(const QString& fileName) : FFileName(fileName) {}

QString TIniFile::ReadString(const QString& Section, const QString& Ident, const QString& Default) const
{
    const TIniDocument doc = ReadDocument(FFileName);
    const TIniLine* line = doc.Key(Section, Ident);
    return line ? line->Value : Default;
}

int TIniFile::ReadInteger(const QString& Section, const QString& Ident, int Default) const
{
    const QString text = ReadString(Section, Ident, QString());
    int v;
    return !text.isEmpty() && TryStrToInt(text, v) ? v : Default;
}

bool TIniFile::ReadBool(const QString& Section, const QString& Ident, bool Default) const
{
    const QString text = ReadString(Section, Ident, QString());
    int i;
    if (!text.isEmpty() && TryStrToInt(text, i))
        return i != 0;
    bool b;
    return !text.isEmpty() && TryStrToBool(text, b) ? b : Default;
}

namespace {

// WriteString's change of the document: the key's line, or a new line (and section) for it.
void PutValue(TIniDocument& doc, const QString& Section, const QString& Ident, const QString& Value)
{
    doc.AdmitText(Section + Ident + Value);
    const QString key = Ident.trimmed();
    const qsizetype s = doc.FindSection(Section);
    if (s < 0) {
        if (!doc.Lines.isEmpty() && !doc.Lines.last().Text.trimmed().isEmpty())
            doc.InsertLine(doc.Lines.size(), QString());
        doc.InsertLine(doc.Lines.size(), QLatin1Char('[') + Section.trimmed() + QLatin1Char(']'));
        doc.InsertLine(doc.Lines.size(), key + QLatin1Char('=') + Value);
    } else if (const qsizetype k = doc.FindKey(s, Ident); k >= 0) {
        // The key keeps its spelling; only its line changes.
        doc.SetLineText(k, doc.Lines[k].Name + QLatin1Char('=') + Value);
    } else {
        // After the section's last key, so comments and blank lines before the next section stay there.
        qsizetype at = s + 1;
        const qsizetype end = doc.SectionEnd(s);
        for (qsizetype i = s + 1; i < end; ++i)
            if (doc.Lines[i].Kind == TLineKind::Key)
                at = i + 1;
        doc.InsertLine(at, key + QLatin1Char('=') + Value);
    }
}

void CheckValue(const QString& Ident, const QString& Value)
{
    if (HasLineBreak(Value))
        throw EArgumentException(QStringLiteral("INI value of \"%1\" holds a line break").arg(Ident));
}

}  // namespace

void TIniFile::WriteString(const QString& Section, const QString& Ident, const QString& Value)
{
    CheckNames(Section, Ident);
    CheckValue(Ident, Value);
    QMutexLocker lock(&WriteMutex());
    TFolderLock folderLock(FFileName);
    TIniDocument doc = LoadForWrite(FFileName);
    PutValue(doc, Section, Ident, Value);
    SaveDocument(FFileName, doc);
}

bool TIniFile::WriteStringIf(const QString& Section, const QString& Ident, const std::optional<QString>& Expected,
                             const QString& Value)
{
    CheckNames(Section, Ident);
    CheckValue(Ident, Value);
    QMutexLocker lock(&WriteMutex());
    TFolderLock folderLock(FFileName);
    TIniDocument doc = LoadForWrite(FFileName);
    const TIniLine* line = doc.Key(Section, Ident);
    if (Expected ? !line || line->Value != *Expected : line != nullptr)
        return false;
    PutValue(doc, Section, Ident, Value);
    SaveDocument(FFileName, doc);
    return true;
}

int TIniFile::ChangeValues(const QString& Section, const QString& Ident,
                           const std::function<std::optional<QString>(const QString&)>& Change)
{
    CheckNames(Section, Ident);
    QMutexLocker lock(&WriteMutex());
    TFolderLock folderLock(FFileName);
    // A file that is missing or cannot be read has no value to change (and reads as empty).
    TIniDocument doc;
    if (!doc.Load(FFileName) || !doc.Existed)
        return 0;
    QList<std::pair<qsizetype, QString>> changes;
    bool inSection = false;
    for (qsizetype i = 0; i < doc.Lines.size(); ++i) {
        const TIniLine& line = doc.Lines[i];
        if (line.Kind == TLineKind::Section)
            inSection = SameName(line.Name, Section);
        if (!inSection || line.Kind != TLineKind::Key || !SameName(line.Name, Ident))
            continue;
        if (const std::optional<QString> value = Change(line.Value)) {
            CheckValue(Ident, *value);
            changes.append({i, line.Name + QLatin1Char('=') + *value});
        }
    }
    if (changes.isEmpty())
        return 0;
    for (const auto& change : std::as_const(changes))
        doc.AdmitText(change.second);
    for (const auto& [index, text] : std::as_const(changes))
        doc.SetLineText(index, text);
    SaveDocument(FFileName, doc);
    return int(changes.size());
}

void TIniFile::WriteInteger(const QString& Section, const QString& Ident, int Value)
{
    WriteString(Section, Ident, QString::number(Value));
}

void TIniFile::WriteBool(const QString& Section, const QString& Ident, bool Value)
{
    WriteString(Section, Ident, Value ? QStringLiteral("1") : QStringLiteral("0"));
}

QStringList TIniFile::ReadSections() const
{
    const TIniDocument doc = ReadDocument(FFileName);
    QStringList out;
    for (const TIniLine& line : doc.Lines) {
        if (line.Kind != TLineKind::Section)
            continue;
        bool seen = false;
        for (const QString& s : out)
            seen = seen || SameName(s, line.Name);
        if (!seen)
            out.append(line.Name);
    }
    return out;
}

QStringList TIniFile::ReadSection(const QString& Section) const
{
    const TIniDocument doc = ReadDocument(FFileName);
    QStringList out;
    const qsizetype s = doc.FindSection(Section);
    if (s < 0)
        return out;
    const qsizetype end = doc.SectionEnd(s);
    for (qsizetype i = s + 1; i < end; ++i)
        if (doc.Lines[i].Kind == TLineKind::Key)
            out.append(doc.Lines[i].Name);
    return out;
}

QStringList TIniFile::ReadSectionValues(const QString& Section) const
{
    const TIniDocument doc = ReadDocument(FFileName);
    QStringList out;
    const qsizetype s = doc.FindSection(Section);
    if (s < 0)
        return out;
    const qsizetype end = doc.SectionEnd(s);
    for (qsizetype i = s + 1; i < end; ++i) {
        const TIniLine& line = doc.Lines[i];
        if (line.Kind != TLineKind::Key)
            continue;
        // A repeated key reads as its first line's value, as a lookup by name does.
        const qsizetype first = doc.FindKey(s, line.Name);
        out.append(line.Name + QLatin1Char('=') + doc.Lines[first].Value);
    }
    return out;
}

bool TIniFile::SectionExists(const QString& Section) const
{
    return ReadDocument(FFileName).FindSection(Section) >= 0;
}

bool TIniFile::ValueExists(const QString& Section, const QString& Ident) const
{
    return ReadDocument(FFileName).Key(Section, Ident) != nullptr;
}

void TIniFile::DeleteKey(const QString& Section, const QString& Ident)
{
    QMutexLocker lock(&WriteMutex());
    TFolderLock folderLock(FFileName);
    if (!QFileInfo::exists(FFileName))
        return;
    TIniDocument doc = LoadForWrite(FFileName);
    const qsizetype s = doc.FindSection(Section);
    const qsizetype k = s < 0 ? -1 : doc.FindKey(s, Ident);
    if (k < 0)
        return;
    doc.Lines.removeAt(k);
    SaveDocument(FFileName, doc);
}

void TIniFile::EraseSection(const QString& Section)
{
    QMutexLocker lock(&WriteMutex());
    TFolderLock folderLock(FFileName);
    if (!QFileInfo::exists(FFileName))
        return;
    TIniDocument doc = LoadForWrite(FFileName);
    const qsizetype s = doc.FindSection(Section);
    if (s < 0)
        return;
    doc.Lines.remove(s, doc.SectionEnd(s) - s);
    SaveDocument(FFileName, doc);
}
