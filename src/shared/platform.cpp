#include "shared/platform.h"

namespace corvalo {

QString quote_windows_argument(const QString& argument) { return '"' + argument + '"'; }

QString build_elevation_parameters(const QStringList& arguments) {
    QStringList parts;
    for (const QString& a : arguments) parts << quote_windows_argument(a);
    return parts.join(' ');
}

void check_and_request_admin(const QStringList&) {}

}  // namespace corvalo
