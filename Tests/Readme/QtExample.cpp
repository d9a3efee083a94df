// qtsum.cpp: a Qt window whose progress bar a threaded action's notifications feed.
#include "Platform/QtBridge.h"
#include "Threads/QxThreadedActions.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>

using namespace qx;

// The handlers: the action and the notifier call them by method pointer.
class TSum : public TObject {
  QX_CLASS(TSum, TObject)
 public:
  TQxNotifier* Progress = nullptr;
  QProgressBar* Bar = nullptr;
  QPushButton* Start = nullptr;
  QLabel* Result = nullptr;
  bool QuitWhenDone = false;

  // OnExecute, on a pool thread: the work, reporting each percent done.
  void Sum(TObject* Sender, const IQxParamsPtr& Params) {
    const int n = Params->GetParam(0)->GetInteger();
    long long sum = 0;
    for (int i = 1; i <= n; ++i) {
      sum += i;
      if (i % (n / 100) == 0) Progress->Notify(Sender, "%d", {i / (n / 100)});
    }
    HostThread()->SetResultParams({sum});
  }
  // OnNotify, on the main thread inside QApplication::exec.
  void ShowProgress(TObject*, const IQxNotifyParamsPtr& Params) {
    Bar->setValue(Params->GetParam(0)->GetInteger());
    Finish();
  }
  // OnAfterExecute, on the main thread: the work's result.
  void ShowResult(TObject*, const IQxNotifyParamsPtr& Params) {
    Result->setText(QString("Sum: %1").arg(Params->GetParam(0)->GetInt64()));
    Start->setEnabled(true);
    Finish();
  }
  // Each notifier has its own queue: the result may come before the last percent.
  void Finish() {
    if (!QuitWhenDone || Bar->value() < 100 || Result->text().isEmpty()) return;
    std::printf("%d%%, %s\n", Bar->value(), qPrintable(Result->text()));
    QApplication::quit();
  }
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  TQtBridge bridge;  // from here on, Qt's loop delivers notifications and results

  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  TSum* sum = New<TSum>();
  layout->addWidget(sum->Bar = new QProgressBar);
  layout->addWidget(sum->Start = new QPushButton("Sum up to a million"));
  layout->addWidget(sum->Result = new QLabel);

  TComponent* owner = New<TComponent>(nullptr);  // frees the components it owns
  sum->Progress = New<TQxNotifier>(owner);
  sum->Progress->SetQueueStrategy(qsWait);  // never drop a notification
  sum->Progress->SetOnNotify(Bind(sum, &TSum::ShowProgress));
  auto* action = New<TQxThreadedAction>(owner);
  action->SetOnExecute(Bind(sum, &TSum::Sum));
  action->SetOnAfterExecute(Bind(sum, &TSum::ShowResult));

  QObject::connect(sum->Start, &QPushButton::clicked, [=] {
    sum->Start->setEnabled(false);
    sum->Bar->setValue(0);
    sum->Result->clear();
    action->Execute({1000000});
  });

  // --click: press the button at once, print the outcome and quit (how the tests run it).
  if (app.arguments().contains("--click")) {
    sum->QuitWhenDone = true;
    QTimer::singleShot(0, sum->Start, &QPushButton::click);
  }
  window.show();
  const int code = app.exec();  // Application->Run() would run the same loop

  owner->Free();  // waits for the action's thread to end
  sum->Free();
  return code;
}
