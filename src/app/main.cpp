// corvalo: the window program. Opens the application log, asks Windows for administrator rights,
// sets the light appearance and the interface font, builds the main window and runs the event
// loop until it is closed.
//   corvalo                  an empty window
//   corvalo PROJECT.corvalo  that project
//   corvalo PATH...          those clips and recordings (folders scanned, FCP7 XML imported)
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>

#include "shared/log.h"
#include "shared/paths.h"
#include "shared/platform.h"
#include "ui/fonts.h"
#include "ui/main_window.h"
#include "ui/translations.h"

namespace {

// Light appearance everywhere: the Fusion style with its own light palette, whatever the
// desktop's theme.
void set_light_appearance() {
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(QApplication::style()->standardPalette());
}

}  // namespace

int main(int argc, char* argv[]) {
    corvalo::log::init_default();
    QStringList raw_arguments;
    for (int i = 0; i < argc; ++i) raw_arguments << QString::fromLocal8Bit(argv[i]);
    corvalo::check_and_request_admin(raw_arguments);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Corvalo"));
    QApplication::setDesktopFileName(QStringLiteral("corvalo"));
    QApplication::setWindowIcon(
        QIcon(QDir(corvalo::base_dir()).filePath(QStringLiteral("assets/corvalo.png"))));
    set_light_appearance();
    corvalo::ui::load_interface_fonts();
    corvalo::ui::install_qt_translations();

    corvalo::ui::CorvaloApp window;
    window.show();
    const QStringList arguments = QApplication::arguments().mid(1);
    QTimer::singleShot(0, &window, [&window, arguments] { window.open_paths(arguments); });
    return QApplication::exec();
}
