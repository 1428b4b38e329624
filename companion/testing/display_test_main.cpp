// The main() of the app's tests that need the X display: GoogleTest inside a QApplication on the
// xcb platform when DISPLAY names a display, on the offscreen platform otherwise (their tests
// then skip, or fail where LUMIVAR_REQUIRE_DISPLAY=1 says a display must be there).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
    const bool hasDisplay = !qEnvironmentVariableIsEmpty("DISPLAY");
    qputenv("QT_QPA_PLATFORM", hasDisplay ? "xcb" : "offscreen");
    // Qt exports a tray icon over D-Bus from its generic Unix theme; a desktop's own theme plug-in
    // named in the environment would decide otherwise.
    qputenv("QT_QPA_PLATFORMTHEME", "generic");
    testing::InitGoogleMock(&argc, argv);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
