/*
 * Writes files so that the final name receives only complete content, and reads files up to a size
 * limit. A PendingFile is used in the order create, write, commit: the bytes go to a temporary in
 * the target's own folder, and commit gives that file its final name. If any step fails, the
 * destructor removes the temporary. Failures travel as text, with an empty string for success. The
 * process id inside each temporary's name lets a later create recognise leftovers of processes
 * that have ended.
 */
#include "shared/file_io.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#ifdef _WIN32
#include <filesystem>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#endif

namespace corvalo {
namespace {

// Shared by the code that makes names and the code that parses them; files left under another
// prefix would no longer be found. The leading dot hides them on Unix.
const QString kTemporaryPrefix = QStringLiteral(".corvalo-");

QString temporary_name(const QString& final_name) {
    const QString random = QString::number(QRandomGenerator::global()->generate(), 36);
    return kTemporaryPrefix + QString::number(QCoreApplication::applicationPid()) + u'-' + random +
           u'-' + final_name;
}

// The process id in a temporary's name, or 0 when the name is not one of ours.
qint64 writer_of(const QString& name) {
    // Only the first two dashes after the prefix matter, so the final name may contain its own:
    // ".corvalo-812-1k9z-my-cut.xml" gives 812.
    if (!name.startsWith(kTemporaryPrefix)) return 0;
    const qsizetype dash = name.indexOf(u'-', kTemporaryPrefix.size());
    if (dash < 0 || name.indexOf(u'-', dash + 1) < 0) return 0;
    bool ok = false;
    const qint64 pid =
        name.mid(kTemporaryPrefix.size(), dash - kTemporaryPrefix.size()).toLongLong(&ok);
    return ok ? pid : 0;
}

#ifndef _WIN32

QByteArray native(const QString& path) { return QFile::encodeName(path); }

QString error_text(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

bool writer_is_running(qint64 pid) {
    // Signal 0 delivers nothing and only tests for the process. EPERM means that it exists but
    // belongs to another user.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Flushes the folder's entries (a rename or link in it) to disk.
void sync_folder(const QString& folder) {
    const int fd = ::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Best effort: the file already has its final name by now, so a failure here is not reported.
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// The final name given to the temporary without touching an existing name: a hard link (atomic,
// fails on any existing entry), or on file systems without links an exclusive rename.
int link_without_replacing(const QByteArray& from, const QByteArray& to) {
    // After a successful link the file has both names, and the caller drops the temporary one. The
    // rename form leaves only the new name.
    if (::link(from.constData(), to.constData()) == 0) return 0;
    if (errno == EEXIST) return EEXIST;
#ifdef SYS_renameat2
    constexpr unsigned kNoReplace = 1;  // RENAME_NOREPLACE
    if (::syscall(SYS_renameat2, AT_FDCWD, from.constData(), AT_FDCWD, to.constData(),
                  kNoReplace) == 0) {
        return 0;
    }
    if (errno == EEXIST) return EEXIST;
#endif
    return errno;
}

#endif

}  // namespace

QString output_path_problem(const QString& path) {
    const QFileInfo info(path);
    if (info.isSymLink()) return QStringLiteral("it is a symbolic link; give the file itself");
#ifndef _WIN32
    struct stat status {};
    // A name that cannot be examined, such as one not there yet, is no objection. lstat looks at
    // the entry itself instead of following a link.
    if (::lstat(native(path).constData(), &status) != 0) return QString();
    if (!S_ISREG(status.st_mode)) {
        if (S_ISDIR(status.st_mode)) return QStringLiteral("it is a folder");
        return QStringLiteral("it is not a regular file (a device, a FIFO or a socket)");
    }
#else
    if (info.exists() && !info.isFile()) return QStringLiteral("it is not a regular file");
#endif
    return QString();
}

void remove_stale_temporaries(const QString& folder) {
    const QStringList names = QDir(folder).entryList(QStringList{kTemporaryPrefix + u'*'},
                                                     QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        const qint64 pid = writer_of(name);
        // Files of this process are passed over, because another PendingFile may still be writing
        // one.
        if (pid <= 0 || pid == QCoreApplication::applicationPid()) continue;
#ifndef _WIN32
        if (writer_is_running(pid)) continue;
        QFile::remove(QDir(folder).filePath(name));
#endif
    }
}

PendingFile::PendingFile(const QString& final_path) {
    const QFileInfo info(final_path);
    folder_ = info.absolutePath();
    final_name_ = info.fileName();
}

PendingFile::~PendingFile() {
#ifndef _WIN32
    // After a successful commit fd_ is -1 and temporary_ is empty, so nothing is closed twice or
    // deleted.
    if (fd_ >= 0) ::close(fd_);
#endif
    if (!temporary_.isEmpty()) QFile::remove(temporary_);
}

QString PendingFile::create() {
    remove_stale_temporaries(folder_);
#ifndef _WIN32
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString candidate = QDir(folder_).filePath(temporary_name(final_name_));
        // O_EXCL makes the open fail on an existing entry, so the file is certainly new. Only that
        // collision is worth another random name; other errors end the loop at once.
        fd_ = ::open(native(candidate).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            temporary_ = candidate;
            return QString();
        }
        if (errno != EEXIST) return error_text(errno);
    }
    return QStringLiteral("no free temporary name in ") + folder_;
#else
    const QString candidate = QDir(folder_).filePath(temporary_name(final_name_));
    QFile file(candidate);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return file.errorString();
    // Recorded only once the file exists, so the destructor never removes something this object
    // did not create. The local QFile closes it on return, and write opens it again.
    temporary_ = candidate;
    return QString();
#endif
}

QString PendingFile::write(const QByteArray& bytes) {
#ifndef _WIN32
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        // write may accept fewer bytes than asked: if 4096 of 10000 go out, the loop continues
        // with the remaining 5904. An interrupted call is simply repeated.
        const ssize_t written = ::write(fd_, data, static_cast<size_t>(left));
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return error_text(errno);
        data += written;
        left -= written;
    }
    return QString();
#else
    QFile file(temporary_);
    // Append mode lets repeated calls add to the file, although each one opens it afresh.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(bytes) != bytes.size() ||
        !file.flush()) {
        return file.errorString();
    }
    return QString();
#endif
}

QString PendingFile::commit(const QString& final_path, Existing existing, bool* name_taken) {
    if (name_taken) *name_taken = false;
    if (const QString problem = output_path_problem(final_path); !problem.isEmpty()) {
        // A folder, link or device also occupies the name, so under Keep it is reported as taken.
        if (name_taken && existing == Existing::Keep) *name_taken = true;
        return problem;
    }
#ifndef _WIN32
    // The content must reach the disk before the name does; otherwise a crash could leave the
    // final name on incomplete data.
    if (::fsync(fd_) != 0) return error_text(errno);
    const QByteArray from = native(temporary_);
    const QByteArray to = native(final_path);
    if (existing == Existing::Replace) {
        // A replaced file keeps its permissions, as an editor saving over it would.
        struct stat previous {};
        if (::stat(to.constData(), &previous) == 0) ::fchmod(fd_, previous.st_mode & 07777);
        // Both names are in one folder when final_path matches the constructor's, so rename swaps
        // the file in atomically: readers see the old content or the new.
        if (::rename(from.constData(), to.constData()) != 0) return error_text(errno);
    } else {
        const int failure = link_without_replacing(from, to);
        if (failure == EEXIST && name_taken) *name_taken = true;
        if (failure != 0) return error_text(failure);
        ::unlink(from.constData());  // gone already when the rename form was used
    }
    ::close(fd_);
    // Disarms the destructor, which would otherwise close a descriptor number that may by then
    // belong to another file.
    fd_ = -1;
    temporary_.clear();
    sync_folder(QFileInfo(final_path).absolutePath());
    return QString();
#else
    if (existing == Existing::Keep && QFileInfo::exists(final_path)) {
        if (name_taken) *name_taken = true;
        return QStringLiteral("the file exists");
    }
    std::error_code failure;  // MoveFileExW with MOVEFILE_REPLACE_EXISTING
    std::filesystem::rename(temporary_.toStdWString(), final_path.toStdWString(), failure);
    if (failure) return QString::fromStdString(failure.message());
    temporary_.clear();
    return QString();
#endif
}

QString write_file_replacing(const QString& path, const QByteArray& bytes) {
    // Refused before anything is made, so a link or a device is never written through.
    if (const QString problem = output_path_problem(path); !problem.isEmpty()) return problem;
    PendingFile file(path);
    QString failure = file.create();
    if (failure.isEmpty()) failure = file.write(bytes);
    if (failure.isEmpty()) failure = file.commit(path, PendingFile::Existing::Replace);
    return failure;
}

std::optional<QByteArray> read_file_bounded(QFile& file, qint64 max_bytes) {
    QByteArray bytes;
    for (QByteArray piece; !(piece = file.read(qint64(1) << 20)).isEmpty();) {
        bytes += piece;
        // The limit itself is allowed. Checking after each 1 MiB piece keeps the excess held in
        // memory to one piece at most.
        if (bytes.size() > max_bytes) return std::nullopt;
    }
    // An empty read ends the loop at the end of the file and on a read error alike, so the caller
    // has to check file.error() to tell them apart.
    return bytes;
}

}  // namespace corvalo
