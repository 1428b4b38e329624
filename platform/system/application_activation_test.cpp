/*
 * Runs activateIgnoringOtherApps against live peers and checks both its answer and what reached
 * the other side. For X11 the fixture takes the window manager's place on the root window, writes
 * the window lists and reads back the activation messages sent there. For the session bus each
 * test has its own dbus-daemon, a desktop entry that names this test program and, in most tests, a
 * fake application that records Activate calls on its own thread. Environment variables decide
 * which way can work, so each test sets them before the call.
 */
#include "platform/system/application_activation.h"

#include <dbus/dbus.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/child_process.h"
#include "platform/testing/scoped_environment.h"
#include "platform/testing/temporary_folder.h"
#include "platform/testing/wait_until.h"

namespace fs = std::filesystem;
using lumivar::activateIgnoringOtherApps;
using lumivar::RunningApplication;
using lumivar::testing::ChildProcess;
using lumivar::testing::ScopedEnvironment;
using lumivar::testing::TemporaryFolder;
using lumivar::testing::waitUntil;

namespace {

// The length passed is one short of the zeroed array, so the result ends in a zero byte even when
// the host name is cut off.
std::string thisHost() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

// A process identifier no window of this test carries unless a case gives it one.
constexpr uint32_t appPid = 4242;
// Must differ from appPid, or windows meant to belong to another process would match.
constexpr uint32_t otherPid = 4343;

// The executable path names no file, so no desktop entry is expected to match it and the bus way
// stays closed.
RunningApplication applicationWithPid(pid_t pid) {
    return RunningApplication{pid, "Viewer", "/nonexistent/viewer"};
}

TEST(ActivateIgnoringOtherApps, NothingCanRaiseIt) {
    ScopedEnvironment environment;
    TemporaryFolder folder("lumivar-activate");
    // Both data folders point at an empty temporary folder, so desktop entries installed on the
    // machine cannot open the bus way.
    environment.set("XDG_DATA_HOME", folder.path().c_str());
    environment.set("XDG_DATA_DIRS", folder.path().c_str());
    struct Case {
        const char* name;
        const char* display;
    };
    // No display (a Wayland session), or one whose server is not there; no desktop entry offers
    // bus activation.
    const Case cases[] = {
        {"no display", nullptr},
        {"empty display", ""},
        {"display without a server", ":32765"},
        {"display that cannot be parsed", "::not a display"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The null case stands for a DISPLAY that is not set, which is kept apart from one that is
        // set but empty.
        environment.assign("DISPLAY", c.display);
        EXPECT_FALSE(activateIgnoringOtherApps(applicationWithPid(appPid)));
    }
}

// ---- X11: the test is the window manager -------------------------------------------------------

bool displayRequired() {
    // Only the exact value 1 turns a missing display into a failure. Unset, or any other value,
    // lets the X11 test be skipped.
    const char* required = getenv("LUMIVAR_REQUIRE_DISPLAY");
    return required && std::string_view(required) == "1";
}

// xcb_connect returns an object even when connecting failed, and that object too has to be
// released with xcb_disconnect, so a failed attempt can be held here like a good one.
struct ConnectionDeleter {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionDeleter>;

// XCB hands out replies, events and errors in memory from malloc, so they are released with free
// and not with delete.
template <class T>
struct Freed {
    void operator()(T* p) const { free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, Freed<T>>;

// The 0 is only_if_exists: a name the server does not know yet is created. Without a reply the
// result is XCB_ATOM_NONE, the value TearDown reads as a setup that did not finish.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name), nullptr));
    if (!reply) {
        return XCB_ATOM_NONE;
    }
    return reply->atom;
}

// A round trip: every request sent before has been handled and every event sent before is
// queued.
void roundTrip(xcb_connection_t* c) {
    // The server handles the requests of one connection in order, so the reply proves that the
    // earlier ones are done. It says nothing about the other connection, which needs its own round
    // trip.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// What _NET_WM_PID holds: app and other are numbers, none leaves the property out, and asText
// stores the digits of appPid as a string, which must not be taken for a match.
enum class Pid { app, other, none, asText };
// What WM_CLIENT_MACHINE holds: here and hereAsUtf8 give the same name under different property
// types, elsewhere names another machine, and unset leaves the property out.
enum class Host { here, hereAsUtf8, elsewhere, unset };

struct WindowShape {
    Pid pid;
    Host host;
};

// Holds the root's SubstructureRedirect, as a window manager does, on the display named by
// DISPLAY, and sets the EWMH lists there; an application connection makes the windows. Map and
// configure requests of other programs on the display are carried out, so that they are not held
// up while the test holds the redirect.
class X11WindowManager : public ::testing::Test {
  protected:
    // The steps depend on each other: the connections give the root, the root is needed to take
    // the redirect, and the atoms come last. A clientList_ that is set therefore means that the
    // redirect is held.
    void SetUp() override {
        const char* display = getenv("DISPLAY");
        if (!display || !*display) {
            skipOrFail("DISPLAY is not set");
            return;
        }
        // An X server busy with other new clients may reset a connection now and then.
        if (!waitUntil([this] { return connectBoth(); }, std::chrono::seconds(5),
                       std::chrono::milliseconds(20))) {
            skipOrFail(std::string("no X server at DISPLAY ") + display);
            return;
        }
        // The redirect, the window lists and the parent of the test windows all use this one root.
        root_ = xcb_setup_roots_iterator(xcb_get_setup(wm_.get())).data->root;
        // Another test run on the same display may hold the redirect for a moment.
        if (!waitUntil([this] { return takeRedirect(); }, std::chrono::seconds(20),
                       std::chrono::milliseconds(50))) {
            skipOrFail("a window manager runs on this display");
            return;
        }
        // Atoms belong to the server and not to a connection, so it does not matter which of the
        // two connections asks for them.
        clientList_ = atom(wm_.get(), "_NET_CLIENT_LIST");
        stackingList_ = atom(wm_.get(), "_NET_CLIENT_LIST_STACKING");
        activeWindow_ = atom(wm_.get(), "_NET_ACTIVE_WINDOW");
        pidAtom_ = atom(app_.get(), "_NET_WM_PID");
        utf8String_ = atom(app_.get(), "UTF8_STRING");
    }
    // GoogleTest calls this after a skipped or failed SetUp as well. The check leaves the root
    // alone unless this fixture held the redirect, since deleting the lists would otherwise take
    // them from a real window manager.
    void TearDown() override {
        if (!wm_ || xcb_connection_has_error(wm_.get()) || clientList_ == XCB_ATOM_NONE) {
            return;
        }
        // Root properties outlive the connection that wrote them, so the lists are deleted by
        // hand, or later programs on the display would read stale windows.
        setList(clientList_, std::nullopt);
        setList(stackingList_, std::nullopt);
        // Brings in map and configure requests sent up to now, so that they are carried out before
        // the redirect goes away with the connection.
        roundTrip(wm_.get());
        serveOthers();
    }

    // FAIL and GTEST_SKIP return from this function only, so a caller has to return by itself
    // after calling it.
    void skipOrFail(const std::string& why) {
        if (displayRequired()) {
            FAIL() << why << ", and LUMIVAR_REQUIRE_DISPLAY=1";
        }
        GTEST_SKIP() << why;
    }

    // Called again until it succeeds. Each reset drops the connection of the attempt before, and a
    // null display name makes XCB read DISPLAY.
    bool connectBoth() {
        wm_.reset(xcb_connect(nullptr, nullptr));
        app_.reset(xcb_connect(nullptr, nullptr));
        return !xcb_connection_has_error(wm_.get()) && !xcb_connection_has_error(app_.get());
    }

    // X lets only one client at a time select SubstructureRedirect on a window and refuses the
    // next with an error. The checked request hands that error back here instead of putting it in
    // the event queue, so null means that the redirect is held.
    bool takeRedirect() {
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
        const Reply<xcb_generic_error_t> error(xcb_request_check(
            wm_.get(),
            xcb_change_window_attributes_checked(wm_.get(), root_, XCB_CW_EVENT_MASK, &mask)));
        return error == nullptr;
    }

    // Makes a window that carries just the properties its shape asks for. It is never mapped and
    // is in neither list until setList puts it there, so what the code under test can find depends
    // on the properties and the lists alone.
    xcb_window_t makeWindow(const WindowShape& shape) {
        xcb_connection_t* c = app_.get();
        const xcb_window_t window = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, root_, 0, 0, 10, 10, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        const uint32_t pid = shape.pid == Pid::app ? appPid : otherPid;
        // The pid chosen above is not used for asText or none: the first writes the text 4242 with
        // format 8, the second writes nothing.
        if (shape.pid == Pid::asText) {
            const std::string text = std::to_string(appPid);
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, pidAtom_, XCB_ATOM_STRING, 8,
                                static_cast<uint32_t>(text.size()), text.data());
        } else if (shape.pid != Pid::none) {
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, pidAtom_, XCB_ATOM_CARDINAL, 32,
                                1, &pid);
        }
        if (shape.host != Host::unset) {
            const std::string host =
                shape.host == Host::elsewhere ? "elsewhere.example" : thisHost();
            // XCB_ATOM_STRING is an enumerator, so it is converted to give both arms of the
            // conditional the same type.
            const xcb_atom_t type =
                shape.host == Host::hereAsUtf8 ? utf8String_ : xcb_atom_t{XCB_ATOM_STRING};
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLIENT_MACHINE, type,
                                8, static_cast<uint32_t>(host.size()), host.data());
        }
        // The window is used from other connections next, and the server keeps no order between
        // connections, so creation has to be finished before the id is handed out.
        roundTrip(c);
        return window;
    }

    // A window id that no window has any more.
    xcb_window_t goneWindow() {
        // The window would match by process and host if it still existed, so it can be passed over
        // only because it has gone. A real id is used since an invented one might belong to
        // another client.
        const xcb_window_t window = makeWindow({Pid::app, Host::here});
        xcb_destroy_window(app_.get(), window);
        roundTrip(app_.get());
        return window;
    }

    // nullopt removes the property, which is how a window manager without that list looks. An
    // empty vector would instead leave a property with no entries.
    void setList(xcb_atom_t list, const std::optional<std::vector<xcb_window_t>>& windows) {
        if (!windows) {
            xcb_delete_property(wm_.get(), root_, list);
        } else {
            xcb_change_property(wm_.get(), XCB_PROP_MODE_REPLACE, root_, list, XCB_ATOM_WINDOW, 32,
                                static_cast<uint32_t>(windows->size()), windows->data());
        }
        roundTrip(wm_.get());
    }

    // The _NET_ACTIVE_WINDOW requests that reached the root since the last call.
    std::vector<xcb_client_message_event_t> activationRequests() {
        // xcb_poll_for_queued_event does not read from the connection, so this round trip is what
        // brings waiting events into the queue.
        roundTrip(wm_.get());
        std::vector<xcb_client_message_event_t> requests;
        // Each event is freed at the end of its pass, which is why a matching message is copied
        // into the result.
        while (const Reply<xcb_generic_event_t> event{xcb_poll_for_queued_event(wm_.get())}) {
            // The top bit marks events sent by another client. A sent client message arrives as
            // 161, and masking with 0x7f gives 33, XCB_CLIENT_MESSAGE.
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event.get());
                if (message->type == activeWindow_) {
                    requests.push_back(*message);
                }
            } else {
                // Requests of other programs come through the same queue and are gone once polled,
                // so they are carried out here or their windows would never appear.
                serve(event.get());
            }
        }
        return requests;
    }

    // The flush is needed because serve only buffers its requests and no round trip follows to
    // send them.
    void serveOthers() {
        while (const Reply<xcb_generic_event_t> event{xcb_poll_for_queued_event(wm_.get())}) {
            serve(event.get());
        }
        xcb_flush(wm_.get());
    }

    void serve(const xcb_generic_event_t* event) {
        switch (event->response_type & 0x7f) {
            case XCB_MAP_REQUEST:
                xcb_map_window(wm_.get(),
                               reinterpret_cast<const xcb_map_request_event_t*>(event)->window);
                break;
            case XCB_CONFIGURE_REQUEST: {
                const auto* request = reinterpret_cast<const xcb_configure_request_event_t*>(event);
                // The order is that of the bits in value_mask, from x at bit 0 to stack_mode at
                // bit 6, so the bit number serves as the index.
                const uint32_t all[] = {static_cast<uint32_t>(request->x),
                                        static_cast<uint32_t>(request->y),
                                        request->width,
                                        request->height,
                                        request->border_width,
                                        request->sibling,
                                        request->stack_mode};
                uint32_t values[7];
                int count = 0;
                for (int bit = 0; bit < 7; ++bit) {
                    // The protocol wants values only for the bits that are set, packed together in
                    // bit order. With a mask of 0x0C, all[2] and all[3], the width and height,
                    // become values[0] and values[1].
                    if (request->value_mask & (1u << bit)) {
                        values[count++] = all[bit];
                    }
                }
                xcb_configure_window(wm_.get(), request->window, request->value_mask, values);
                break;
            }
            default:
                break;
        }
    }

    // wm_ holds the redirect, writes the lists and receives the events, while app_ owns the test
    // windows. Members are destroyed in reverse order, so app_ disconnects first, and the server
    // then destroys any windows it still has.
    Connection wm_;
    Connection app_;
    xcb_window_t root_ = XCB_NONE;
    xcb_atom_t clientList_ = XCB_ATOM_NONE;
    xcb_atom_t stackingList_ = XCB_ATOM_NONE;
    xcb_atom_t activeWindow_ = XCB_ATOM_NONE;
    xcb_atom_t pidAtom_ = XCB_ATOM_NONE;
    xcb_atom_t utf8String_ = XCB_ATOM_NONE;
};

// One test for every case: a second process holding the root's redirect at the same time would
// be refused it.
TEST_F(X11WindowManager, AsksForTheTopmostManagedWindowOfTheProcessAsAPager) {
    // Windows are named by their index in `windows`; -1 in a list is a window that has gone.
    struct Case {
        const char* name;
        std::vector<WindowShape> windows;
        std::optional<std::vector<int>> clients;
        std::optional<std::vector<int>> stacking;  // bottom to top
        int expected;                              // -1: no request
    };
    const WindowShape app = {Pid::app, Host::here};
    const WindowShape other = {Pid::other, Host::here};
    // The client list says which windows count and the stacking list only ranks them. In the
    // second case windows 0 and 1 both belong to the process, and the order 1, 0, 2 puts 0 above
    // 1, so 0 is expected although 1 is newer. When the stacking list is missing or names none of
    // them, the last match in the client list is expected.
    const Case cases[] = {
        {"the process's only window", {app}, {{0}}, {{0}}, 0},
        {"the topmost of its windows, not the newest",
         {app, app, other},
         {{0, 1, 2}},
         {{1, 0, 2}},
         0},
        {"the newest when there is no stacking list", {app, app}, {{0, 1}}, std::nullopt, 1},
        {"the newest when the stacking list has none of them",
         {app, app, other},
         {{0, 1, 2}},
         {{2}},
         1},
        {"a window of another host is skipped",
         {{Pid::app, Host::elsewhere}, app},
         {{0, 1}},
         {{1, 0}},
         1},
        {"a host name as UTF8_STRING", {{Pid::app, Host::hereAsUtf8}}, {{0}}, {{0}}, 0},
        {"a window that names no host counts as this host's",
         {{Pid::app, Host::unset}},
         {{0}},
         {{0}},
         0},
        {"a window in the client list that has gone is skipped", {app}, {{-1, 0}}, {{0, -1}}, 0},
        {"only other processes' windows", {other, {Pid::none, Host::here}}, {{0, 1}}, {{0, 1}}, -1},
        {"a process id that is text, not a number", {{Pid::asText, Host::here}}, {{0}}, {{0}}, -1},
        {"only another host's window", {{Pid::app, Host::elsewhere}}, {{0}}, {{0}}, -1},
        {"a window the window manager does not manage", {app, other}, {{1}}, {{0, 1}}, -1},
        {"no client list", {app}, std::nullopt, {{0}}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<xcb_window_t> windows;
        for (const WindowShape& shape : c.windows) {
            windows.push_back(makeWindow(shape));
        }
        // Made in every case, though only an index of -1 puts it in a list.
        const xcb_window_t gone = goneWindow();
        const auto ids = [&](const std::optional<std::vector<int>>& indexes) {
            std::optional<std::vector<xcb_window_t>> list;
            if (indexes) {
                list.emplace();
                for (const int index : *indexes) {
                    list->push_back(index < 0 ? gone : windows[index]);
                }
            }
            return list;
        };
        setList(clientList_, ids(c.clients));
        setList(stackingList_, ids(c.stacking));
        // The result is dropped on purpose: this empties the queue, so that the requests counted
        // below come from this case alone.
        activationRequests();

        // Where no window fits, the call goes on to try the bus, and false also relies on there
        // being no desktop entry for the made-up application.
        EXPECT_EQ(activateIgnoringOtherApps(applicationWithPid(appPid)), c.expected >= 0);

        const auto requests = activationRequests();
        if (c.expected < 0) {
            EXPECT_TRUE(requests.empty());
        } else {
            // Has to stop the test on failure, since front() on an empty vector is undefined.
            ASSERT_EQ(requests.size(), 1u);
            const xcb_client_message_event_t& request = requests.front();
            EXPECT_EQ(request.window, windows[c.expected]);
            EXPECT_EQ(request.format, 32);
            EXPECT_EQ(request.data.data32[0], 2u) << "source indication: a pager";
            EXPECT_EQ(request.data.data32[2], 0u) << "the requestor has no active window";
        }
        for (const xcb_window_t window : windows) {
            xcb_destroy_window(app_.get(), window);
        }
        // Finishes the destruction before the next case, so that windows of this case cannot match
        // in it.
        roundTrip(app_.get());
    }
}

// ---- The session bus: the test runs its own bus and plays the application ----------------------

constexpr const char* appBusName = "org.example.LumivarTest-App";
// The path comes from the bus name: a slash in front, dots turned into slashes, and the hyphen
// into an underscore because object paths allow no hyphen.
constexpr const char* appObjectPath = "/org/example/LumivarTest_App";

// A dbus-daemon of the test's own, with a service folder in which an activatable service would
// start a program that leaves a mark: the bus must never start anything.
class PrivateBus {
  public:
    explicit PrivateBus(const TemporaryFolder& folder)
        : marker_(folder / "started"), daemon_(start(folder, marker_)) {
        // The daemon prints its address once it listens. If no line comes in ten seconds the
        // address stays empty, and the fixture's SetUp fails on that.
        if (const auto line = daemon_.readLine(std::chrono::seconds(10))) {
            address_ = *line;
        }
    }
    [[nodiscard]] const std::string& address() const { return address_; }
    [[nodiscard]] bool startedAnything() const { return fs::exists(marker_); }

  private:
    // Static because it runs while the members are still being initialized, so it gets what it
    // needs as arguments.
    static ChildProcess start(const TemporaryFolder& folder, const fs::path& marker) {
        fs::create_directories(folder / "services");
        // Each temporary stream is closed at the end of its statement, so the files are complete
        // before the daemon starts and reads them. The service carries the fake application's
        // name, so a call that allows automatic start would run touch and create the marker.
        std::ofstream(folder / "services" / (std::string(appBusName) + ".service"))
            << "[D-BUS Service]\nName=" << appBusName << "\nExec=/usr/bin/touch " << marker.string()
            << "\n";
        std::ofstream(folder / "bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
               "1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:dir="
            << folder.path().string() << "</listen><servicedir>" << (folder / "services").string()
            << "</servicedir><auth>EXTERNAL</auth><policy context=\"default\">"
               "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
               "<allow own=\"*\"/></policy></busconfig>\n";
        // With --nofork the daemon stays the child process itself and does not detach, and
        // --print-address=1 writes the address to standard output, where the constructor reads it.
        return ChildProcess("dbus-daemon", {"--config-file=" + (folder / "bus.conf").string(),
                                            "--nofork", "--print-address=1"});
    }

    // Declared before daemon_ because members are initialized in this order and start() reads the
    // marker path.
    fs::path marker_;
    ChildProcess daemon_;
    std::string address_;
};

// How the fake application answers Activate.
enum class Answer { reply, error, silence };

struct ActivateCall {
    std::string path;
    std::string interface;
    std::string signature;
    // Stays -1 when the first argument is missing or is no array, which keeps that apart from an
    // empty array, counted as 0.
    int platformDataEntries = -1;
};

// An application owning its name on the bus and answering org.freedesktop.Application.Activate,
// on a thread of its own.
class FakeApplication {
  public:
    // Each step needs the one before, and a failure at any of them leaves owned_ false for the
    // test to check. DO_NOT_QUEUE makes a taken name fail at once instead of waiting for it. The
    // thread starts last, when the filter is in place, so no call is dispatched without it.
    FakeApplication(const std::string& busAddress, Answer answer) : answer_(answer) {
        DBusError error;
        dbus_error_init(&error);
        connection_ = dbus_connection_open_private(busAddress.c_str(), &error);
        if (connection_ && dbus_bus_register(connection_, &error) &&
            dbus_bus_request_name(connection_, appBusName, DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) ==
                DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER &&
            dbus_connection_add_filter(connection_, &FakeApplication::filter, this, nullptr)) {
            owned_ = true;
            thread_ = std::thread([this] {
                // The 10 is a timeout in milliseconds, which bounds how long the thread takes to
                // notice stop_ when no messages arrive.
                while (!stop_ && dbus_connection_read_write_dispatch(connection_, 10)) {
                }
            });
        }
        dbus_error_free(&error);
    }
    // The thread is joined first because it still uses the connection. A private connection must
    // be closed before its last reference is dropped.
    ~FakeApplication() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        if (connection_) {
            dbus_connection_close(connection_);
            dbus_connection_unref(connection_);
        }
    }
    FakeApplication(const FakeApplication&) = delete;
    FakeApplication& operator=(const FakeApplication&) = delete;

    [[nodiscard]] bool ownsName() const { return owned_; }
    // Returns a copy made under the lock, since the bus thread may add a call at any moment.
    std::vector<ActivateCall> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    static DBusHandlerResult filter(DBusConnection* connection, DBusMessage* message, void* self) {
        // The type is tested first because only a method call is sure to have a member name, and a
        // string_view cannot be made from null. Other messages, such as the bus's own signals, are
        // left to libdbus.
        if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_METHOD_CALL ||
            std::string_view(dbus_message_get_member(message)) != "Activate") {
            return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
        }
        // Recorded before the reply is sent, so a caller that has received its answer can rely on
        // the call being in calls().
        static_cast<FakeApplication*>(self)->record(message);
        DBusMessage* reply = nullptr;
        switch (static_cast<FakeApplication*>(self)->answer_) {
            case Answer::reply:
                reply = dbus_message_new_method_return(message);
                break;
            case Answer::error:
                reply = dbus_message_new_error(message, DBUS_ERROR_FAILED, "refused");
                break;
            case Answer::silence:
                break;
        }
        if (reply) {
            dbus_connection_send(connection, reply, nullptr);
            dbus_message_unref(reply);
        }
        // Silence is reported as handled too; otherwise libdbus would itself answer with an
        // unknown-method error and the caller would not have to wait.
        return DBUS_HANDLER_RESULT_HANDLED;
    }

    void record(DBusMessage* message) {
        ActivateCall call;
        call.path = dbus_message_get_path(message) ? dbus_message_get_path(message) : "";
        call.interface =
            dbus_message_get_interface(message) ? dbus_message_get_interface(message) : "";
        call.signature = dbus_message_get_signature(message);
        DBusMessageIter arguments;
        if (dbus_message_iter_init(message, &arguments) &&
            dbus_message_iter_get_arg_type(&arguments) == DBUS_TYPE_ARRAY) {
            call.platformDataEntries = dbus_message_iter_get_element_count(&arguments);
        }
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
    }

    Answer answer_;
    DBusConnection* connection_ = nullptr;
    bool owned_ = false;
    // Atomic because the destructor sets it while the bus thread reads it.
    std::atomic<bool> stop_ = false;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<ActivateCall> calls_;
};

// No display; this test program installed as an application under a desktop entry whose id is
// the fake application's bus name; the session bus is the test's own.
class SessionBus : public ::testing::Test {
  protected:
    // Without DISPLAY the X11 way fails first and each call falls through to the bus. The runtime
    // folder is a new one, so the user's own bus cannot be found there.
    void SetUp() override {
        environment_.unset("DISPLAY");
        environment_.set("XDG_DATA_HOME", (folder_ / "data").c_str());
        environment_.set("XDG_DATA_DIRS", (folder_ / "none").c_str());
        environment_.set("XDG_RUNTIME_DIR", (folder_ / "runtime").c_str());
        fs::create_directories(folder_ / "runtime");
        ASSERT_FALSE(bus_.address().empty()) << "dbus-daemon did not start";
        environment_.set("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str());
        installEntry(std::string(appBusName) + ".desktop", true);
    }

    void installEntry(const std::string& id, bool activatable) {
        std::error_code ignored;
        // The old entry goes first, so exactly one entry is installed at a time and a case cannot
        // match one left by an earlier case.
        fs::remove_all(folder_ / "data", ignored);
        fs::create_directories(folder_ / "data/applications");
        std::ofstream(folder_ / "data/applications" / id)
            << "[Desktop Entry]\nName=Test\nDBusActivatable=" << (activatable ? "true" : "false")
            << "\nExec=" << fs::read_symlink("/proc/self/exe").string() << "\n";
    }

    // Gives the same executable path that installEntry writes to Exec, which is what ties this
    // process to the installed entry.
    RunningApplication self() const {
        return RunningApplication{getpid(), "Test", fs::read_symlink("/proc/self/exe").string()};
    }

    ScopedEnvironment environment_;
    // Has to come before bus_, which keeps its configuration, services and socket in this folder
    // and is destroyed before it.
    TemporaryFolder folder_{"lumivar-bus"};
    PrivateBus bus_{folder_};
};

TEST_F(SessionBus, ActivateReachesTheApplicationAtItsObjectPath) {
    struct Case {
        const char* name;
        Answer answer;
        bool expected;
    };
    // A call that gets no answer within the bus timeout still counts as a request sent, so silence
    // gives true, while an error reply gives false.
    const Case cases[] = {
        {"the application takes the call", Answer::reply, true},
        {"the application refuses it", Answer::error, false},
        {"the application is too busy to answer in time", Answer::silence, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeApplication app(bus_.address(), c.answer);
        ASSERT_TRUE(app.ownsName());

        EXPECT_EQ(activateIgnoringOtherApps(self()), c.expected);

        // In the silent case the call can return on its timeout with no proof that the
        // application's thread has run, so the record is waited for.
        ASSERT_TRUE(waitUntil([&] { return !app.calls().empty(); }));
        const auto calls = app.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].path, appObjectPath);
        EXPECT_EQ(calls[0].interface, "org.freedesktop.Application");
        EXPECT_EQ(calls[0].signature, "a{sv}");
        // An empty dictionary was sent, which differs from the -1 of a missing argument.
        EXPECT_EQ(calls[0].platformDataEntries, 0);
    }
    EXPECT_FALSE(bus_.startedAnything());
}

TEST_F(SessionBus, NoCallWhereTheEntryDoesNotAllowIt) {
    struct Case {
        const char* name;
        std::string desktopId;
        bool activatable;
    };
    // The second id has no dot, and a bus name needs at least two parts, so no address can be made
    // from it even though the entry allows activation.
    const Case cases[] = {
        {"DBusActivatable is false", std::string(appBusName) + ".desktop", false},
        {"the desktop id is no bus name", "lumivar-test-app.desktop", true},
    };
    // Owns the name through all the cases, so that a call sent by mistake would be recorded and
    // not just fail for lack of a receiver.
    FakeApplication app(bus_.address(), Answer::reply);
    ASSERT_TRUE(app.ownsName());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        installEntry(c.desktopId, c.activatable);
        EXPECT_FALSE(activateIgnoringOtherApps(self()));
    }
    // This entry is activatable and its id is a valid bus name, but its Exec names the test
    // program and not the application asked for.
    installEntry("other.example.App.desktop", true);
    EXPECT_FALSE(activateIgnoringOtherApps(applicationWithPid(appPid)))
        << "an application no entry names";
    EXPECT_TRUE(app.calls().empty());
}

// No fake application runs here, but the service file offers to start one under that name. The
// call must fail without making the bus use that offer.
TEST_F(SessionBus, NameNobodyOwnsIsNotStarted) {
    EXPECT_FALSE(activateIgnoringOtherApps(self()));
    EXPECT_FALSE(bus_.startedAnything());
}

TEST_F(SessionBus, NoBusOrOneThatWouldRunAProgramIsNotUsed) {
    const std::string mark = (folder_ / "ran").string();
    struct Case {
        const char* name;
        std::optional<std::string> address;
    };
    // libdbus tries the addresses in a semicolon-separated list in turn, so a program can stand
    // behind a socket that fails. Each such case would run touch and create the mark if its
    // address were used.
    const Case cases[] = {
        {"no address and no bus in the runtime folder", std::nullopt},
        {"empty address", ""},
        {"socket that is not there", "unix:path=" + (folder_ / "nothing").string()},
        {"program run as the bus", "unixexec:path=/usr/bin/touch,argv0=touch,argv1=" + mark},
        {"program run as the bus, after a socket that is not there",
         "unix:path=/nonexistent;unixexec:path=/usr/bin/touch,argv0=touch,argv1=" + mark},
        {"bus launched on demand", "autolaunch:"},
        {"malformed address", "unix:path"},
    };
    // Connected by explicit address, so changing the variable below does not affect it, and a call
    // that reached the private bus after all would be recorded.
    FakeApplication app(bus_.address(), Answer::reply);
    ASSERT_TRUE(app.ownsName());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        environment_.assign("DBUS_SESSION_BUS_ADDRESS", c.address ? c.address->c_str() : nullptr);
        EXPECT_FALSE(activateIgnoringOtherApps(self()));
    }
    EXPECT_FALSE(fs::exists(mark));
    EXPECT_TRUE(app.calls().empty());
}

TEST_F(SessionBus, BusFoundInTheRuntimeFolderWithoutAnAddress) {
    FakeApplication app(bus_.address(), Answer::reply);
    ASSERT_TRUE(app.ownsName());
    const std::string prefix = "unix:path=";
    ASSERT_EQ(bus_.address().rfind(prefix, 0), 0u) << bus_.address();
    // The address has the form unix:path=SOCKET,guid=ID. For a socket of /tmp/b/s the prefix is 10
    // long and the comma is at 18, so 8 characters are taken. Without a comma the count becomes
    // huge and substr stops at the end of the string.
    const std::string socket =
        bus_.address().substr(prefix.size(), bus_.address().find(',') - prefix.size());
    // The link puts the private bus at the name bus in XDG_RUNTIME_DIR, the place to look when no
    // address is set.
    fs::create_symlink(socket, folder_ / "runtime/bus");
    environment_.unset("DBUS_SESSION_BUS_ADDRESS");

    EXPECT_TRUE(activateIgnoringOtherApps(self()));
    EXPECT_EQ(app.calls().size(), 1u);
}

TEST_F(SessionBus, BusThatNeverAnswersDoesNotHoldTheCaller) {
    // A socket that accepts connections in the kernel's backlog but never reads them.
    const fs::path path = folder_ / "silent";
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.string().size(), sizeof address.sun_path);
    // The structure is zeroed and the last byte is left out of the copy, so the path stays
    // terminated.
    strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The kernel completes connections up to the backlog without accept being called, so
    // connecting succeeds and the wait falls on the bus handshake.
    ASSERT_EQ(listen(listener, 8), 0);
    environment_.set("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path.string()).c_str());

    // A steady clock, so that a change of the system time cannot distort the measured wait.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(activateIgnoringOtherApps(self()));
    // libdbus's own wait for a reply is 25 seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    close(listener);
}

}  // namespace
