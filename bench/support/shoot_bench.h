#pragma once
// What the benchmarks on generated shoots share: the shoot's folder and truth from the command
// line, and each media file's sound extracted once into a folder that later runs reuse.
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "engine/sync_engine.h"

namespace corvalo::bench {

struct ShootBench {
    QString shoot;                        // the folder that holds truth.json
    QString cache;                        // where the extracted WAVs are kept
    nlohmann::json truth;                 // its truth.json
    std::shared_ptr<QTemporaryDir> temp;  // the cache when none was given

    // cached_wav of the shoot's file at `rel` (a path as truth.json gives it).
    QString wav_of(SyncEngine& engine, const QString& rel) const;
};

// SHOOT_DIR [WAV_CACHE_DIR] from the command line; the usage printed and nothing returned when
// SHOOT_DIR is missing.
std::optional<ShootBench> open_shoot_bench(int argc, char** argv);

// The engine's 16 kHz WAV of `media` in `cache`, named by a hash of the path and extracted when
// it is not there yet; a run killed during the extraction leaves only a part file behind.
QString cached_wav(SyncEngine& engine, const QString& cache, const QString& media);

}  // namespace corvalo::bench
