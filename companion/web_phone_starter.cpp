/*
 * Starts a background service by trying commands in turn, and reports the command that worked or
 * why none did. start() keeps the caller's callback and looks for systemctl; a probe and then a
 * unit start follow, each chained in the callback of the step before. A step that fails falls
 * through to starting the program detached, and both routes end in finish(), which clears the busy
 * flag and hands over the outcome. The QProcess launcher carries the commands out and needs a
 * running event loop to report their end and to enforce the time limit.
 */
#include "companion/web_phone_starter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QVariant>

#include <utility>

#include "companion/companion_log.h"
#include "companion/guarded.h"

namespace lumivar {

namespace {

// For messages only: the folder is dropped and arguments are joined unquoted, so
// /usr/bin/systemctl reads as "systemctl --user start ...".
std::string commandText(const LaunchCommand& command) {
    QString text = QFileInfo(command.program).fileName();
    for (const QString& argument : command.arguments) {
        text += QLatin1Char(' ') + argument;
    }
    return text.toStdString();
}

// The first line a failed command wrote, or its exit status.
std::string whyItFailed(QProcess& process) {
    // Only standard error can be read, as run() sends standard output to the null device. Trimming
    // comes first, or a leading blank line would count as the first line.
    const QString output = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    if (!output.isEmpty()) {
        return output.section(QLatin1Char('\n'), 0, 0).left(200).toStdString();
    }
    // Asked before the crash check: on Unix a killed process also ends as CrashExit, and a timeout
    // would read as a crash.
    if (process.property("timedOut").toBool()) {
        return "it did not end within " + std::to_string(ProcessLauncher::kRunTimeout.count()) +
               " s";
    }
    if (process.exitStatus() == QProcess::CrashExit) {
        return "it crashed";
    }
    return "exit status " + std::to_string(process.exitCode());
}

}  // namespace

// A copy beside the app wins over one in PATH; a folder or a non-executable file of that name is
// passed over.
QString ProcessLauncher::findProgram(const QString& name) {
    const QFileInfo beside(QDir(QCoreApplication::applicationDirPath()).filePath(name));
    if (beside.isFile() && beside.isExecutable()) {
        return beside.absoluteFilePath();
    }
    return QStandardPaths::findExecutable(name);
}

void ProcessLauncher::run(const LaunchCommand& command, QObject* context,
                          std::function<void(Expected<void>)> done) {
    // The process goes with its context; done is called once, whichever way it ends.
    auto* process = new QProcess(context);
    process->setProgram(command.program);
    process->setArguments(command.arguments);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    // Shared because each connection below holds its own copy of end: emptying the callback
    // through one copy must be seen by the other.
    auto once = std::make_shared<std::function<void(Expected<void>)>>(std::move(done));
    const auto end = [process, once](Expected<void> outcome) {
        if (*once) {
            // Taken out before it is called, so a signal that arrives while the callback runs
            // finds nothing left. Deletion is deferred because this runs inside a signal of the
            // process itself.
            const auto call = std::exchange(*once, nullptr);
            process->deleteLater();
            guarded(appLog, "browser phone start", [&] { call(std::move(outcome)); });
        }
    };
    QObject::connect(process, &QProcess::finished, process,
                     [process, end](int exitCode, QProcess::ExitStatus status) {
                         if (status == QProcess::NormalExit && exitCode == 0) {
                             end({});
                         } else {
                             end(Unexpected(whyItFailed(*process)));
                         }
                     });
    // Only a failed start is handled here, since QProcess emits no finished() for it. A crash or a
    // kill does emit finished() and is reported there.
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process, end](QProcess::ProcessError error) {
                         if (error == QProcess::FailedToStart) {
                             end(Unexpected(process->errorString().toStdString()));
                         }
                     });
    // Bound to the process, so the timer does nothing once the process is deleted. The mark is set
    // before the kill because whyItFailed() reads it when finished() arrives.
    QTimer::singleShot(kRunTimeout, process, [process] {
        process->setProperty("timedOut", true);
        process->kill();
    });
    process->start();
}

// Success means only that the program was launched, not that it stays up. The local QProcess may
// go at once without ending the program.
Expected<void> ProcessLauncher::startDetached(const LaunchCommand& command) {
    QProcess process;
    process.setProgram(command.program);
    process.setArguments(command.arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    // Not the app's folder, which the service would keep in use.
    process.setWorkingDirectory(QDir::homePath());
    if (!process.startDetached()) {
        return Unexpected(process.errorString().toStdString());
    }
    return {};
}

WebPhoneStarter::WebPhoneStarter(std::shared_ptr<WebPhoneLauncher> launcher, QObject* parent)
    : QObject(parent), launcher_(std::move(launcher)) {}

// A refused call gets its answer at once and leaves the callback of the running start untouched.
// Without systemctl, done is called before start() returns.
void WebPhoneStarter::start(std::function<void(Expected<LaunchCommand>)> done) {
    if (starting_) {
        done(Unexpected("it is being started"));
        return;
    }
    starting_ = true;
    done_ = std::move(done);
    const QString systemctl = launcher_->findProgram(QStringLiteral("systemctl"));
    if (systemctl.isEmpty()) {
        startDetached({});
        return;
    }
    startWithSystemd(systemctl);
}

void WebPhoneStarter::startWithSystemd(const QString& systemctl) {
    // Whether this session has a user manager at all: without one, `start` only fails slowly.
    const LaunchCommand probe{systemctl,
                              {QStringLiteral("--user"), QStringLiteral("show-environment")}};
    // Passing this as the context keeps the callback from running once the starter is gone. The
    // path is captured by value because the reference is no longer good by then.
    launcher_->run(probe, this, [this, systemctl](Expected<void> probed) {
        if (!probed) {
            startDetached({});
            return;
        }
        const LaunchCommand start{
            systemctl,
            {QStringLiteral("--user"), QStringLiteral("start"), QString::fromLatin1(kUnit)}};
        launcher_->run(start, this, [this, start](Expected<void> started) {
            if (started) {
                finish(start);
                return;
            }
            appLog.info(commandText(start) + " failed (" + started.error() +
                        "); starting the program itself");
            // This reason reaches the caller only if the program fails too, joined to the second
            // failure by "; ".
            startDetached(commandText(start) + " failed: " + started.error());
        });
    });
}

void WebPhoneStarter::startDetached(const std::string& before) {
    const std::string prefix = before.empty() ? std::string() : before + "; ";
    const QString program = launcher_->findProgram(QString::fromLatin1(kProgram));
    if (program.isEmpty()) {
        finish(Unexpected(prefix + kProgram + " is neither beside the app nor in PATH"));
        return;
    }
    // As the unit runs it: pairing opens only when the window asks for it, so that starting the
    // service does not open the page to the network by itself.
    const LaunchCommand command{program, {QStringLiteral("--no-pairing")}};
    if (auto started = launcher_->startDetached(command); !started) {
        finish(Unexpected(prefix + program.toStdString() + " did not start: " + started.error()));
        return;
    }
    finish(command);
}

// The flag and the callback are cleared before the callback runs, so it may call start() again
// without being refused or having its new callback wiped.
void WebPhoneStarter::finish(Expected<LaunchCommand> outcome) {
    starting_ = false;
    const auto done = std::exchange(done_, nullptr);
    if (outcome) {
        appLog.info("started the browser phone service: " + commandText(*outcome));
    } else {
        appLog.error("could not start the browser phone service: " + outcome.error());
    }
    if (done) {
        done(std::move(outcome));
    }
}

}  // namespace lumivar
