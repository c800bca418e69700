// An engine in a directory of its own, behind the window's front end, as
// the program builds it; for the desktop tests.
#pragma once

#include <QDir>
#include <QObject>
#include <QRandomGenerator>
#include <QString>
#include <memory>

#include "desktop_ui.h"
#include "engine/engine_access.h"
#include "engine/message_processing.h"
#include "platform/clock.h"

namespace quillet {

class DesktopSandbox : public QObject {
 protected:
  // A fresh directory named after `name` with the engine's files in it.
  void OpenSandbox(const char* name) {
    root_ = QDir::temp().filePath(
        QString("%1-%2").arg(name).arg(QRandomGenerator::global()->generate()));
    QDir().mkpath(root_ + "/cwd");
    QDir().mkpath(root_ + "/tmp");
    Directories dirs{(root_ + "/cwd").toStdString(), (root_ + "/config").toStdString(),
                     (root_ + "/tmp/").toStdString()};
    auto core = std::make_unique<EngineCore>(clock_, ui_, dirs);
    core->LoadAll();
    engine_ = core.get();
    facade_ = EngineAccess::Make(std::move(core), MailServices::Make);
  }
  void CloseSandbox() {
    ui_.SetWindow(nullptr);
    facade_.reset();
    engine_ = nullptr;
    QDir(root_).removeRecursively();
  }

  QString root_;
  SystemClock clock_;
  DesktopUi ui_;
  EngineCore* engine_ = nullptr;  // the insides of facade_
  std::unique_ptr<Engine> facade_;
};

}  // namespace quillet
