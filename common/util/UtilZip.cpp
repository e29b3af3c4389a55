// One-entry ZIP archives built and read in memory.
#include "common/util/Util.h"

#include "platform/core/Exception.h"

#include <zip.h>

namespace {

// Turns a libzip error into text in the local 8-bit encoding. The caller still owns the error and
// calls zip_error_fini after this.
QString ZipErrorText(zip_error_t* error)
{
    return QString::fromLocal8Bit(zip_error_strerror(error));
}

}  // namespace

QByteArray TUtil::Zip(const QByteArray& AContent)
{
    // Wraps the content as one deflated entry named file.zip. The result is the whole archive's
    // bytes, not the entry's.
    return ZipEntries({{QStringLiteral("file.zip"), AContent}});
}

// Builds the archive in an empty, growable memory source, adds each entry with deflate
// compression, closes the archive and copies the written bytes out. Any failure throws
// EZipException after the archive and the target are released. A later entry with the same name
// replaces an earlier one because of ZIP_FL_OVERWRITE, and names are stored flagged as UTF-8.
QByteArray TUtil::ZipEntries(const QList<QPair<QString, QByteArray>>& AEntries)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!target) {
        const QString text = ZipErrorText(&error);
        zip_error_fini(&error);
        throw EZipException(QStringLiteral("Cannot create ZIP archive: %1").arg(text));
    }
    zip_t* archive = zip_open_from_source(target, ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) {
        const QString text = ZipErrorText(&error);
        zip_error_fini(&error);
        zip_source_free(target);
        throw EZipException(QStringLiteral("Cannot create ZIP archive: %1").arg(text));
    }
    zip_error_fini(&error);
    // The archive's bytes are read from the target after the archive is closed.
    zip_source_keep(target);

    // Every failure after the archive is open comes here. It reads the archive's error text before
    // discarding the archive, and it always throws.
    auto fail = [&](const QString& what) {
        const QString text = QString::fromLocal8Bit(zip_strerror(archive));
        zip_discard(archive);
        zip_source_free(target);
        throw EZipException(QStringLiteral("%1: %2").arg(what, text));
    };
    // The entries' bytes are read when the archive is closed, from the caller's arrays.
    for (const auto& [name, bytes] : AEntries) {
        // On success zip_file_add takes this source over. Only when adding fails must it be freed
        // here, as the lines below do.
        zip_source_t* content = zip_source_buffer(archive, bytes.constData(), static_cast<zip_uint64_t>(bytes.size()), 0);
        if (!content)
            fail(QStringLiteral("Cannot add ZIP entry"));
        const zip_int64_t index = zip_file_add(archive, name.toUtf8().constData(), content, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(content);
            fail(QStringLiteral("Cannot add ZIP entry"));
        }
        // Uses the index that zip_file_add returned. A flag of 0 leaves the deflate level at its
        // default.
        if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) != 0)
            fail(QStringLiteral("Cannot set ZIP compression"));
    }
    // Compressing and writing happen here. When closing fails, the archive is still open, so fail
    // discards it.
    if (zip_close(archive) != 0)
        fail(QStringLiteral("Cannot write ZIP archive"));

    QByteArray result;
    // Reopens the kept target to read back what zip_close wrote. The size comes from seeking to
    // the end, so a 300-byte archive gives size 300 and one read fills the array.
    if (zip_source_open(target) == 0) {
        zip_source_seek(target, 0, SEEK_END);
        const zip_int64_t size = zip_source_tell(target);
        zip_source_seek(target, 0, SEEK_SET);
        if (size > 0) {
            result.resize(size);
            const zip_int64_t read = zip_source_read(target, result.data(), static_cast<zip_uint64_t>(size));
            // A failed read leaves an empty result, which the check below turns into an exception.
            result.resize(read < 0 ? 0 : read);
        }
        zip_source_close(target);
    }
    zip_source_free(target);
    if (result.isEmpty())
        throw EZipException(QStringLiteral("Cannot write ZIP archive"));
    return result;
}

// Opens the archive directly over the caller's bytes and inflates only the entry at index 0. The
// entry is refused when its stated size exceeds AMaxSize and also when its inflated bytes would.
// Every error path throws EZipException after releasing what was opened.
QByteArray TUtil::UnZip(const QByteArray& AZipContent, qint64 AMaxSize)
{
    zip_error_t error;
    zip_error_init(&error);
    // Read in place: the source only points at the caller's bytes.
    zip_source_t* source =
        zip_source_buffer_create(AZipContent.constData(), static_cast<zip_uint64_t>(AZipContent.size()), 0, &error);
    // When opening fails, no archive has taken the source, so it is freed here.
    zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    if (!archive) {
        const QString text = ZipErrorText(&error);
        zip_error_fini(&error);
        if (source)
            zip_source_free(source);
        throw EZipException(QStringLiteral("Invalid ZIP archive: %1").arg(text));
    }
    zip_error_fini(&error);

    // Discarding the archive also releases the source it took over, and the lambda always throws.
    auto fail = [&](const QString& message) {
        zip_discard(archive);
        throw EZipException(message);
    };
    if (zip_get_num_entries(archive, 0) < 1)
        fail(QStringLiteral("Invalid ZIP archive: it holds no entry"));
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, 0, 0, &stat) != 0)
        fail(QStringLiteral("Invalid ZIP archive: %1").arg(QString::fromLocal8Bit(zip_strerror(archive))));
    // An entry without a valid name is shown as #0 in messages.
    const QString name = (stat.valid & ZIP_STAT_NAME) && stat.name ? QString::fromUtf8(stat.name) : QStringLiteral("#0");
    const auto tooLarge = [&](const QString& AHow) {
        return QStringLiteral("The ZIP entry \"%1\" %2 more than the %3 bytes an entry may hold").arg(name, AHow).arg(AMaxSize);
    };
    // The size the archive claims is only a claim: it is refused when too large, never reserved.
    if ((stat.valid & ZIP_STAT_SIZE) && stat.size > zip_uint64_t(AMaxSize))
        fail(tooLarge(QStringLiteral("claims %1 bytes,").arg(stat.size)));
    zip_file_t* entry = zip_fopen_index(archive, 0, 0);
    if (!entry)
        fail(QStringLiteral("Cannot read ZIP entry: %1").arg(QString::fromLocal8Bit(zip_strerror(archive))));

    QByteArray result;
    char buffer[65536];
    for (;;) {
        // Reads in 64 KiB steps, and 0 marks the end of the entry. For example, with AMaxSize
        // 100000 the second full chunk would bring the total to 131072, so reading fails before
        // that chunk is appended.
        const zip_int64_t n = zip_fread(entry, buffer, sizeof(buffer));
        if (n < 0) {
            const QString text = QString::fromLocal8Bit(zip_file_strerror(entry));
            zip_fclose(entry);
            fail(QStringLiteral("Cannot read ZIP entry: %1").arg(text));
        }
        if (n == 0)
            break;
        // Whatever the header said, inflating stops at the limit.
        if (result.size() + n > AMaxSize) {
            zip_fclose(entry);
            fail(tooLarge(QStringLiteral("inflates to")));
        }
        result.append(buffer, static_cast<qsizetype>(n));
    }
    zip_fclose(entry);
    zip_discard(archive);
    return result;
}
