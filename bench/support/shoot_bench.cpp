/*
 * Opens a shoot from the command line and serves its media as WAVs from one cache folder.
 * `open_shoot_bench` comes before `wav_of`, since it sets the two folders that `wav_of` works
 * with. `cached_wav` can also be called alone, but it does not create the cache folder.
 */
#include "support/shoot_bench.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <fstream>

namespace corvalo::bench {

std::optional<ShootBench> open_shoot_bench(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SHOOT_DIR [WAV_CACHE_DIR]\n", argv[0]);
        return std::nullopt;
    }
    ShootBench out;
    out.shoot = QString::fromLocal8Bit(argv[1]);
    if (argc > 2) {
        out.cache = QString::fromLocal8Bit(argv[2]);
    } else {
        // Held by a shared pointer because QTemporaryDir cannot be copied: the folder lasts as
        // long as some copy of the ShootBench does, then is deleted with its WAVs.
        out.temp = std::make_shared<QTemporaryDir>();
        out.cache = out.temp->path();
    }
    QDir().mkpath(out.cache);
    std::ifstream truth(QDir(out.shoot).filePath(QStringLiteral("truth.json")).toStdString());
    // Throws when truth.json is absent or malformed.
    out.truth = nlohmann::json::parse(truth);
    return out;
}

QString ShootBench::wav_of(SyncEngine& engine, const QString& rel) const {
    return cached_wav(engine, cache, QDir(shoot).filePath(rel));
}

QString cached_wav(SyncEngine& engine, const QString& cache, const QString& media) {
    const QString hash = QString::fromLatin1(
        QCryptographicHash::hash(media.toUtf8(), QCryptographicHash::Md5).toHex());
    const QString wav = QDir(cache).filePath(hash + QStringLiteral(".wav"));
    if (!QFileInfo::exists(wav)) {
        const QString part = wav + QStringLiteral(".part.wav");
        engine._extract_audio(media, part);
        QFile::rename(part, wav);
    }
    return wav;
}

}  // namespace corvalo::bench
