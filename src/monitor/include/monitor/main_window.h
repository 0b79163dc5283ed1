#pragma once
// The monitor's single window: fixed in size, with a close interceptor that decides
// what closing does (it never ends the program).
#include <QWidget>
#include <functional>

namespace zelko::monitor {

inline constexpr int kWindowWidth = 760;
inline constexpr int kWindowHeight = 760;

class MainWindow : public QWidget {
 public:
  MainWindow();
  void setCloseInterceptor(std::function<void()> fn) { onClose_ = std::move(fn); }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  std::function<void()> onClose_;
};

}  // namespace zelko::monitor
