/*
 * Makes folders and opens files so that whatever it creates is owner-only, while anything already
 * there keeps its mode. MakeOwnerOnlyFolder collects the missing folders up to the first existing
 * one, then makes them outermost first. OpenOwnerOnlyForAppend opens an existing file, or creates
 * it exclusively when it is missing.
 */
#include "common/log/OwnerOnlyFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool MakeOwnerOnlyFolder(const QString& AFolder, QString* AError)
{
    const QString folder = QDir::cleanPath(QDir(AFolder).absolutePath());
    // The folders to make, outermost first.
    QStringList missing;
    // The walk stops at a path that exists or at the root, whose parent is itself; "/a/b/c" with
    // only "/a" present gives "/a/b", "/a/b/c".
    for (QString path = folder; !QFileInfo::exists(path);) {
        missing.prepend(path);
        const QString parent = QFileInfo(path).path();
        if (parent == path)
            break;
        path = parent;
    }
    for (const QString& path : std::as_const(missing)) {
        const QByteArray name = QFile::encodeName(path);
        // EEXIST passes, since another process may make the folder meanwhile.
        if (::mkdir(name.constData(), OwnerOnlyFolderMode) == 0) {
            // The umask may have taken bits the owner needs; nobody else gets any.
            ::chmod(name.constData(), OwnerOnlyFolderMode);
        } else if (errno != EEXIST) {
            if (AError)
                *AError = QStringLiteral("cannot create the folder \"%1\": %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
    }
    // The path may already exist as a file.
    if (!QFileInfo(folder).isDir()) {
        if (AError)
            *AError = QStringLiteral("\"%1\" is not a folder").arg(folder);
        return false;
    }
    return true;
}

int OpenOwnerOnlyForAppend(const QByteArray& AEncodedPath)
{
    constexpr int kFlags = O_WRONLY | O_APPEND | O_CLOEXEC;
    // Another process may make the file between the two opens: then it is opened as it is.
    for (int attempt = 0; attempt < 4; ++attempt) {
        int fd = ::open(AEncodedPath.constData(), kFlags);
        // Errors other than a missing file return -1 straight away.
        if (fd >= 0 || errno != ENOENT)
            return fd;
        fd = ::open(AEncodedPath.constData(), kFlags | O_CREAT | O_EXCL, OwnerOnlyFileMode);
        if (fd >= 0) {
            ::fchmod(fd, OwnerOnlyFileMode);
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    // After four lost races, one plain open decides.
    return ::open(AEncodedPath.constData(), kFlags);
}
