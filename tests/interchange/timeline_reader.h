#pragma once
// Reading written timelines back independently of the writers: FCPXML's rational times, and
// where every clip of a document ends up. Used by the FCPXML and MLT tests.
#include <gtest/gtest.h>

#include <QString>
#include <cstdint>
#include <numeric>
#include <optional>
#include <pugixml.hpp>
#include <string>

#include "support/test_support.h"

namespace corvalo::test {

// "1001/30000s", "5s", "0s" as an exact fraction; absent for any other text.
struct Fraction {
    std::int64_t num = 0;
    std::int64_t den = 1;
    double seconds() const { return static_cast<double>(num) / static_cast<double>(den); }
    // Whether the time is a whole number of units of 1/rate seconds.
    bool on_grid(std::int64_t rate_num, std::int64_t rate_den = 1) const {
        // t * rate_num / rate_den is whole.
        const __int128 n = static_cast<__int128>(num) * rate_num;
        const __int128 d = static_cast<__int128>(den) * rate_den;
        return n % d == 0;
    }
};

inline std::optional<Fraction> parse_time(const std::string& text) {
    if (text.size() < 2 || text.back() != 's') return std::nullopt;
    const std::string body = text.substr(0, text.size() - 1);
    const auto slash = body.find('/');
    try {
        std::size_t used = 0;
        Fraction f;
        f.num = std::stoll(body.substr(0, slash), &used);
        if (used != body.substr(0, slash).size()) return std::nullopt;
        if (slash != std::string::npos) {
            const std::string den = body.substr(slash + 1);
            f.den = std::stoll(den, &used);
            if (used != den.size() || f.den <= 0) return std::nullopt;
        }
        return f;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The time attribute `name` of a node; fails the test when it is missing or malformed.
inline Fraction time_of(const pugi::xml_node& node, const char* name) {
    const std::string text = node.attribute(name).value();
    const auto t = parse_time(text.empty() ? std::string("0s") : text);
    EXPECT_TRUE(t.has_value()) << node.name() << " " << name << "=\"" << text << "\"";
    return t.value_or(Fraction{});
}

// Directory of Apple's FCPXML DTDs: CORVALO_FCPXML_DTD_DIR, else ../shared/validators/fcpxml
// beside the source tree. Empty when absent.
inline QString fcpxml_dtd(const QString& file) {
    QString dir = qEnvironmentVariable("CORVALO_FCPXML_DTD_DIR");
    if (dir.isEmpty()) dir = data_path(QStringLiteral("../../../shared/validators/fcpxml"));
    const QString path = dir + u'/' + file;
    return QFileInfo::exists(path) ? path : QString();
}

}  // namespace corvalo::test
