#include "config/config.h"
#include "service/korvelo_client.h"
#include "ui/german_translations.h"
#include "ui/main_window.h"
#include "ui/termination_signals.h"

#include <QApplication>
#include <QFont>
#include <QMessageBox>

#include <exception>
#include <memory>

using namespace Qt::Literals::StringLiterals;

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    install_german_translations(app);
    QApplication::setApplicationName(u"korvelo_gui"_s);
    QApplication::setDesktopFileName(u"korvelo_gui"_s);
    QFont font;
    font.setPointSize(10);
    QApplication::setFont(font);

    try {
        Config config = read_config(executable_dir());
        auto client = std::make_shared<const KorveloClient>(config.api_base, config.api_key);
        MainWindow window({config.default_folder_id, config.conversion, config.notes},
                          std::move(client));
        const TerminationSignals close_on_signals(window);
        window.show();
        return QApplication::exec();
    } catch (const std::exception& error) {
        QMessageBox::critical(nullptr, u"Fehler"_s, QString::fromUtf8(error.what()));
        return 1;
    }
}
