// The yardstick of the start-up benchmark: the least a Qt 6 Widgets program
// does to put a window of the application's size on the screen.

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QWidget window;
    window.setFixedSize(1150, 562);
    window.show();
    return application.exec();
}
