#include "shared/process.h"

#include <QProcess>

#include "shared/platform.h"

namespace corvalo {

ProcessResult run_process(const QString& program, const QStringList& arguments,
                          std::optional<int> timeout_ms) {
    ProcessResult result;
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
#ifdef _WIN32
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* args) { args->flags |= NO_WINDOW; });
#endif
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(-1)) {
        result.error = process.errorString();
        return result;
    }
    result.started = true;
    // QProcess drains both pipes into its own buffers while waiting, so a child that fills
    // one stream cannot block on it.
    if (!process.waitForFinished(timeout_ms.value_or(-1))) {
        if (process.state() != QProcess::NotRunning) {
            result.timed_out = true;
            result.error = QStringLiteral("time limit of %1 ms passed").arg(timeout_ms.value_or(-1));
            process.kill();
            process.waitForFinished(-1);
        } else {
            result.error = process.errorString();
        }
    }
    result.std_out = process.readAllStandardOutput();
    result.std_err = process.readAllStandardError();
    if (!result.timed_out) {
        if (process.exitStatus() == QProcess::CrashExit) {
            result.error = QStringLiteral("process crashed");
        }
        result.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    return result;
}

QString decode_utf8_lossy(const QByteArray& bytes) {
    QString text = QString::fromUtf8(bytes);
    text.remove(QChar::ReplacementCharacter);
    return text;
}

}  // namespace corvalo
