#include "shared/process.h"

#include <QProcess>

#include "shared/platform.h"

namespace corvalo {
namespace {

void configure(QProcess& process, const QString& program, const QStringList& arguments) {
    process.setProgram(program);
    process.setArguments(arguments);
    // A child that reads its standard input gets end-of-file at once instead of waiting.
    process.setStandardInputFile(QProcess::nullDevice());
#ifdef _WIN32
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* args) { args->flags |= NO_WINDOW; });
#endif
}

// Kills a process that is still running after the wait and waits for its end, so no child ever
// outlives the call.
void kill_and_reap(QProcess& process) {
    process.kill();
    process.waitForFinished(-1);
}

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 sequence starting at bytes[i], or 0 when there is none
// (stray continuation, overlong form, surrogate, beyond U+10FFFF, cut short).
qsizetype valid_sequence_length(const QByteArray& bytes, qsizetype i) {
    const auto at = [&](qsizetype k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char lead = at(i);
    if (lead < 0x80) return 1;
    qsizetype length = 0;
    unsigned char second_min = 0x80, second_max = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) second_min = 0xA0;  // overlong
        if (lead == 0xED) second_max = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) second_min = 0x90;  // overlong
        if (lead == 0xF4) second_max = 0x8F;  // beyond U+10FFFF
    } else {
        return 0;
    }
    if (i + length > bytes.size()) return 0;
    if (at(i + 1) < second_min || at(i + 1) > second_max) return 0;
    for (qsizetype k = 2; k < length; ++k) {
        if (!is_continuation(at(i + k))) return 0;
    }
    return length;
}

}  // namespace

ProcessResult run_process(const QString& program, const QStringList& arguments,
                          std::optional<int> timeout_ms) {
    ProcessResult result;
    QProcess process;
    configure(process, program, arguments);
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(-1)) {
        result.error = process.errorString();
        return result;
    }
    result.started = true;
    // While waiting, QProcess drains both pipes into its own buffers, so a child that fills one
    // stream never blocks on it. No event loop is needed: the wait polls the pipes itself.
    const bool finished = process.waitForFinished(timeout_ms.value_or(-1));
    if (!finished && process.state() != QProcess::NotRunning) {
        const QString wait_error = process.errorString();
        kill_and_reap(process);
        result.timed_out = timeout_ms.has_value();
        result.error = result.timed_out ? QStringLiteral("time limit of %1 ms passed").arg(*timeout_ms)
                                        : wait_error;
    }
    result.std_out = process.readAllStandardOutput();
    result.std_err = process.readAllStandardError();
    if (!result.error.isEmpty()) return result;
    if (process.exitStatus() == QProcess::CrashExit) {
        result.error = QStringLiteral("process crashed");
        return result;
    }
    result.exit_code = process.exitCode();
    return result;
}

QString decode_utf8_lossy(const QByteArray& bytes) {
    QByteArray valid;
    valid.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size();) {
        const qsizetype length = valid_sequence_length(bytes, i);
        if (length == 0) {
            ++i;  // an undecodable byte is dropped; decoding goes on with the next one
            continue;
        }
        valid.append(bytes.constData() + i, length);
        i += length;
    }
    return QString::fromUtf8(valid);
}

}  // namespace corvalo
