// A second yardstick of the start-up benchmark: the bare window with one line
// of text in the application's font, so what the font system's first use costs
// shows apart from what the application itself does.

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setFont(QFont(QStringLiteral("Roboto")));
    QWidget window;
    window.setFixedSize(1150, 562);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("Agora que você já validou seus documentos, falta pouco.")));
    window.show();
    return application.exec();
}
