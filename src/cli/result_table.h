#pragma once
// The result table of a sync run: one row per clip.
#include <QString>
#include <vector>

#include "engine/records.h"

namespace corvalo::cli {

// Columns clip, recording, offset, drift, confidence, message (its first line). Pure.
QString format_result_table(const std::vector<SyncResultEntry>& entries);

}  // namespace corvalo::cli
