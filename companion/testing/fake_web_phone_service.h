// Stand-ins for the browser phone service as the app reaches it, for the app's tests and the
// screenshots: FakeWebPhoneService answers the control socket (shared/records/web_phone_control.h)
// from a state the caller sets, with the same format and parse functions as the service, or
// misbehaves as told; RecordingLauncher records the commands that would start the service and
// answers them as told.
#pragma once

#include <QLocalServer>
#include <QObject>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "companion/web_phone_starter.h"
#include "shared/records/web_phone_control.h"

class QLocalSocket;

namespace lumivar::testing {

class FakeWebPhoneService : public QObject {
    Q_OBJECT

  public:
    enum class Behaviour {
        // Per the header: the request applied, the whole state in the reply.
        answer,
        // The same, then the connection closed, as a service that serves one request a
        // connection does.
        answerAndClose,
        // A line that is not a reply.
        garbage,
        // A reply whose phone's name has a control character in it.
        badName,
        // Bytes without an end of line, beyond the reply's bound.
        endless,
        // Reads and never answers.
        silent,
        // Closes each connection as soon as it is made.
        hangUp,
    };

    // Listens at socketPath, in a folder made 0700 when it is missing.
    explicit FakeWebPhoneService(std::filesystem::path socketPath);
    ~FakeWebPhoneService() override;

    [[nodiscard]] bool listen();
    void close();
    [[nodiscard]] bool isListening() const { return server_.isListening(); }

    // The requests read so far, in order, and how many were of kind.
    [[nodiscard]] const std::vector<webphone::ControlRequest>& requests() const {
        return requests_;
    }
    [[nodiscard]] size_t count(webphone::ControlRequestKind kind) const;

    webphone::ControlState state;
    Behaviour behaviour = Behaviour::answer;
    // When set, these requests are refused with this error (the state left as it was).
    std::string refuseForget;
    std::string refusePair;
    // Called when pairing opens (a "pair" done), e.g. to write the pairing file.
    std::function<void()> onPair;

  private:
    void accept();
    void serve(QLocalSocket& peer);
    [[nodiscard]] std::string answer(const webphone::ControlRequest& request);

    const std::filesystem::path socketPath_;
    QLocalServer server_;
    std::vector<webphone::ControlRequest> requests_;
};

class RecordingLauncher : public WebPhoneLauncher {
  public:
    // Programs by name, as findProgram gives them; a name missing is found nowhere.
    std::vector<std::pair<QString, QString>> programs;
    // What run gives, by the command's arguments joined with spaces: why it fails, or empty
    // where it succeeds; a command missing fails.
    std::vector<std::pair<QString, std::string>> outcomes;
    // What startDetached gives, and what it does first when it succeeds.
    Expected<void> detached;
    std::function<void()> whenDetached;

    // Every command run or started, "run ..." or "detached ...", its program and arguments.
    std::vector<std::string> commands;

    [[nodiscard]] QString findProgram(const QString& name) override;
    void run(const LaunchCommand& command, QObject* context,
             std::function<void(Expected<void>)> done) override;
    [[nodiscard]] Expected<void> startDetached(const LaunchCommand& command) override;
};

}  // namespace lumivar::testing
