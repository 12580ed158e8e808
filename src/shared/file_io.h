#pragma once
// Whole files: outputs that appear under their final name complete or not at all, reads with a
// bound on their size. Any thread; one object per thread.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <optional>

namespace corvalo {

// Why nothing may be written at path: it is a symbolic link, or something other than a regular
// file (a folder, a device, a FIFO, a socket). Empty when path is absent or a regular file.
// Never follows a link.
QString output_path_problem(const QString& path);

// An output made under a hidden temporary name in the folder of its final name,
// ".corvalo-<process id>-<random>-<final name>" (the extension stays last, so FFmpeg still
// chooses its format by it). commit() syncs the data to disk, gives the file its final name and
// syncs the folder; whatever else happens, the temporary is removed (by the destructor, or, when
// the process was killed, by remove_stale_temporaries in the next writer).
class PendingFile {
  public:
    explicit PendingFile(const QString& final_path);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Creates the empty temporary file (after removing stale ones of the folder). Empty result
    // on success, else the reason.
    QString create();
    // Valid after create(): where the writer (this process or a child) puts the data.
    const QString& temporary_path() const { return temporary_; }
    // Appends to the temporary file; empty result on success, else the reason.
    QString write(const QByteArray& bytes);

    enum class Existing { Replace, Keep };
    // Gives the finished temporary the name final_path (in the same folder). Replace: an
    // existing regular file there is replaced atomically. Keep: an existing name (file, link or
    // anything else) is never touched; the call then fails with *name_taken set, and the
    // temporary stays for another name. Links and special files are refused in both modes.
    // Empty result on success, else the reason.
    QString commit(const QString& final_path, Existing existing, bool* name_taken = nullptr);

  private:
    QString folder_;
    QString final_name_;
    QString temporary_;
    int fd_ = -1;
};

// Removes the temporaries of PendingFile that writers no longer running left in folder.
void remove_stale_temporaries(const QString& folder);

// Writes bytes to path through a PendingFile, replacing an existing regular file only on
// success. On failure the previous file (if any) is untouched, no temporary file is left, and
// the reason is returned; an empty result means success.
QString write_file_replacing(const QString& path, const QByteArray& bytes);

// Reads an open file to its end in pieces, so that neither a large limit nor a device or growing
// file without a size makes it reserve more than it reads. Absent when the file holds more than
// max_bytes; read errors are left in file.error().
std::optional<QByteArray> read_file_bounded(QFile& file, qint64 max_bytes);

}  // namespace corvalo
