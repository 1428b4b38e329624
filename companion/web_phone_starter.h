// WebPhoneStarter: starts the browser phone service (lumivar-web-phone) when the app needs it and
// nothing answers on its control socket. Where the user's systemd manager runs (`systemctl --user
// show-environment` succeeds) the service is started as the user unit lumivar-web-phone.service,
// so that it belongs to the session as the camera service does; elsewhere, or when the manager
// cannot start that unit (none installed, as in a build tree), the program is started on its own,
// detached from the app. Programs run without a shell and with fixed arguments, found next to the
// app's own executable or else in PATH, never at a path read from a file.
//
// WebPhoneLauncher is what reaches the system; tests put their own in and see which commands run.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

#include "platform/system/expected.h"

namespace lumivar {

struct LaunchCommand {
    QString program;
    QStringList arguments;

    bool operator==(const LaunchCommand&) const = default;
};

class WebPhoneLauncher {
  public:
    virtual ~WebPhoneLauncher() = default;
    // Where the program called name is: beside the app's executable, else in PATH; empty when
    // neither has it.
    [[nodiscard]] virtual QString findProgram(const QString& name) = 0;
    // Runs command to its end without waiting for it here; done is called once, from the calling
    // thread's event loop, with whether it exited 0 (and why not), and never once context is
    // gone.
    virtual void run(const LaunchCommand& command, QObject* context,
                     std::function<void(Expected<void>)> done) = 0;
    // Starts command detached from the app: it outlives the app.
    [[nodiscard]] virtual Expected<void> startDetached(const LaunchCommand& command) = 0;
};

// The launcher of the app: QProcess.
class ProcessLauncher : public WebPhoneLauncher {
  public:
    // A systemctl that has not ended by then is stopped and taken as failed.
    static constexpr std::chrono::seconds kRunTimeout{15};

    [[nodiscard]] QString findProgram(const QString& name) override;
    void run(const LaunchCommand& command, QObject* context,
             std::function<void(Expected<void>)> done) override;
    [[nodiscard]] Expected<void> startDetached(const LaunchCommand& command) override;
};

class WebPhoneStarter : public QObject {
    Q_OBJECT

  public:
    static constexpr const char* kProgram = "lumivar-web-phone";
    static constexpr const char* kUnit = "lumivar-web-phone.service";

    explicit WebPhoneStarter(std::shared_ptr<WebPhoneLauncher> launcher, QObject* parent = nullptr);

    // Starts the service; done gets the command that started it (the service may still be coming
    // up: its socket answers once it is) or why none could. While a start runs, another is
    // refused.
    void start(std::function<void(Expected<LaunchCommand>)> done);
    [[nodiscard]] bool starting() const { return starting_; }

  private:
    void startWithSystemd(const QString& systemctl);
    // The program detached; failure says why, after what went before it.
    void startDetached(const std::string& before);
    void finish(Expected<LaunchCommand> outcome);

    const std::shared_ptr<WebPhoneLauncher> launcher_;
    std::function<void(Expected<LaunchCommand>)> done_;
    bool starting_ = false;
};

}  // namespace lumivar
