#include "monitor/log_view.h"

#include <QBoxLayout>
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>

#include "monitor/canvas.h"

namespace zelko::monitor {

namespace {

// Longer lines are cut: one runaway line must not hold the window's memory.
constexpr qsizetype kLineLimit = 2000;

// A log line as text to read: colour sequences (ESC [ … letter) dropped, other
// control characters shown as \xNN.
QString readable(const QByteArray& raw) {
  const QString s = QString::fromUtf8(raw);
  QString out;
  out.reserve(s.size());
  for (qsizetype i = 0; i < s.size(); ++i) {
    const QChar c = s[i];
    if (c == QChar(0x1b) && i + 1 < s.size() && s[i + 1] == QChar('[')) {
      qsizetype j = i + 2;
      while (j < s.size() && !(s[j].unicode() >= 0x40 && s[j].unicode() <= 0x7e)) ++j;
      i = j;
      continue;
    }
    if (c.category() == QChar::Other_Control && c != QChar('\t')) {
      out += QString("\\x%1").arg(c.unicode(), 2, 16, QChar('0'));
      continue;
    }
    out += c;
  }
  return out;
}

class LogView final : public QDialog {
 public:
  LogView(QWidget* parent, const QString& docker, const QStringList& args) : QDialog(parent) {
    setObjectName("serverLogView");
    setWindowTitle("DEVARIZARAR logs");
    setAttribute(Qt::WA_DeleteOnClose);
    resize(720, 480);
    auto* box = new QVBoxLayout(this);
    note_ = wrappedLabel("Following the server's log…");
    note_->setObjectName("serverLogNote");
    box->addWidget(note_);
    text_ = new QPlainTextEdit;
    text_->setObjectName("serverLogText");
    text_->setReadOnly(true);
    text_->setMaximumBlockCount(kLogViewLines);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    box->addWidget(text_, 1);

    process_ = new QProcess(this);
    process_->setProcessChannelMode(QProcess::MergedChannels);
    process_->setStandardInputFile(QProcess::nullDevice());
    QObject::connect(process_, &QProcess::readyReadStandardOutput, this, [this] { takeLines(); });
    QObject::connect(process_, &QProcess::finished, this, [this](int code, QProcess::ExitStatus) {
      takeLines();
      flushPartial();
      note_->setText(code == 0 ? QString("The log has ended (the container stopped).")
                               : QString("The log could not be followed (docker exit status %1).").arg(code));
    });
    QObject::connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
      if (error == QProcess::FailedToStart) {
        note_->setText(shownText("The log could not be followed: " + process_->errorString()));
      }
    });
    process_->start(docker, args);
  }

  ~LogView() override {
    // The follow ends with the window.
    process_->disconnect(this);
    if (process_->state() != QProcess::NotRunning) {
      process_->kill();
      process_->waitForFinished(2000);
    }
  }

 private:
  void takeLines() {
    partial_ += process_->readAllStandardOutput();
    qsizetype start = 0;
    for (qsizetype nl = partial_.indexOf('\n'); nl >= 0; nl = partial_.indexOf('\n', start)) {
      append(partial_.mid(start, nl - start));
      start = nl + 1;
    }
    partial_.remove(0, start);
    // A line without its end yet is held, but never beyond the cut.
    if (partial_.size() > kLineLimit) {
      append(partial_);
      partial_.clear();
    }
  }
  void flushPartial() {
    if (!partial_.isEmpty()) append(partial_);
    partial_.clear();
  }
  void append(const QByteArray& line) {
    QByteArray l = line;
    if (l.endsWith('\r')) l.chop(1);
    text_->appendPlainText(shownText(readable(l), kLineLimit));
  }

  QLabel* note_;
  QPlainTextEdit* text_;
  QProcess* process_;
  QByteArray partial_;
};

QPointer<LogView>& openView() {
  static QPointer<LogView> view;
  return view;
}

}  // namespace

void showLogView(QWidget* parent, const QString& docker, const QStringList& args) {
  auto& view = openView();
  if (view.isNull()) {
    view = new LogView(parent, docker, args);
  }
  view->show();
  view->raise();
  view->activateWindow();
}

}  // namespace zelko::monitor
