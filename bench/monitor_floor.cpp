// The floor for the monitor's footprint: the smallest Qt Widgets program with one
// window of the monitor's size, doing nothing.
#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle("floor");
  window.setFixedSize(760, 760);
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(new QLabel("floor"));
  window.show();
  return QApplication::exec();
}
