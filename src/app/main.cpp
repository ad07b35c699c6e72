// Tolvex entry point.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Tamzor");
    QApplication::setApplicationName("yxTolvex");
    QMainWindow window;
    window.setWindowTitle("Tolvex");
    window.resize(1200, 800);
    window.show();
    return app.exec();
}
